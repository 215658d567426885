/*
 * Turns bytes into base64 text and back, three bytes to four digits, by way of a 24-bit number
 * that holds one group. Decoding first reduces the text to digit values, which settles what is
 * skipped, and then checks and unpacks each group of four; one bad group discards the whole
 * result.
 */
#include "platform/base64.h"

namespace platform::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero. The single byte 0x4D makes v 0x4D0000, whose top two
        // digits are 19 and 16, so the text is "TQ==".
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(TextView text) {
    // Keep the alphabet and "=", with -2 standing for "=".
    std::vector<std::int8_t> digits;
    digits.reserve(text.size());
    for (char16_t c : text) {
        if (c == u'=') digits.push_back(-2);
        else if (const int v = value_of(c); v >= 0) digits.push_back(std::int8_t(v));
    }
    if (digits.size() % 4 != 0) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 4 * 3);
    for (std::size_t g = 0; g < digits.size(); g += 4) {
        const bool last = g + 4 == digits.size();
        const std::int8_t* d = &digits[g];
        // "=" may stand only at the end: "xx==" or "xxx=".
        int padding = 0;
        if (d[3] == -2) padding = d[2] == -2 ? 2 : 1;
        // With no padding counted, a "=" in third place means "xx=x", which is refused here too.
        if (d[0] == -2 || d[1] == -2 || (padding == 0 && d[2] == -2) || (padding > 0 && !last)) return std::nullopt;
        // "TWE=" has digits 19, 22 and 4, so v becomes 0x4D6100 and the bytes 0x4D and 0x61 come
        // out; padding of 1 drops the third.
        std::uint32_t v = std::uint32_t(d[0]) << 18 | std::uint32_t(d[1]) << 12;
        if (padding < 2) v |= std::uint32_t(d[2]) << 6;
        if (padding < 1) v |= std::uint32_t(d[3]);
        out.push_back(std::uint8_t(v >> 16));
        if (padding < 2) out.push_back(std::uint8_t(v >> 8));
        if (padding < 1) out.push_back(std::uint8_t(v));
    }
    return out;
}

}  // namespace platform::base64
