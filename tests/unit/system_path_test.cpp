// Paths as the kernel reads them: normalised on their bytes with the answers
// the text rules give, and a script's Path handed through the binder to the
// file manager without ever being decoded.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/system_path.h"
#include "tests/unit/test_files.h"

namespace fm = platform::file_manager;
namespace paths = platform::paths;
using platform::Argument;
using platform::Object;
using platform::SystemPath;
using platform::Text;

namespace {

std::string bytes_of(const Text& t) { return platform::utf8_from_text(t); }

TEST(SystemPath, BytesAreNormalisedAsTheirTextIs) {
    using namespace std::string_literals;
    // Strings with an embedded NUL need the s suffix, because a plain literal would end at the
    // NUL. The last row has malformed UTF-8: bytes that are never valid, sequences cut short, a
    // two-byte sequence split by a slash, and an encoded surrogate.
    const std::string cases[] = {
        "", "/", "//", ".", "..", "x/.", "x/..", "a//b/", "/a", "///a///b//", "a/../b/",
        "a\0b/c"s, "d/\0"s, "\0/"s,
        "\xff\xfe", "\x80/\xc0\xaf//", "\xe2\x82/", "\xc3/\xa9", "\xc3//\xa9/", "é/\xe2\x82", "\xed\xa0\x80/x/",
    };
    // "\xa9/" starts with a continuation byte. Appended to a case that ends in "\xe2\x82", it
    // could complete that unfinished sequence if the two were ever joined directly.
    const std::string components[] = {"", "x", "/y//", "\xff", "\xa9/"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const Text text = paths::from_fs(bytes);
        ASSERT_EQ(bytes_of(text), bytes);  // the round trip the comparison rests on
        const SystemPath path = SystemPath::from_bytes(bytes);
        const std::string normal = path.normalized();
        // Appending an empty component to the text yields its normalised form, which serves as the
        // reference for the byte version.
        EXPECT_EQ(normal, bytes_of(paths::appending_path_component(text, u"")));
        EXPECT_EQ(SystemPath::last_component(normal), bytes_of(paths::last_path_component(text)));
        EXPECT_EQ(path.parent().bytes(), bytes_of(paths::deleting_last_path_component(text)));
        for (const std::string& c : components)
            EXPECT_EQ(path.appending(SystemPath::from_bytes(c)).bytes(),
                      bytes_of(paths::appending_path_component(text, paths::from_fs(c))))
                << "appending " << testing::PrintToString(c);
    }
    // Texts no bytes decode to (lone surrogates, a pair split by "/") are
    // encoded once and answer alike.
    for (const Text& text : {Text(u"\xD800/a//"), Text(u"b/\xDC00/"), Text(u"\xD83D/\xDE00"), Text(u"\xD83D//")}) {
        const SystemPath path(text);
        EXPECT_EQ(path.bytes(), bytes_of(text));
        EXPECT_EQ(path.normalized(), bytes_of(paths::appending_path_component(text, u"")));
        EXPECT_EQ(path.parent().bytes(), bytes_of(paths::deleting_last_path_component(text)));
    }
}

// Refusals are those of the text form: a last component of "." or "..", no
// component at all, and a NUL the kernel would stop at. Removals are tried
// only where a missed refusal would hit the test's own folder.
TEST(SystemPath, RefusedPathsFailWithTheirErrno) {
    test_files::TempFolder dir;
    test_files::spit(dir.path + "/x", "x");
    using namespace std::string_literals;
    // Adding a string with the s suffix keeps the NUL and the bytes after it; an ordinary literal
    // would shorten the path to a harmless looking one.
    const std::string inside[] = {dir.path + "/x/.", dir.path + "/x/..", dir.path + "/a\0b"s, dir.path + "\0/x"s};
    const std::string anywhere[] = {"", ".", "..", "/", "//"};
    const std::string x = dir.path + "/x";
    const SystemPath source = SystemPath::from_bytes(x);
    // A false answer alone is not enough, as an ordinary failure such as a missing file gives one
    // too; errno has to name the refusal.
    auto refused = [](bool answer) { return !answer && errno == EINVAL; };
    for (const std::string& bytes : inside) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        // Successful calls do not reset errno, so an EINVAL left from the previous pass could
        // otherwise pass for a new refusal.
        errno = 0;
        EXPECT_TRUE(refused(fm::remove_item(SystemPath::from_bytes(bytes))));
    }
    // Moves are tried with both groups because the doubtful path is only the destination. The
    // source is the same file each time, so every move has to leave it in place for the next.
    for (const auto& group : {std::span<const std::string>(inside), std::span<const std::string>(anywhere)}) {
        for (const std::string& bytes : group) {
            SCOPED_TRACE(testing::PrintToString(bytes));
            errno = 0;
            EXPECT_TRUE(refused(fm::move_item(source, SystemPath::from_bytes(bytes))));
        }
    }
    // For the existence test only the empty path and the embedded NUL are expected to be refused.
    for (const std::string& bytes : {""s, dir.path + "/a\0b"s}) {
        errno = 0;
        EXPECT_TRUE(refused(fm::file_exists(SystemPath::from_bytes(bytes))));
    }
    // The file is still there under its own name and nothing was created beside it, so the
    // refusals had no side effects.
    EXPECT_EQ(test_files::names_in(dir.path), std::set<std::string>{"x"});
}

// Collects the paths the functions below receive. It is shared between tests, so each one clears
// it before its first call.
std::vector<std::string> g_seen;
void take_path(const SystemPath& p) {
    g_seen.emplace_back(p.bytes());
    // Both ways of reaching a system call: file_manager's and a bare one.
    EXPECT_TRUE(fm::create_file(p));
    EXPECT_TRUE(fm::file_exists(p));
}
// Writes "nil" for a missing path, so that an absent argument can be told from an empty path in
// g_seen.
void take_optional(const std::optional<SystemPath>& p) { g_seen.emplace_back(p ? p->bytes() : "nil"); }
void take_text(const Text&) {}

// Calls the bound method as the runtime would, with an empty receiver and a span over one
// argument. The argument is a local, so the span is valid only during this call.
void call(const platform::Method& m, const Object& argument) {
    const Argument a{argument, 0};
    m.implementation(Object(), std::span<const Argument>(&a, 1));
}

// An empty result means that the call raised nothing, which is why the callers check for a
// non-empty text before they compare messages.
std::string error_of(const platform::Method& m, const Object& argument) {
    try {
        call(m, argument);
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "";
}

// Tells whether the 16-bit units of a text object have been made from its bytes. The object has to
// hold a text, since the result of as is used unchecked.
bool decoded(const Object& text) { return text.as<platform::TextValue>()->units_made(); }

TEST(SystemPath, AScriptsPathReachesTheFileSystemUndecoded) {
    test_files::TempFolder dir;
    // The name mixes bytes that are not valid UTF-8 with a space and a proper é, so a decoding
    // step that replaced bad bytes would produce a different file name.
    const std::string name = dir.path + "/\xff\xfe \x80\xc0\xaf\xe2\x82 é";
    const Object path = Object::text_from_bytes(name);
    const platform::Method take = platform::class_op("take:", &take_path);
    g_seen.clear();
    call(take, path);
    EXPECT_EQ(g_seen, std::vector<std::string>{name});
    // Cuts off the folder and the slash after it, leaving the bare name that a directory listing
    // returns.
    EXPECT_EQ(test_files::names_in(dir.path), std::set<std::string>{name.substr(dir.path.size() + 1)});
    EXPECT_FALSE(decoded(path));

    // The helper for operations that take objects, through a whole transfer.
    const Object copy = Object::text_from_bytes(dir.path + "/copy\x80");
    const Object moved = Object::text_from_bytes(dir.path + "/sub\xff/moved\xc0\xaf");
    // The folder "sub\xff" does not exist yet. Taking the parent of the target path creates it and
    // also checks that parent keeps the invalid byte.
    ASSERT_TRUE(fm::create_directory(platform::require_path(moved, "t")->parent()));
    EXPECT_TRUE(fm::copy_item(*platform::require_path(path, "t"), *platform::require_path(copy, "t")));
    EXPECT_TRUE(fm::move_item_replacing(*platform::require_path(copy, "t"), *platform::require_path(moved, "t")));
    EXPECT_TRUE(fm::attributes_of_item(*platform::require_path(moved, "t")));
    EXPECT_EQ(test_files::names_in(dir.path + "/sub\xff"), std::set<std::string>{"moved\xc0\xaf"});
    // Checked after all the transfers, so that a decoding in any one of them would show.
    for (const Object& o : {path, copy, moved}) EXPECT_FALSE(decoded(o));
}

TEST(SystemPath, TheArgumentKindTakesAndRefusesWhatTheTextKindDoes) {
    const platform::Method as_path = platform::class_op("take:", &take_optional);
    const platform::Method as_required = platform::class_op("take:", &take_path);
    const platform::Method as_text = platform::class_op("take:", &take_text);
    // Texts held as units, mutable ones too, are encoded once.
    const Object held = Object::text(u"a\xDCFF/é\xD800");
    const Object mutable_text = Object::mutable_text(u"m\xDC80");
    g_seen.clear();
    call(as_path, held);
    call(as_path, mutable_text);
    call(as_path, Object());
    // The lone surrogate U+DC80 encodes to the single byte 0x80, so "m\xDC80" arrives as "m\x80".
    // An empty object reaches the optional parameter as no value.
    EXPECT_EQ(g_seen, (std::vector<std::string>{bytes_of(*held.text_value()), "m\x80", "nil"}));
    for (const Object& other : {Object(), Object::integer(1), Object::array({}), Object::data({1})}) {
        SCOPED_TRACE(error_of(as_text, other));
        EXPECT_FALSE(error_of(as_text, other).empty());
        EXPECT_EQ(error_of(as_required, other), error_of(as_text, other));
        // The empty object is left out here because the optional kind accepts it as nil, while the
        // required path and the text kind both refuse it.
        if (other) {
            EXPECT_EQ(error_of(as_path, other), error_of(as_text, other));
        }
    }
}

}  // namespace
