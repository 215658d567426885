/*
 * Checks the base64 encoder and decoder against each other and against fixed text. Encoded output
 * is a byte string, so the tests widen it with text_from_utf8 before handing it to the decoder,
 * which reads UTF-16 text. The decoder answers an optional: no value means the text was refused,
 * while an empty vector means valid, empty data. Tables pin exact answers, and a seeded generator
 * then sends damaged text through decoding, encoding and decoding again.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/base64.h"

using platform::Text;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::optional<Bytes> decode(const char16_t* t) { return platform::base64::decode(t); }

}  // namespace

TEST(Base64, Rfc4648TestVectors) {
    const std::pair<const char*, const char16_t*> vectors[] = {
        {"", u""}, {"f", u"Zg=="}, {"fo", u"Zm8="}, {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(platform::text_from_utf8(platform::base64::encode(bytes_of(plain))), encoded) << plain;
        const auto decoded = decode(encoded);
        ASSERT_TRUE(decoded) << plain;
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

TEST(Base64, EveryByteRoundTripsOnOneLine) {
    // 3001 bytes leave one byte after the whole groups of three, so the 4004 characters end in two
    // padding signs.
    Bytes all(3 * 1000 + 1);
    // Multiplying by 7 visits all 256 byte values because 7 is odd, and i / 256 shifts each later
    // run: index 0 gives 0, index 256 gives 1792 + 1, which is 1 as a byte.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::uint8_t(i * 7 + i / 256);
    const std::string text = platform::base64::encode(all);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(platform::base64::decode(platform::text_from_utf8(text)), all);
}

TEST(Base64, CharactersOutsideTheAlphabetAreSkipped) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"Zm9v\r\nYmFy", "foobar"},
        {u" Z m 9 v \t", "foo"},
        {u"Zm9vYg==\n", "foob"},
        {u"Zm9v-_.Yg==", "foob"},        // the URL-safe letters are not ours
        {u"Zm9v\u20acYg=\u00a0=", "foob"},
        {u"\n\n", ""},                   // nothing left: empty data
        {u"Zm9v\xDCFFYmFy", "foobar"},   // an escaped byte is skipped too
    };
    for (const auto& [text, plain] : cases) {
        const auto decoded = decode(text);
        ASSERT_TRUE(decoded) << platform::utf8_from_text(text);
        EXPECT_EQ(*decoded, bytes_of(plain)) << platform::utf8_from_text(text);
    }
}

TEST(Base64, IncompleteOrMisplacedPaddingGivesNoData) {
    // A length divisible by four is not enough: Zg==Zg== goes on after its padding. Skipped
    // characters do not hide an error either, since Zg=\n== still counts as three padding signs.
    for (const char16_t* text : {u"Zm9vYg", u"Zg=", u"Z", u"Zg===", u"Zm9vY", u"=Zg=", u"Z=g=", u"Zg==Zg==", u"Zm=v",
                                 u"====", u"Zm9v====", u"Zm9=v\n", u"Zg=\n==", u"Z==="}) {
        EXPECT_FALSE(decode(text)) << platform::utf8_from_text(text);
    }
}

// Mutated texts never crash the decoder, and whatever it accepts is data
// that encodes back to text it accepts as the same bytes.
TEST(Base64, DecoderSurvivesMutatedInput) {
    std::mt19937 random(20240704);
    const Text symbols = u"ABCXYZabxyz019+/=\n \r\t-_\u00e9\xDC80\xD800";
    for (int round = 0; round < 4000; ++round) {
        Bytes seed(random() % 40);
        for (auto& b : seed) b = std::uint8_t(random());
        Text text = platform::text_from_utf8(platform::base64::encode(seed));
        EXPECT_EQ(platform::base64::decode(text), seed);
        for (int edits = 1 + int(random() % 4); edits > 0; --edits) {
            // The position may equal the size, which appends on insertion; erasing and replacing
            // check for it first.
            const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            const char16_t c = symbols[random() % symbols.size()];
            switch (random() % 3) {
                case 0: text.insert(text.begin() + std::ptrdiff_t(at), c); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = c; break;
            }
        }
        if (const auto decoded = platform::base64::decode(text)) {
            EXPECT_EQ(platform::base64::decode(platform::text_from_utf8(platform::base64::encode(*decoded))), decoded);
        }
    }
}
