#pragma once
// Text is UTF-16. It meets bytes (file names, Lua strings, files) through one
// conversion: UTF-8 where the bytes are valid, and every byte that is not
// carried as a lone surrogate U+DC80..U+DCFF, so any byte string round-trips.
#include <string>
#include <string_view>

namespace platform {

using Text = std::u16string;
using TextView = std::u16string_view;

Text text_from_utf8(std::string_view bytes);
std::string utf8_from_text(TextView text);
// Writes the bytes of utf8_from_text at `out`, which must have room for three
// bytes per UTF-16 unit; answers the end. For callers that own the buffer.
char* write_utf8(TextView text, char* out);
// True when the bytes are valid UTF-8 throughout (no escapes needed).
bool is_valid_utf8(std::string_view bytes);

// For literals and messages that are known to be ASCII or valid UTF-8.
inline Text operator""_t(const char* s, std::size_t n) { return text_from_utf8({s, n}); }

}  // namespace platform
