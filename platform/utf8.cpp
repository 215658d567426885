#include "platform/utf8.h"

namespace platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t valid_sequence(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) { out = b0; return 1; }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        const int c1 = cont(1);
        if (c1 < 0) return 0;
        out = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const int c1 = cont(1), c2 = cont(2);
        if (c1 < 0 || c2 < 0) return 0;
        const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong or surrogate
        out = cp;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 < 0 || c2 < 0 || c3 < 0) return 0;
        const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        out = cp;
        return 4;
    }
    return 0;
}

// Writes the UTF-8 form of cp at p; answers the end.
char* put_utf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = char(cp);
    } else if (cp < 0x800) {
        *p++ = char(0xC0 | (cp >> 6));
        *p++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = char(0xE0 | (cp >> 12));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    } else {
        *p++ = char(0xF0 | (cp >> 18));
        *p++ = char(0x80 | ((cp >> 12) & 0x3F));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    }
    return p;
}

}  // namespace

Text text_from_utf8(std::string_view bytes) {
    // Never more UTF-16 units than bytes: write in place, then trim.
    Text out(bytes.size(), u'\0');
    char16_t* p = out.data();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            *p++ = char16_t(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = valid_sequence(bytes, i, cp);
        if (n == 0) {
            *p++ = char16_t(kEscapeBase + b);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *p++ = char16_t(0xD800 + (cp >> 10));
            *p++ = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            *p++ = char16_t(cp);
        }
        i += n;
    }
    out.resize(std::size_t(p - out.data()));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = valid_sequence(bytes, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

char* write_utf8(TextView text, char* p) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            p = put_utf8(p, 0x10000 + ((char32_t(u - 0xD800) << 10) | char32_t(text[i + 1] - 0xDC00)));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            *p++ = char(u - kEscapeBase);  // an escaped byte goes back as itself
        } else {
            // Any other lone surrogate has no byte form; keep its 3-byte shape
            // so nothing is silently dropped.
            p = put_utf8(p, u);
        }
    }
    return p;
}

std::string utf8_from_text(TextView text) {
    // At most three bytes per UTF-16 unit: write in place, then trim.
    std::string out(text.size() * 3, '\0');
    out.resize(std::size_t(write_utf8(text, out.data()) - out.data()));
    return out;
}

}  // namespace platform
