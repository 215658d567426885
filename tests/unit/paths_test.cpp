/*
 * Checks how the path functions treat slashes, extensions and undecodable bytes, using literal
 * inputs and expected texts. Functions of one argument run through check_table, while joining has
 * a table with two inputs per row. The last test takes one name through from_fs, joining,
 * splitting and to_fs to show that its bytes survive the whole trip. No test creates the files it
 * names.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace paths = platform::paths;
using platform::Text;

namespace {

struct Case {
    const char16_t* in;
    const char16_t* out;
};

struct JoinCase {
    const char16_t* path;
    const char16_t* component;
    const char16_t* out;
};

template <typename F>
void check_table(F f, std::initializer_list<Case> cases) {
    // The inputs are UTF-16, so to_fs turns them into bytes the failure message can print; the
    // quotes keep an empty input or a trailing slash visible.
    for (const auto& c : cases) EXPECT_EQ(f(c.in), Text(c.out)) << "input: \"" << paths::to_fs(c.in) << '"';
}

}  // namespace

TEST(Paths, LastPathComponent) {
    check_table(paths::last_path_component, {
        {u"/tmp/scratch.tiff", u"scratch.tiff"},
        {u"/tmp/scratch", u"scratch"},
        {u"/tmp/", u"tmp"},
        {u"scratch///", u"scratch"},
        {u"a//b", u"b"},
        {u"/", u"/"},
        {u"///", u"/"},
        {u"", u""},
        {u"scratch", u"scratch"},
    });
}

TEST(Paths, DeletingLastPathComponent) {
    check_table(paths::deleting_last_path_component, {
        {u"/tmp/scratch.tiff", u"/tmp"},
        {u"/tmp/lock/", u"/tmp"},
        {u"/tmp/", u"/"},
        {u"/tmp", u"/"},
        {u"/", u"/"},
        {u"scratch.tiff", u""},
        {u"", u""},
        {u"a//b", u"a"},
        {u"a//b//c", u"a/b"},
        {u"file:///tmp/a.txt", u"file:/tmp"},
    });
}

TEST(Paths, AppendingPathComponent) {
    const JoinCase cases[] = {
        {u"/tmp", u"scratch.tiff", u"/tmp/scratch.tiff"},
        {u"/tmp/", u"x", u"/tmp/x"},
        {u"/", u"x", u"/x"},
        {u"", u"x", u"x"},
        {u"/tmp", u"", u"/tmp"},
        {u"/tmp", u"/x/", u"/tmp/x"},
        {u"/tmp//a/", u"b//c", u"/tmp/a/b/c"},
        {u"/", u"", u"/"},
        {u"", u"", u""},
        {u"file:/tmp", u"b.txt", u"file:/tmp/b.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths::appending_path_component(c.path, c.component), Text(c.out))
            << paths::to_fs(c.path) << " + " << paths::to_fs(c.component);
}

TEST(Paths, UrlTextSurvivesDeleteThenAppend) {
    // The three slashes after the scheme are collapsed like any other run, so folder is file:/tmp.
    // The join then adds a single slash.
    const Text folder = paths::deleting_last_path_component(u"file:///tmp/a.txt");
    EXPECT_EQ(paths::appending_path_component(folder, u"b.txt"), u"file:/tmp/b.txt");
}

TEST(Paths, PathExtension) {
    check_table(paths::path_extension, {
        {u"/tmp/scratch.tiff", u"tiff"},
        {u"a.tar.gz", u"gz"},
        {u"/tmp.d/file", u""},
        {u"file.", u""},
        {u"/tmp/", u""},
        {u".bashrc", u"bashrc"},
        {u"/tmp/photo.JPG/", u"JPG"},
        {u"/", u""},
        {u"", u""},
    });
}

TEST(Paths, DeletingPathExtension) {
    // A name whose single dot comes first is kept whole here, although path_extension reports
    // "bashrc" for ".bashrc". The two functions therefore do not always split a name into
    // complementary parts.
    check_table(paths::deleting_path_extension, {
        {u"/tmp/scratch.tiff", u"/tmp/scratch"},
        {u"/tmp/", u"/tmp"},
        {u"scratch.bundle/", u"scratch"},
        {u"scratch..tiff", u"scratch."},
        {u".tiff", u".tiff"},
        {u"/tmp/.tiff", u"/tmp/.tiff"},
        {u"/tmp.d/file", u"/tmp.d/file"},
        {u"a.tar.gz", u"a.tar"},
        {u"/", u"/"},
        {u"", u""},
        {u"..", u".."},
    });
}

TEST(Paths, EscapedBytesPassThroughUntouched) {
    // "\xff\xfe.jpg" as the file system hands it over.
    const Text name = paths::from_fs("\xff\xfe.jpg");
    const Text full = paths::appending_path_component(u"/tmp", name);
    // 0xFF and 0xFE can't occur in UTF-8, so the text has to carry them in a form that to_fs turns
    // back into the same two bytes.
    EXPECT_EQ(paths::to_fs(full), "/tmp/\xff\xfe.jpg");
    EXPECT_EQ(paths::last_path_component(full), name);
    EXPECT_EQ(paths::to_fs(paths::deleting_path_extension(full)), "/tmp/\xff\xfe");
    EXPECT_EQ(paths::path_extension(full), u"jpg");
}
