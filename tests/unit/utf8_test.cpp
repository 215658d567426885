/*
 * Checks the conversion between UTF-8 bytes and UTF-16 text in both directions. Valid input maps
 * as Unicode defines, and bytes that are not valid UTF-8 are carried as lone low surrogates so
 * that converting back restores them exactly.
 */
#include <gtest/gtest.h>

#include "platform/utf8.h"

using platform::text_from_utf8;
using platform::utf8_from_text;

TEST(Utf8, ValidTextDecodesToUtf16) {
    for (const char* s : {"", "abc", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBB\xBFx"}) EXPECT_TRUE(platform::is_valid_utf8(s));
    EXPECT_EQ(text_from_utf8("abc"), u"abc");
    EXPECT_EQ(text_from_utf8("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(text_from_utf8("\xF0\x9F\x98\x80"), u"\U0001F600");  // two code units
}

TEST(Utf8, InvalidBytesAreEscapedAndRoundTrip) {
    struct Case { std::string bytes; std::u16string text; };
    // Each undecodable byte b becomes the code unit 0xDC00 + b, so FF gives DCFF. A bad sequence
    // is escaped byte by byte, not as a whole.
    const Case cases[] = {
        {"\xFF", u"\xDCFF"},
        {"a\x80z", u"a\xDC80z"},
        {"\xC3", u"\xDCC3"},                          // truncated sequence
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                // overlong "/"
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},      // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
        {"\xE2\x82", u"\xDCE2\xDC82"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::is_valid_utf8(c.bytes));
        EXPECT_EQ(text_from_utf8(c.bytes), c.text);
        EXPECT_EQ(utf8_from_text(text_from_utf8(c.bytes)), c.bytes);
    }
    std::string all;
    // Covers each byte value except NUL in one string.
    for (int b = 1; b < 256; ++b) all += char(b);
    EXPECT_EQ(utf8_from_text(text_from_utf8(all)), all);
}

TEST(Utf8, LoneSurrogatesOutsideTheEscapeRangeAreKept) {
    // D800 is not an escape, so it is written as the three bytes of an encoded surrogate.
    EXPECT_EQ(utf8_from_text(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(utf8_from_text(u"\U0001F600"), "\xF0\x9F\x98\x80");
}
