/*
 * Checks that a value gives the same answers whichever form it is held in: numbers by value across
 * their types, texts as bytes or as UTF-16 units, arrays packed or plain. The text that describe
 * makes serves as the common yardstick, beside equals in both directions. The URL tests follow a
 * path into URL text and back, including bytes that are not UTF-8. Packed arrays change state when
 * they are first read as arrays, so that test builds a fresh one for each early check.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/objects.h"
#include "platform/url.h"

using platform::Object;
using platform::Text;

// Expected texts follow Foundation's descriptions: a whole double loses its fraction (2.0 gives
// 2), true gives 1, an empty array still breaks the line between its brackets, and date 0 is the
// 1970 epoch in UTC. A file URL describes as its escaped text, so the space comes out as %20.
TEST(Objects, TextCoercionIsWhatPercentAtMakes) {
    struct Case { Object object; Text text; };
    const Case cases[] = {
        {Object(), u"(null)"},
        {Object::text(u"caf\u00e9"), u"caf\u00e9"},
        {Object::mutable_text(u"m"), u"m"},
        {Object::integer(1), u"1"},
        {Object::integer(-42), u"-42"},
        {Object::unsigned_integer(18446744073709551615ull), u"18446744073709551615"},
        {Object::floating(0.1), u"0.1"},
        {Object::floating(2.0), u"2"},
        {Object::boolean(true), u"1"},
        {Object::array({Object::integer(1), Object::text(u"a")}), u"(\n    1,\n    a\n)"},
        {Object::array({}), u"(\n)"},
        {Object::date(0), u"1970-01-01 00:00:00 +0000"},
        {Object::data({0x68, 0x69}), u"{length = 2, bytes = 0x6869}"},
        {platform::url::file_url_with_path(u"/no/such/x y"), u"file:///no/such/x%20y"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::describe(c.object), c.text);
}

TEST(Objects, NumbersCompareByValueAcrossTheirTypes) {
    EXPECT_TRUE(Object::integer(1).equals(Object::floating(1.0)));
    EXPECT_TRUE(Object::integer(1).equals(Object::boolean(true)));
    EXPECT_FALSE(Object::integer(1).equals(Object::floating(1.5)));
    // As 64-bit patterns -1 and 18446744073709551615 are the same, so a comparison that merely
    // cast one side to the other's type would call them equal.
    EXPECT_FALSE(Object::integer(-1).equals(Object::unsigned_integer(18446744073709551615ull)));
    EXPECT_TRUE(Object::text(u"a").equals(Object::mutable_text(u"a")));
    EXPECT_FALSE(Object::text(u"1").equals(Object::integer(1)));
    EXPECT_TRUE(Object().equals(Object()));
}

TEST(Objects, TextIsRequiredWhereAPlatformOperationNeedsIt) {
    EXPECT_EQ(platform::require_text(Object(), "length"), nullptr);  // a message to nothing answers nothing
    EXPECT_EQ(*platform::require_text(Object::text(u"x"), "length"), u"x");
    try {
        platform::require_text(Object::integer(3), "length");
        // FAIL returns from the test, so reaching this line cannot pass quietly when nothing is
        // thrown.
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        // The reason is put together from the receiver's class and the operation name passed in,
        // here NSNumber and length. Only a part is matched, leaving the rest of the wording free.
        EXPECT_NE(e.reason().find("-[NSNumber length]: unrecognized selector sent to instance"), std::string::npos);
    }
}

// Characters that must be escaped in a URL make the whole text invalid when they stand bare: a
// space, a bar, an accented letter, or a percent sign without two hex digits. A path loses its
// trailing slash and its escapes are decoded. The byte FF is not valid UTF-8, so it becomes the
// lone unit DCFF, which is DC00 plus the byte.
TEST(Urls, TextThatIsNotUrlTextGivesNoUrl) {
    struct Case { Text text; bool valid; Text path; };
    const Case cases[] = {
        {u"file:///tmp/a.txt", true, u"/tmp/a.txt"},
        {u"file:/tmp/b.txt", true, u"/tmp/b.txt"},
        {u"file://localhost/tmp/c/", true, u"/tmp/c"},
        {u"file:///tmp/%FF%20x", true, u"/tmp/\xDCFF x"},
        {u"https://example.org/a?b#c", true, u"/a"},
        {u"relative/path", true, u"relative/path"},
        {u"", false, u""},
        {u"file:///tmp/a b", false, u""},
        {u"file:///tmp/50%", false, u""},
        {u"file:///tmp/%zz", false, u""},
        {u"file:///tmp/caf\u00e9", false, u""},
        {u"file:///tmp/a|b", false, u""},
    };
    for (const auto& c : cases) {
        const Object u = platform::url::url_with_string(c.text);
        EXPECT_EQ(bool(u), c.valid) << platform::utf8_from_text(c.text);
        if (u) {
            // The path column is read only for rows that give a URL; in the others it is a filler.
            EXPECT_EQ(u.as<platform::URLValue>()->path(), c.path);
        }
    }
}

TEST(Urls, FileUrlsRoundTripEveryPath) {
    // These paths hold what URL syntax would otherwise take for itself: a bare # would start a
    // fragment, ? a query, and %d/ would be a broken escape. The second path mixes escaped bytes
    // with a two-byte character and one outside the basic plane.
    for (const Text& path : {Text(u"/a b/c%d/e#f?g"), Text(u"/\xDCFF\xDCFE/\u00e9\U0001F600"), Text(u"/")}) {
        const Object u = platform::url::file_url_with_path(path);
        EXPECT_EQ(u.as<platform::URLValue>()->path(), path);
        const Object again = platform::url::url_with_string(u.as<platform::URLValue>()->string);
        // Asserted, not expected, because the next line reads through the URL.
        ASSERT_TRUE(again);
        EXPECT_EQ(again.as<platform::URLValue>()->path(), path);
    }
}

TEST(Objects, TextsKeptAsBytesAnswerAsTextsMadeOfUnits) {
    using platform::text_from_utf8;
    // The last sample is given its length, 3, since a string built from the bare literal would end
    // at the zero byte.
    const std::string samples[] = {
        "", "IMG_0001.jpg", "caf\xc3\xa9", "\xf0\x9f\x98\x80",  // valid UTF-8
        "caf\xe9", "\xff\xfe", "\xed\xa0\x80", "\xc0\xaf", "\xf0\x9f\x98",  // not: escaped byte by byte
        std::string("a\0b", 3),
    };
    for (const std::string& a : samples) {
        SCOPED_TRACE(testing::PrintToString(a));
        const Object bytes = Object::text_from_bytes(a);
        const Object units = Object::text(text_from_utf8(a));
        // text_bytes answers only for a text held as bytes, so this and the check on units below
        // prove that two different forms are being compared.
        ASSERT_TRUE(bytes.text_bytes());
        EXPECT_EQ(*bytes.text_bytes(), a);
        EXPECT_FALSE(units.text_bytes());
        EXPECT_EQ(*bytes.text_value(), *units.text_value());
        EXPECT_EQ(platform::describe(bytes), platform::describe(units));
        EXPECT_EQ(platform::describe(Object::array({bytes})), platform::describe(Object::array({units})));
        EXPECT_TRUE(bytes.equals(units));
        EXPECT_TRUE(units.equals(bytes));
        EXPECT_TRUE(bytes.equals(Object::mutable_text(*units.text_value())));
        EXPECT_TRUE(Object::mutable_text(*units.text_value()).equals(bytes));
        // Each sample meets every other, itself included. The expected answer comes from comparing
        // the decoded units, so equality between byte texts has to agree with equality of what
        // they decode to.
        for (const std::string& b : samples) {
            const bool same = text_from_utf8(a) == text_from_utf8(b);
            EXPECT_EQ(bytes.equals(Object::text_from_bytes(b)), same) << testing::PrintToString(b);
            EXPECT_EQ(bytes.equals(Object::text(text_from_utf8(b))), same) << testing::PrintToString(b);
        }
    }
    // Escapes that spell valid UTF-8 are other characters than the ones
    // those bytes decode to, though both go to the file system alike.
    EXPECT_FALSE(Object::text_from_bytes("\xc3\xa9").equals(Object::text(u"\xDCC3\xDCA9")));
    EXPECT_FALSE(Object::text(u"\xDCC3\xDCA9").equals(Object::text_from_bytes("\xc3\xa9")));

    // Either form finds the other as a dictionary key.
    platform::DictionaryValue dictionary;
    // The lone byte E9 decodes to the unit DCE9, so the second set replaces the first entry's
    // value: one entry remains and it holds 2.
    dictionary.set(Object::text_from_bytes("caf\xe9"), Object::integer(1));
    dictionary.set(Object::text(u"caf\xDCE9"), Object::integer(2));
    ASSERT_EQ(dictionary.entries.size(), 1u);
    EXPECT_TRUE(dictionary.find(Object::text(u"caf\xDCE9")).equals(Object::integer(2)));
}

namespace {

// Texts of every shape a scan meets, then enough of them to fill several blocks.
std::vector<std::string> packed_samples() {
    std::vector<std::string> samples = {"", "/photos/IMG_0001.jpg", "caf\xe9", "\xff\xfe", std::string("a\0b", 3),
                                        std::string(300 * 1024, 'x')};
    // The tails run from 0 to 96 letters, so lengths keep shifting: k = 100 gives /library/100nnn.
    for (int k = 0; k < 20000; ++k) samples.push_back("/library/" + std::to_string(k) + std::string(std::size_t(k % 97), 'n'));
    return samples;
}

}  // namespace

TEST(Objects, PackedTextsAnswerAsTheArrayOfTheirTexts) {
    const std::vector<std::string> samples = packed_samples();
    // Makes a new packed array on each call, because reading one as an ArrayValue unpacks it and a
    // shared array would carry that state into later checks.
    auto packed = [&] {
        platform::PackedTexts texts;
        for (const std::string& s : samples) texts.append(s);
        return Object::packed_text_array(std::move(texts));
    };
    std::vector<Object> items;
    for (const std::string& s : samples) items.push_back(Object::text_from_bytes(s));
    const Object plain = Object::array(items);

    // Compared or described before anything unpacked it, from either side.
    EXPECT_TRUE(packed().equals(plain));
    EXPECT_TRUE(plain.equals(packed()));
    EXPECT_FALSE(packed().equals(Object::array({})));
    EXPECT_EQ(platform::describe(packed()), platform::describe(plain));

    const Object array = packed();
    // The cast on the raw pointer looks at the array without unpacking it; as, on the next line,
    // is what unpacks. Swapping the two would make this check fail.
    ASSERT_TRUE(dynamic_cast<platform::ArrayValue*>(array.get())->packed());
    const auto* unpacked = array.as<platform::ArrayValue>();
    EXPECT_FALSE(dynamic_cast<platform::ArrayValue*>(array.get())->packed());
    ASSERT_EQ(unpacked->items.size(), samples.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Unpacked items keep the byte form, so non-UTF-8 names come back byte for byte. Asserting
        // stops at the first bad item, before its missing bytes are read.
        ASSERT_TRUE(unpacked->items[k].text_bytes()) << k;
        ASSERT_EQ(*unpacked->items[k].text_bytes(), samples[k]) << k;
    }
    EXPECT_EQ(platform::describe(Object::packed_text_array({})), u"(\n)");
    EXPECT_TRUE(Object::packed_text_array({}).equals(Object::array({})));
}
