/*
 * Builds URL values from paths and from text, and reads paths back out of them. A path goes
 * through percent_encode_path byte by byte; URL text is first checked by is_valid_url_text, then
 * cut up by parse, while the given text itself stays as the value's string. Both routes store the
 * path still escaped, and path() decodes it when asked.
 */
#include "platform/url.h"

#include <unistd.h>

#include <cctype>
#include <climits>

#include "platform/file_manager.h"
#include "platform/paths.h"

namespace platform {

namespace {

bool is_unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(char(c)) != std::string_view::npos; }
bool is_hex(unsigned char c) { return std::isxdigit(c); }
int hex_value(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

// Works on bytes, so text outside ASCII becomes one escape per UTF-8 byte: "é" gives "%C3%A9". "?"
// and "#" are escaped because they would end the path, and "%" so that decoding gives it back.
std::string percent_encode_path(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the "%"; a cut or broken one, such as "%4" at the
        // end, is kept as plain text.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// RFC 3986 characters, with every "%" starting a full escape.
bool is_valid_url_text(std::string_view s) {
    static const std::string_view gen_delims = ":/?#[]@";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!(is_unreserved(c) || is_sub_delim(c) || gen_delims.find(char(c)) != std::string_view::npos)) return false;
    }
    return true;
}

// Splits URL text into its scheme and its escaped path.
bool parse(std::string_view s, std::string& scheme, std::string& path) {
    // The scheme is appended to, so callers pass an empty string; it may be partly filled when the
    // answer is false.
    std::size_t rest = 0;
    const std::size_t colon = s.find(':');
    const std::size_t first_delim = s.find_first_of("/?#");
    // A colon behind the first "/", "?" or "#" does not end a scheme: "a/b:c" is relative,
    // "file:/a" has a scheme.
    if (colon != std::string_view::npos && colon > 0 && (first_delim == std::string_view::npos || colon < first_delim) &&
        std::isalpha(static_cast<unsigned char>(s[0]))) {
        for (std::size_t k = 0; k < colon; ++k) {
            const auto c = static_cast<unsigned char>(s[k]);
            if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
            scheme += char(std::tolower(c));
        }
        rest = colon + 1;
    }
    std::string_view tail = s.substr(rest);
    if (tail.substr(0, 2) == "//") {  // authority
        // The authority is skipped, not stored: "//host/a" leaves "/a", and "//host" leaves an
        // empty path.
        const std::size_t end = tail.find_first_of("/?#", 2);
        const std::string_view authority = tail.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
        if (authority.find('[') != std::string_view::npos && authority.find(']') == std::string_view::npos) return false;
        tail = end == std::string_view::npos ? std::string_view() : tail.substr(end);
    }
    const std::size_t end = tail.find_first_of("?#");
    const std::string_view p = tail.substr(0, end);
    // is_valid_url_text lets brackets through for the authority's sake; in a path they make the
    // text invalid.
    if (p.find_first_of("[]") != std::string_view::npos) return false;
    path = std::string(p);
    return true;
}

}  // namespace

bool URLValue::equals(const Value& other) const {
    return other.kind() == Kind::URL && static_cast<const URLValue&>(other).string == string;
}

bool URLValue::is_file_url() const { return scheme == "file"; }

Text URLValue::path() const {
    std::string decoded = percent_decode(encoded_path);
    while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return text_from_utf8(decoded);
}

namespace url {

Text absolute_path(TextView path) {
    if (!path.empty() && path.front() == u'/') return Text(path);
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return Text(path);
    return paths::appending_path_component(paths::from_fs(cwd), path);
}

Object file_url_with_path(TextView path) {
    const Text absolute = absolute_path(path);
    bool folder = false;
    const bool trailing = !absolute.empty() && absolute.back() == u'/';
    // The disk is asked only when the path does not already end in "/", and `folder` counts only
    // for a file that exists.
    const bool is_directory = !trailing && file_manager::file_exists(absolute, folder) && folder;
    return file_url_with_fs_path(paths::to_fs(absolute), is_directory);
}

Object file_url_with_fs_path(std::string_view path, bool is_directory) {
    auto value = std::make_shared<URLValue>();
    value->scheme = "file";
    value->encoded_path = percent_encode_path(path);
    if (is_directory && (path.empty() || path.back() != '/')) value->encoded_path += '/';
    // Escaped URL text is ASCII: widened, not decoded.
    value->string.reserve(7 + value->encoded_path.size());
    value->string = u"file://";
    for (char c : value->encoded_path) value->string += char16_t(static_cast<unsigned char>(c));
    return Object(value);
}

Text escaped_path_text(TextView text) { return text_from_utf8(percent_encode_path(utf8_from_text(text))); }

Object url_with_string(TextView string) {
    const std::string s = utf8_from_text(string);
    if (s.empty() || !is_valid_url_text(s)) return {};
    auto value = std::make_shared<URLValue>();
    if (!parse(s, value->scheme, value->encoded_path)) return {};
    value->string = Text(string);
    return Object(value);
}

}  // namespace url

}  // namespace platform
