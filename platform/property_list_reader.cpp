/*
 * Reads a property list, XML or binary, into a tree of objects held in memory. read_property_list
 * looks at the first bytes and runs one of two readers over the whole input. XmlReader goes
 * through the markup once, and its element handlers build containers on a stack; BinaryReader
 * starts at the root and follows references by recursion. Both fill dictionaries through
 * DictionaryBuilder. Both also keep two kinds of trouble apart: malformed input gives an empty
 * result, while a value with no object form is left out and clears `complete`.
 */
#include "platform/property_list_reader.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/nesting.h"

namespace platform::property_list {

namespace {

// Property lists count dates from 2001-01-01 UTC.
constexpr double kSince1970To2001 = 978307200.0;
// The years a reader's calendar holds: 0001-01-01 to 9999-12-31T23:59:59.
constexpr double kFirstDate = -62135596800.0;
// An exclusive bound, so that fractions of the last second, such as 253402300799.5, are still
// inside.
constexpr double kEndOfLastDate = 253402300800.0;
// Keys that are not texts are compared one by one; no real file has many
// (plistlib cannot even write them).
constexpr std::size_t kMaxOtherKeys = 64;

// Fills a dictionary in linear time: a repeated key keeps its first place
// and takes the last value. Small dictionaries, the usual kind, are searched
// directly; an index is built once one grows.
class DictionaryBuilder {
public:
    DictionaryBuilder() : dict_(std::make_shared<DictionaryValue>()) {}

    // False when the dictionary is beyond what is worth reading.
    bool set(Object key, Object value) {
        auto& entries = dict_->entries;
        if (const Text* t = key.text_value()) {
            // Fewer than 16 entries are searched by a scan. At the next text key after that the
            // index takes them all in, and from then on each call first adds what was appended
            // since the last one.
            if (indexed_ == 0 && entries.size() < kDirectSearch) {
                for (auto& entry : entries) {
                    const Text* other = entry.first.text_value();
                    if (other && *other == *t) {
                        // The value is replaced where it stands: a 1, b 2, a 3 gives a 3, b 2.
                        entry.second = std::move(value);
                        return true;
                    }
                }
            } else {
                for (; indexed_ < entries.size(); ++indexed_)
                    if (const Text* other = entries[indexed_].first.text_value()) texts_.try_emplace(*other, indexed_);
                if (const auto at = texts_.find(*t); at != texts_.end()) {
                    entries[at->second].second = std::move(value);
                    return true;
                }
            }
            entries.emplace_back(std::move(key), std::move(value));
            return true;
        }
        // Keys of other kinds come from the binary form, as XML keys are texts. The scan is
        // linear, so kMaxOtherKeys bounds its cost: the 65th different one makes the dictionary
        // unreadable.
        for (std::size_t index : others_) {
            if (entries[index].first.equals(key)) {
                entries[index].second = std::move(value);
                return true;
            }
        }
        if (others_.size() >= kMaxOtherKeys) return false;
        others_.push_back(entries.size());
        entries.emplace_back(std::move(key), std::move(value));
        return true;
    }

    // Gives the dictionary away; `dict_` is null afterwards, so set must not be called again.
    Object finish() { return Object(std::move(dict_)); }

private:
    static constexpr std::size_t kDirectSearch = 16;
    std::shared_ptr<DictionaryValue> dict_;
    std::unordered_map<Text, std::size_t> texts_;  // entries[0, indexed_) are in it
    std::size_t indexed_ = 0;
    std::vector<std::size_t> others_;
};

bool is_container(const Object& o) { return o.is(Kind::Array) || o.is(Kind::Dictionary); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 584388 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ---- XML ------------------------------------------------------------------

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool xml_char(std::uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// Strict UTF-8 holding only characters XML allows.
bool valid_xml_text(std::string_view s) {
    std::size_t k = 0;
    while (k < s.size()) {
        const auto b = static_cast<unsigned char>(s[k]);
        if (b < 0x80) {
            if (!xml_char(b)) return false;
            ++k;
            continue;
        }
        int extra;
        // `least` is the smallest character that needs this many bytes; a longer spelling of a
        // smaller one, such as C0 AF for '/', is refused by it. E2 82 AC starts with c at 2, which
        // becomes 0x82, then 0x20AC.
        std::uint32_t c, least;
        if ((b & 0xE0) == 0xC0) extra = 1, c = b & 0x1F, least = 0x80;
        else if ((b & 0xF0) == 0xE0) extra = 2, c = b & 0x0F, least = 0x800;
        else if ((b & 0xF8) == 0xF0) extra = 3, c = b & 0x07, least = 0x10000;
        else return false;
        if (k + std::size_t(extra) >= s.size()) return false;
        for (int n = 1; n <= extra; ++n) {
            const auto cb = static_cast<unsigned char>(s[k + std::size_t(n)]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (c < least || !xml_char(c)) return false;
        k += std::size_t(extra) + 1;
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// A letter has a value of 10 or more, so in base 10 it fails the last test and gives -1, as does a
// character that is no digit at all.
int digit_value(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Digits with single underscores between them, as Python's int() takes them.
// Nullopt when malformed; `too_big` when the magnitude is beyond 2^64.
std::optional<unsigned __int128> magnitude(std::string_view digits, int base, bool& too_big) {
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return std::nullopt;
    unsigned __int128 v = 0;
    bool underscore = false;
    for (char c : digits) {
        if (c == '_') {
            if (underscore) return std::nullopt;
            underscore = true;
            continue;
        }
        underscore = false;
        const int d = digit_value(c, base);
        if (d < 0) return std::nullopt;
        if (!too_big) {
            v = v * unsigned(base) + unsigned(d);
            // Checked after each digit, so `v` is at most 2^64 before the next step and v * 16 +
            // 15 stays far inside 128 bits. Once the number is too big its digits are still
            // checked, because a malformed number fails the file while a large one just clears
            // `complete`.
            if (v > (unsigned __int128)UINT64_MAX + 1) too_big = true;
        }
    }
    return v;
}

// An <integer>: nullopt when the file is not readable; a null object (with
// `complete` cleared) when the number is beyond 64 bits.
std::optional<Object> integer_value(std::string_view raw, bool& complete) {
    bool negative = false, too_big = false;
    std::optional<unsigned __int128> m;
    // The prefix is looked for at the very start and without a sign: " 0x10" and "-0x10" go to the
    // decimal branch and fail on the x.
    if (raw.starts_with("0x") || raw.starts_with("0X")) {
        std::string_view digits = raw.substr(2);
        while (!digits.empty() && xml_space(digits.back())) digits.remove_suffix(1);
        if (digits.starts_with('_')) digits.remove_prefix(1);  // "0x_ff" is taken too
        m = magnitude(digits, 16, too_big);
    } else {
        std::string_view s = trim(raw);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            negative = s.front() == '-';
            s.remove_prefix(1);
        }
        m = magnitude(s, 10, too_big);
    }
    if (!m) return std::nullopt;
    // Below zero the magnitude may be one more than INT64_MAX, for -2^63. The negation is done in
    // 128 bits, where it cannot overflow.
    if (!too_big && negative && *m <= (unsigned __int128)INT64_MAX + 1) return Object::integer(std::int64_t(-(__int128)*m));
    if (!too_big && !negative && *m <= INT64_MAX) return Object::integer(std::int64_t(*m));
    // From 2^63 to 2^64 - 1 a number is kept as unsigned. 2^64 itself is not `too_big`, but it
    // fails all three tests and is left out.
    if (!too_big && !negative && *m <= UINT64_MAX) return Object::unsigned_integer(std::uint64_t(*m));
    complete = false;
    return Object();
}

std::optional<Object> real_value(std::string_view raw) {
    // Python's float() takes single underscores between digits.
    std::string plain;
    const std::string_view trimmed = trim(raw);
    for (std::size_t k = 0; k < trimmed.size(); ++k) {
        if (trimmed[k] != '_') {
            plain += trimmed[k];
            continue;
        }
        // Both neighbours have to be digits, so 1_000.5 is read as 1000.5, while 1__0, _1 and 1_.5
        // are refused.
        const bool between = k > 0 && k + 1 < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[k - 1])) &&
                             std::isdigit(static_cast<unsigned char>(trimmed[k + 1]));
        if (!between) return std::nullopt;
    }
    std::string_view s = plain;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // std::from_chars takes a minus but no plus, so the sign is handled above and a second one is
    // refused here. It would also take "nan(...)", which Python's float() does not; the test for
    // '(' keeps that out.
    if (s.empty() || s.front() == '+' || s.front() == '-' || s.find('(') != std::string_view::npos) return std::nullopt;
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Python's float() rounds to infinity or zero rather than failing.
        const std::string copy(s);
        d = std::strtod(copy.c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return Object::floating(negative ? -d : d);
}

// YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z at the start; the day at least.
std::optional<Object> date_value(std::string_view s) {
    auto number = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t k = at; k < at + n; ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
            out = out * 10 + (s[k] - '0');
        }
        return true;
    };
    // Month and day start at 1 and the time at 0, so "2024-02-29T10Z" stops with count at 4 and
    // means 10:00:00.
    int parts[6] = {0, 1, 1, 0, 0, 0};
    static constexpr char kSeparators[6] = {0, '-', '-', 'T', ':', ':'};
    std::size_t at = 0, count = 0;
    if (!number(0, 4, parts[0])) return std::nullopt;
    at = 4;
    count = 1;
    // A failed try can leave part of a number in `parts`. That value is not used, because s[at] is
    // then still a separator and the test for 'Z' below refuses the text.
    while (count < 6 && at < s.size() && s[at] == kSeparators[count] && number(at + 1, 2, parts[count])) {
        at += 3;
        ++count;
    }
    if (at >= s.size() || s[at] != 'Z' || count < 3) return std::nullopt;
    const int year = parts[0], month = parts[1], day = parts[2];
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > kDays[month - 1] + (month == 2 && leap_year(year) ? 1 : 0)) return std::nullopt;
    if (parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return std::nullopt;
    // The parts are within range here, which days_from_civil relies on. 2001-01-01 gives day 11323
    // and 978307200 seconds.
    const std::int64_t days = days_from_civil(year, unsigned(month), unsigned(day));
    return Object::date(double(days * 86400 + parts[3] * 3600 + parts[4] * 60 + parts[5]));
}

// base64 as Python's binascii takes it: other characters skipped, the end
// at the first complete padding, an incomplete group refused.
std::optional<Object> data_value(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 4 * 3);
    // `quad` is the place in the group of four, `left` the bits not yet written out, `pads` the
    // pads since the last data character.
    int quad = 0, pads = 0;
    unsigned left = 0;
    for (char ch : s) {
        if (ch == '=') {
            // A pad counts from the third place on. In "TQ==", T and Q have given 0x4D and quad is
            // 2; the second pad makes 2 + 2 and ends the value, whatever follows. "TQ=" runs out
            // with quad at 2 and is refused.
            if (quad >= 2 && quad + ++pads >= 4) return Object::data(std::move(out));
            continue;
        }
        int v;
        if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
        else if (ch == '+') v = 62;
        else if (ch == '/') v = 63;
        else continue;
        pads = 0;
        switch (quad) {
            case 0: left = unsigned(v); break;
            case 1: out.push_back(std::uint8_t((left << 2) | (unsigned(v) >> 4))); left = unsigned(v) & 0x0F; break;
            case 2: out.push_back(std::uint8_t((left << 4) | (unsigned(v) >> 2))); left = unsigned(v) & 0x03; break;
            case 3: out.push_back(std::uint8_t((left << 6) | unsigned(v))); left = 0; break;
        }
        quad = (quad + 1) % 4;
    }
    if (quad != 0) return std::nullopt;
    return Object::data(std::move(out));
}

// The XML form, read as plistlib's event handlers read it: character data
// is gathered since the last start tag and taken by the end tag that closes
// a value; containers go on a stack; a key waits for its value.
class XmlReader {
public:
    // Keeps a view, so the bytes have to outlive the reader. The tag names in `open_` are views
    // into the same bytes.
    explicit XmlReader(std::string_view in) : in_(in) {}

    ReadResult read() {
        if (!parse()) return {};
        return {root_, complete_};
    }

private:
    enum class Attach { Root, Array, Dictionary };
    // An open array or dictionary. Its place in the parent is settled when it opens and kept here,
    // because the keys inside a nested dictionary pass through the same `current_key_`. `items`
    // serves arrays, `dict` dictionaries.
    struct Frame {
        bool is_dict;
        Attach attach;
        Text key;
        std::vector<Object> items;
        DictionaryBuilder dict;
    };

    // ---- plistlib's handlers ----

    // Where the next value goes; false when it has no place.
    bool place(Attach& attach, Text& key) {
        // A pending key means the value belongs to it, and taking it clears the way for the next
        // key. Without one, a value directly in a dictionary is refused, and one outside all
        // containers becomes the root.
        if (current_key_) {
            if (stack_.empty() || !stack_.back().is_dict) return false;
            attach = Attach::Dictionary;
            key = std::move(*current_key_);
            current_key_.reset();
        } else if (stack_.empty()) {
            attach = Attach::Root;
        } else {
            if (stack_.back().is_dict) return false;
            attach = Attach::Array;
        }
        return true;
    }

    bool put(Attach attach, Text key, Object value) {
        if (!value) return true;  // left out; `complete_` already says so
        switch (attach) {
            case Attach::Root: root_ = std::move(value); return true;
            case Attach::Array: stack_.back().items.push_back(std::move(value)); return true;
            case Attach::Dictionary: return stack_.back().dict.set(Object::text(std::move(key)), std::move(value));
        }
        return false;
    }

    // Three outcomes: nullopt fails the file, a null object uses up its place and is left out, and
    // a value is stored. place runs before put, so the key of a value that is left out does not
    // wait for the next one.
    bool add(std::optional<Object> value) {
        if (!value) return false;
        Attach attach;
        Text key;
        return place(attach, key) && put(attach, std::move(key), std::move(*value));
    }

    bool begin_container(bool is_dict) {
        Frame frame{is_dict, Attach::Root, {}, {}, {}};
        // place looks at the parent, so it has to run before the push.
        if (!place(frame.attach, frame.key)) return false;
        // The root is level 0; what it holds may nest kMaxNesting deep.
        if (stack_.size() > std::size_t(kMaxNesting)) return false;
        stack_.push_back(std::move(frame));
        return true;
    }

    // Tags are matched before this is called, so the top frame is the one that closes. It is
    // popped before put, since put stores into the top of the stack, which by then is the parent.
    bool end_container() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        Object value = frame.is_dict ? frame.dict.finish() : Object::array(std::move(frame.items));
        return put(frame.attach, std::move(frame.key), std::move(value));
    }

    bool start_element(std::string_view name) {
        // Text ahead of a tag, such as the line breaks between elements, is dropped here and does
        // not reach the next value.
        data_.clear();
        if (name == "dict") return begin_container(true);
        if (name == "array") return begin_container(false);
        return true;
    }

    bool end_element(std::string_view name) {
        if (name == "dict") {
            if (current_key_ && !current_key_->empty()) return false;  // a key without a value
            return end_container();
        }
        if (name == "array") return end_container();
        if (name == "key") {
            if ((current_key_ && !current_key_->empty()) || stack_.empty() || !stack_.back().is_dict) return false;
            current_key_ = take_text();
            return true;
        }
        if (name == "true") return add(Object::boolean(true));
        if (name == "false") return add(Object::boolean(false));
        if (name == "string") return add(Object::text(take_text()));
        if (name == "integer") return add(integer_value(take_data(), complete_));
        if (name == "real") return add(real_value(take_data()));
        if (name == "data") return add(data_value(take_data()));
        if (name == "date") return add(date_value(take_data()));
        // Other elements, plist among them, store nothing themselves, and values inside them go to
        // the container around.
        return true;
    }

    std::string take_data() { return std::exchange(data_, {}); }
    Text take_text() { return text_from_utf8(take_data()); }

    // ---- the XML itself ----

    bool at(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }

    static bool name_start(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (static_cast<unsigned char>(c) >= 0x80);
    }
    static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    std::string_view name() {
        const std::size_t start = pos_;
        if (pos_ >= in_.size() || !name_start(in_[pos_])) return {};
        while (pos_ < in_.size() && name_char(in_[pos_])) ++pos_;
        return in_.substr(start, pos_ - start);
    }

    void skip_space() {
        while (pos_ < in_.size() && xml_space(in_[pos_])) ++pos_;
    }

    // Character data with references resolved and line ends made "\n".
    bool text(std::string_view raw, bool references) {
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const char c = raw[k];
            // CR LF and a lone CR both become one LF, in CDATA as well. A CR written as a
            // reference goes through the branch below and stays a CR, which is how the writer
            // keeps it.
            if (c == '\r') {
                data_ += '\n';
                if (k + 1 < raw.size() && raw[k + 1] == '\n') ++k;
            } else if (c == '&' && references) {
                const std::size_t end = raw.find(';', k);
                // The longest character reference without leading zeros, 1114111 in decimal, ends
                // nine characters after the '&', so a semicolon farther away than 12 is not looked
                // at.
                if (end == std::string_view::npos || end - k > 12) return false;
                const std::string_view ref = raw.substr(k + 1, end - k - 1);
                if (ref == "lt") data_ += '<';
                else if (ref == "gt") data_ += '>';
                else if (ref == "amp") data_ += '&';
                else if (ref == "quot") data_ += '"';
                else if (ref == "apos") data_ += '\'';
                else if (ref.size() > 1 && ref[0] == '#') {
                    const bool hex = ref[1] == 'x';
                    const std::string_view digits = ref.substr(hex ? 2 : 1);
                    std::uint32_t v = 0;
                    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
                    // from_chars has to use up all the digits. Overflow shows in `r.ec`, and
                    // xml_char refuses characters, such as 0, that could not stand in the file
                    // directly either.
                    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !xml_char(v)) return false;
                    append_utf8(data_, v);
                } else {
                    return false;  // no other entity is defined here
                }
                k = end;
            } else {
                data_ += c;
            }
        }
        return true;
    }

    bool skip_required_space() {
        const std::size_t before = pos_;
        skip_space();
        return pos_ > before;
    }

    // A quoted literal; its contents, or nullopt.
    std::optional<std::string_view> literal() {
        if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return std::nullopt;
        const std::size_t close = in_.find(in_[pos_], pos_ + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view inside = in_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        return inside;
    }

    // name="value" after the required space; false when absent or malformed.
    bool pseudo_attribute(std::string_view wanted, std::string_view& value) {
        // On a different name `pos_` is put back. After the right name it is not, so a caller that
        // goes on without the attribute restores it.
        const std::size_t before = pos_;
        if (!skip_required_space() || name() != wanted) {
            pos_ = before;
            return false;
        }
        skip_space();
        if (!at("=")) return false;
        ++pos_;
        skip_space();
        const auto v = literal();
        if (!v) return false;
        value = *v;
        return true;
    }

    // <?xml version="..." encoding="..." standalone="..."?>, strictly.
    bool declaration() {
        pos_ += 5;
        std::string_view version, encoding, standalone;
        if (!pseudo_attribute("version", version)) return false;
        // The older rule for version numbers, which expat keeps.
        if (version.empty() ||
            version.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.:-") != std::string_view::npos)
            return false;
        const std::size_t before_encoding = pos_;
        if (!pseudo_attribute("encoding", encoding)) {
            pos_ = before_encoding;
            encoding = "UTF-8";
        }
        std::string enc(encoding);
        for (char& c : enc) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (enc != "UTF-8" && enc != "US-ASCII") return false;  // what the bytes were checked as
        const std::size_t before_standalone = pos_;
        if (pseudo_attribute("standalone", standalone)) {
            if (standalone != "yes" && standalone != "no") return false;
        } else {
            pos_ = before_standalone;
        }
        skip_space();
        // Attributes that are unknown, malformed or out of order leave `pos_` in front of them and
        // fail here.
        if (!at("?>")) return false;
        pos_ += 2;
        return true;
    }

    // <!DOCTYPE name [SYSTEM "..." | PUBLIC "..." "..."]>; an internal
    // subset could declare entities and is refused.
    bool doctype() {
        pos_ += 9;
        if (!skip_required_space() || name().empty()) return false;
        const std::size_t before = pos_;
        if (skip_required_space()) {
            const std::string_view kind = name();
            if (kind == "PUBLIC") {
                if (!skip_required_space()) return false;
                const auto id = literal();
                if (!id || id->find_first_not_of(" \r\nabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'()+,./:=?;!*#@$_%") !=
                               std::string_view::npos)
                    return false;
                if (!skip_required_space() || !literal()) return false;
            } else if (kind == "SYSTEM") {
                if (!skip_required_space() || !literal()) return false;
            } else if (!kind.empty()) {
                return false;
            } else {
                pos_ = before;
            }
        }
        skip_space();
        // An internal subset begins with '[' and fails at this test.
        if (!at(">")) return false;
        ++pos_;
        return true;
    }

    // <?target ...?> other than the declaration.
    bool instruction() {
        pos_ += 2;
        std::string target(name());
        if (target.empty()) return false;
        for (char& c : target) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (target == "xml") return false;  // a declaration anywhere but at the start
        const std::size_t end = in_.find("?>", pos_);
        if (end == std::string_view::npos || (end > pos_ && !xml_space(in_[pos_]))) return false;
        pos_ = end + 2;
        return true;
    }

    bool comment() {
        const std::size_t end = in_.find("--", pos_ + 4);
        if (end == std::string_view::npos || !in_.substr(end).starts_with("-->")) return false;  // "--" only to close
        pos_ = end + 3;
        return true;
    }

    // Reads the tag and its attributes, then runs the handlers. A tag that closes itself runs
    // both, start and end, so an empty string element gives an empty text just as a pair of tags
    // does.
    bool start_tag() {
        ++pos_;
        const std::string_view tag = name();
        if (tag.empty()) return false;
        std::unordered_set<std::string_view> attributes;
        for (;;) {
            const std::size_t before = pos_;
            skip_space();
            if (at("/>") || at(">")) break;
            if (pos_ == before) return false;
            const std::string_view attribute = name();
            if (attribute.empty()) return false;
            if (!attributes.insert(attribute).second) return false;  // named twice
            skip_space();
            if (!at("=")) return false;
            ++pos_;
            skip_space();
            const auto value = literal();
            if (!value || value->find('<') != std::string_view::npos) return false;
            // Its references must be sound too; the value itself is not used.
            const std::size_t data_size = data_.size();
            // text appends to `data_`, which is borrowed to check the references and then cut back
            // to its old length.
            const bool sound = text(*value, true);
            data_.resize(data_size);
            if (!sound) return false;
        }
        const bool empty = at("/>");
        pos_ += empty ? 2 : 1;
        // `open_` is empty when the tag is outermost, so this catches a second root element after
        // the first has closed.
        if (open_.empty() && seen_root_) return false;  // one root element only
        seen_root_ = true;
        // Unknown elements may nest too, but not without bound.
        if (open_.size() > std::size_t(2 * kMaxNesting + 16)) return false;
        open_.push_back(tag);
        if (!start_element(tag)) return false;
        if (!empty) return true;
        open_.pop_back();
        return end_element(tag);
    }

    bool end_tag() {
        pos_ += 2;
        const std::string_view tag = name();
        skip_space();
        // `open_` is tested for being empty before back() is called. The names have to match, so
        // elements cannot overlap; this is what lets end_container take the top frame without
        // asking its kind.
        if (!at(">") || open_.empty() || open_.back() != tag) return false;
        ++pos_;
        open_.pop_back();
        return end_element(tag);
    }

    bool parse() {
        // The byte order mark goes first, as the declaration has to stand at the very start of
        // what remains. The text is then checked whole, so the functions below need not check its
        // raw characters again.
        if (in_.starts_with("\xEF\xBB\xBF")) in_.remove_prefix(3);
        if (!valid_xml_text(in_)) return false;
        // A longer name such as xml-stylesheet is an ordinary instruction and is left to the loop.
        if (at("<?xml") && in_.size() > 5 && (xml_space(in_[5]) || in_[5] == '?') && !declaration()) return false;
        while (pos_ < in_.size()) {
            if (in_[pos_] != '<') {
                std::size_t end = in_.find('<', pos_);
                if (end == std::string_view::npos) end = in_.size();
                const std::string_view raw = in_.substr(pos_, end - pos_);
                pos_ = end;
                if (open_.empty()) {
                    if (!trim(raw).empty()) return false;  // text outside the document
                } else if (raw.find("]]>") != std::string_view::npos || !text(raw, true)) {
                    return false;
                }
            } else if (at("<!--")) {
                if (!comment()) return false;
            } else if (at("<![CDATA[")) {
                const std::size_t end = in_.find("]]>", pos_ + 9);
                if (end == std::string_view::npos || open_.empty()) return false;
                // CDATA joins the text around it, since `data_` is cleared by start tags and not
                // here. A comment in the middle of a string does not split it either.
                if (!text(in_.substr(pos_ + 9, end - pos_ - 9), false)) return false;
                pos_ = end + 3;
            } else if (at("<!DOCTYPE")) {
                if (seen_root_ || seen_doctype_ || !doctype()) return false;
                seen_doctype_ = true;
            } else if (at("<?")) {
                if (!instruction()) return false;
            } else if (at("</")) {
                if (!end_tag()) return false;
            } else if (!start_tag()) {
                return false;
            }
        }
        // Input that ends inside an element fails here, as does input with no element at all.
        return seen_root_ && open_.empty();
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool seen_root_ = false;
    bool seen_doctype_ = false;

    std::vector<Frame> stack_;
    std::optional<Text> current_key_;
    std::string data_;
    Object root_;
    bool complete_ = true;
};

// ---- binary ---------------------------------------------------------------

// The binary form: objects anywhere in the file, found through a table of
// offsets named in a 32-byte trailer; containers hold references (indices
// into that table). Shared references are expanded, within a budget, so a
// small file cannot unfold into an enormous tree.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view in) : in_(in) {}

    ReadResult read() {
        if (in_.size() < 32) return {};
        // The trailer has the two widths at 6 and 7, then the object count, the root's index and
        // the table's position at 8, 16 and 24, the layout that BinaryWriter::bytes writes.
        const std::string_view trailer = in_.substr(in_.size() - 32);
        const unsigned offset_size = static_cast<unsigned char>(trailer[6]);
        ref_size_ = static_cast<unsigned char>(trailer[7]);
        const std::uint64_t count = number(trailer.data() + 8, 8);
        const std::uint64_t top = number(trailer.data() + 16, 8);
        const std::uint64_t table = number(trailer.data() + 24, 8);
        // Dividing the space behind the table's start keeps count * offset_size from overflowing,
        // and bounds the memory taken below by the size of the file.
        if (offset_size == 0 || table > in_.size() || count > (in_.size() - table) / offset_size) return {};
        offsets_.resize(count);
        for (std::uint64_t k = 0; k < count; ++k) offsets_[k] = number(in_.data() + table + k * offset_size, offset_size);
        leaves_.resize(count);
        visiting_.assign(count, false);
        // Each call of object costs one, also for a value already read. A file of 1000 bytes may
        // make 5024 calls; a few levels of arrays that each hold the next one many times would
        // need far more and are refused.
        budget_ = 4 * std::uint64_t(in_.size()) + 1024;
        Object root = object(top, 0);
        if (failed_) return {};
        return {root, complete_};
    }

private:
    // Big-endian, of any width; beyond 64 bits it saturates, which no offset
    // or reference survives.
    static std::uint64_t number(const char* p, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Tested before the shift, which would push a top byte in use out of the value.
            // Leading zeros are no trouble: nine bytes that end in 01 and are otherwise zero give
            // 1.
            if (v >> 56) return UINT64_MAX;
            v = (v << 8) | static_cast<unsigned char>(p[k]);
        }
        return v;
    }

    // Ends the read: once `failed_` is set, object returns at once and the loops in container
    // stop.
    Object fail() {
        failed_ = true;
        return {};
    }

    // Leaves out one value and goes on; the null result makes the container skip it.
    Object incomplete() {
        complete_ = false;
        return {};
    }

    // Compares by subtraction, as at + n could wrap for numbers taken from the file.
    bool have(std::uint64_t at, std::uint64_t n) const { return at <= in_.size() && n <= in_.size() - at; }

    // The count after a marker: in its low nibble, or an integer object after it.
    bool size_of(unsigned low, std::uint64_t& at, std::uint64_t& size) const {
        if (low != 0xF) {
            size = low;
            return true;
        }
        if (!have(at, 1)) return false;
        // The low two bits give the width as a power of two: 0x11 is two bytes, so 4F 11 01 2C
        // means 300. `at` ends behind the count, where the contents begin.
        const std::uint64_t n = std::uint64_t(1) << (static_cast<unsigned char>(in_[at]) & 0x3);
        ++at;
        if (!have(at, n)) return false;
        size = number(in_.data() + at, n);
        at += n;
        return true;
    }

    // An integer of 1 << low bytes, signed from eight bytes up; what a short
    // file holds of it is taken, as plistlib takes it.
    Object integer(std::uint64_t at, unsigned low) {
        const std::uint64_t wanted = std::uint64_t(1) << low;
        // `at` is at most the size, because object has checked that the marker's byte is there.
        // With nothing left, n is 0 and so is the value.
        const std::uint64_t n = std::min<std::uint64_t>(wanted, in_.size() - at);
        const auto* b = reinterpret_cast<const unsigned char*>(in_.data() + at);
        const bool is_signed = low >= 3;
        const bool negative = is_signed && n > 0 && (b[0] & 0x80);
        // Of more than eight bytes, those before the last eight may just repeat the sign, FF for a
        // negative number and 00 otherwise; anything else is beyond 64 bits.
        const std::uint64_t high = n > 8 ? n - 8 : 0;
        for (std::uint64_t k = 0; k < high; ++k)
            if (b[k] != (negative ? 0xFF : 0x00)) return incomplete();
        std::uint64_t v = 0;
        for (std::uint64_t k = high; k < n; ++k) v = (v << 8) | b[k];
        const std::uint64_t width = n - high;
        if (negative) {
            // A signed number has fewer than eight bytes when the file ends early. FF FE is 65534,
            // and less 65536 that is -2. With width 8 the shift would be out of range, hence the
            // separate case.
            if (width < 8) return Object::integer(std::int64_t(v) - (std::int64_t(1) << (8 * width)));
            if (!(v >> 63)) return incomplete();  // below -2^63
            return Object::integer(std::int64_t(v));
        }
        if (v <= std::uint64_t(INT64_MAX)) return Object::integer(std::int64_t(v));
        // Reached when more than eight bytes were given and the lower eight are 2^63 or more.
        return Object::unsigned_integer(v);
    }

    static double real_at(const char* p, std::size_t n) {
        const std::uint64_t bits = number(p, n);
        if (n == 4) {
            const auto b32 = std::uint32_t(bits);
            float f;
            std::memcpy(&f, &b32, sizeof f);
            return f;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // A date as plistlib's calendar holds it: microseconds, years 1 to 9999.
    Object date(double since_2001) {
        const double since_1970 = since_2001 + kSince1970To2001;
        // NaN makes both comparisons false, so it needs the isfinite test.
        if (!std::isfinite(since_2001) || since_1970 < kFirstDate || since_1970 >= kEndOfLastDate) return fail();
        // The shift to 1970 must not move the value by a microsecond.
        if (std::nearbyint(since_2001 * 1e6) != std::nearbyint((since_1970 - kSince1970To2001) * 1e6)) return incomplete();
        return Object::date(since_1970);
    }

    Object object(std::uint64_t ref, int level) {
        if (failed_ || ref >= offsets_.size() || budget_ == 0) return fail();
        --budget_;
        // Leaves are decoded once. Containers are not kept in `leaves_`: they are built again for
        // each reference, which applies the depth limit at each place they appear.
        if (leaves_[ref]) return leaves_[ref];
        // The mark stands while the container is being read, so the same array in two places is
        // accepted and one inside itself is not.
        if (visiting_[ref]) return fail();  // a container that holds itself
        const std::uint64_t offset = offsets_[ref];
        if (!have(offset, 1)) return fail();
        const auto token = static_cast<unsigned char>(in_[offset]);
        const unsigned high = token & 0xF0, low = token & 0x0F;
        std::uint64_t at = offset + 1;
        Object out;
        if (token == 0x00) return incomplete();  // a null has no place in a container here
        if (token == 0x08 || token == 0x09) {
            out = Object::boolean(token == 0x09);
        } else if (token == 0x0F) {
            out = Object::data({});
        } else if (high == 0x10) {
            out = integer(at, low);
            if (!out) return out;
        } else if (token == 0x22 || token == 0x23) {
            const std::size_t n = token == 0x22 ? 4 : 8;
            if (!have(at, n)) return fail();
            out = Object::floating(real_at(in_.data() + at, n));
        } else if (token == 0x33) {
            if (!have(at, 8)) return fail();
            out = date(real_at(in_.data() + at, 8));
            if (!out) return out;
        } else if (high == 0x40 || high == 0x50 || high == 0x60) {
            std::uint64_t size = 0;
            if (!size_of(low, at, size)) return fail();
            const std::uint64_t unit = high == 0x60 ? 2 : 1;
            // The size is compared by division first, so that size * unit cannot overflow.
            if (size > in_.size() / unit || !have(at, size * unit)) return fail();
            const auto* b = reinterpret_cast<const unsigned char*>(in_.data() + at);
            if (high == 0x40) {
                out = Object::data(std::vector<std::uint8_t>(b, b + size));
            } else if (high == 0x50) {
                Text t(size, u'\0');
                for (std::uint64_t k = 0; k < size; ++k) {
                    if (b[k] >= 0x80) return fail();  // not ASCII
                    t[k] = char16_t(b[k]);
                }
                out = Object::text(std::move(t));
            } else {
                // Units kept as they are, lone surrogates too; the writer
                // refuses those, so such a file is never rewritten.
                Text t(size, u'\0');
                for (std::uint64_t k = 0; k < size; ++k) t[k] = char16_t((b[2 * k] << 8) | b[2 * k + 1]);
                out = Object::text(std::move(t));
            }
        } else if (high == 0x80) {
            return incomplete();  // a keyed archive's identifier
        } else if (high == 0xA0 || high == 0xD0) {
            return container(ref, high == 0xD0, low, at, level);
        } else {
            return fail();
        }
        leaves_[ref] = out;
        return out;
    }

    Object container(std::uint64_t ref, bool is_dict, unsigned low, std::uint64_t at, int level) {
        // The root is level 0 here as in XmlReader and in survey, so the three agree on the
        // deepest tree.
        if (level > kMaxNesting) return fail();
        std::uint64_t size = 0;
        if (!size_of(low, at, size) || ref_size_ == 0) return fail();
        const std::uint64_t lists = is_dict ? 2 : 1;
        // A dictionary has two lists of references, keys then values. With the size tested against
        // the bytes left, the reads below stay inside the input and `reserve` is bounded by the
        // file.
        if (size > (in_.size() - at) / ref_size_ / lists) return fail();
        const char* refs = in_.data() + at;
        visiting_[ref] = true;
        Object out;
        if (is_dict) {
            DictionaryBuilder dict;
            for (std::uint64_t k = 0; k < size && !failed_; ++k) {
                Object key = object(number(refs + k * ref_size_, ref_size_), level + 1);
                if (is_container(key)) return fail();  // plistlib cannot hash it
                Object value = object(number(refs + (size + k) * ref_size_, ref_size_), level + 1);
                // A null key or value can mean failure or no object form; the first ends the loop,
                // the second drops the entry and goes on.
                if (failed_) break;
                if (!key || !value) continue;
                if (!dict.set(std::move(key), std::move(value))) return fail();
            }
            out = dict.finish();
        } else {
            std::vector<Object> items;
            items.reserve(std::size_t(size));
            for (std::uint64_t k = 0; k < size && !failed_; ++k) {
                Object item = object(number(refs + k * ref_size_, ref_size_), level + 1);
                if (item) items.push_back(std::move(item));
            }
            out = Object::array(std::move(items));
        }
        visiting_[ref] = false;
        if (failed_) return {};
        return out;
    }

    std::string_view in_;
    unsigned ref_size_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<Object> leaves_;
    std::vector<bool> visiting_;
    std::uint64_t budget_ = 0;
    bool failed_ = false;
    bool complete_ = true;
};

}  // namespace

ReadResult read_property_list(std::string_view bytes) {
    // The formats are told apart as plistlib tells them.
    if (bytes.starts_with("bplist00")) return BinaryReader(bytes).read();
    std::string_view rest = bytes;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    // `bytes` goes in with its byte order mark, as XmlReader removes it itself. Leading spaces are
    // not skipped, so a file that starts with them is not recognised.
    if (rest.starts_with("<?xml") || rest.starts_with("<plist")) return XmlReader(bytes).read();
    return {};
}

}  // namespace platform::property_list
