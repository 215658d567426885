// Type identifiers: the MIME database's content types, named by our table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/content_types.h"
#include "platform/paths.h"
#include "tests/unit/test_files.h"

namespace {

using platform::content_types::type_identifier_for_mime_type;
using platform::content_types::type_identifier_of_file;

// Turns a missing answer into a marker text, so present and absent results can be compared in the
// same way and read clearly in a failure.
std::string id(const std::string& path) {
    const auto t = type_identifier_of_file(platform::paths::from_fs(path));
    return t ? platform::utf8_from_text(*t) : "<absent>";
}

TEST(ContentTypes, FilesByNameAndByContentWhenTheNameSaysNothing) {
    char pattern[] = "/tmp/ib-types-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The eight-byte PNG signature with no image after it, which must be enough for recognition by
    // content.
    const std::string png = "\x89PNG\r\n\x1a\n";
    // Most rows hold just "x", so the right answer can only come from the name. The row with NUL
    // bytes passes its length explicitly, because a C string would end at the first one.
    const struct {
        const char* name;
        std::string contents;
        const char* want;
    } cases[] = {
        {"a.png", png, "public.png"},
        {"a.jpg", "x", "public.jpeg"},
        {"a.JPEG", "x", "public.jpeg"},
        {"a.tif", "x", "public.tiff"},
        {"a.gif", "x", "com.compuserve.gif"},
        {"a.bmp", "x", "com.microsoft.bmp"},
        {"a.jp2", "x", "public.jpeg-2000"},
        {"a.pdf", "x", "com.adobe.pdf"},
        {"a.heic", "x", "public.heic"},
        {"a.txt", "x", "public.plain-text"},
        {"a.html", "x", "public.html"},
        {"a.xml", "x", "public.xml"},
        {"no-extension", png, "public.png"},                       // sniffed
        {"a.png.but-unknown", std::string("\0\1\2\3", 4), "public.data"},
        {"png-named.jpg", png, "public.jpeg"},                     // the name wins
    };
    for (const auto& c : cases) {
        test_files::spit(dir + "/" + c.name, c.contents);
        EXPECT_EQ(id(dir + "/" + c.name), c.want) << c.name;
    }
    ASSERT_EQ(::mkdir((dir + "/folder.png").c_str(), 0755), 0);
    // Being a folder outweighs the .png ending.
    EXPECT_EQ(id(dir + "/folder.png"), "public.folder");
    // The relative target is looked up from the link's own folder. The link has no extension, so
    // its name does not give the type away.
    ASSERT_EQ(::symlink("a.png", (dir + "/link").c_str()), 0);
    EXPECT_EQ(id(dir + "/link"), "public.png") << "a final link is followed";
    ASSERT_EQ(::symlink("missing.png", (dir + "/dangling").c_str()), 0);
    EXPECT_EQ(id(dir + "/dangling"), "<absent>");
    EXPECT_EQ(id(dir + "/missing.png"), "<absent>");
    EXPECT_EQ(id(""), "<absent>");
}

TEST(ContentTypes, UnknownMimeTypesGetDynamicIdentifiersOfTheirOwn) {
    std::set<platform::Text> seen;
    // The names ending in x-one and x-onf differ only in the last letter, and "a" and "b" lack a
    // slash, so near matches and malformed types must also stay distinct.
    for (const char* mime : {"application/x-one", "application/x-two", "application/x-onf", "image/x-one", "a", "b"}) {
        const platform::Text t = type_identifier_for_mime_type(mime);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(t.rfind(u"dyn.a", 0), 0u) << mime;
        for (char16_t c : t) EXPECT_TRUE(c == u'.' || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) << mime;
        // insert reports false in second when an earlier type already produced the same
        // identifier.
        EXPECT_TRUE(seen.insert(t).second) << mime << " shares an identifier";
    }
    EXPECT_EQ(type_identifier_for_mime_type("application/x-one"), type_identifier_for_mime_type("application/x-one"));
    // An alternative name for a known type must give the identifier that a.bmp gets above, not a
    // dynamic one.
    EXPECT_EQ(type_identifier_for_mime_type("image/x-ms-bmp"), u"com.microsoft.bmp");
}

}  // namespace
