/*
 * Turns property-list bytes or a file into a dictionary object, and a dictionary back into bytes
 * or a file. Reading takes the whole file into memory, hands it to read_property_list and drops a
 * root that is not a dictionary. Writing passes over the tree more than once: survey decides
 * whether it can be written and whether XML can carry it, then xml_form or BinaryWriter makes the
 * bytes. The survey has to come first, because both writers follow the tree without checking depth
 * or the kinds of keys and values.
 */
#include "platform/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/file_manager.h"
#include "platform/nesting.h"
#include "platform/paths.h"
#include "platform/property_list_reader.h"

namespace platform::property_list {

namespace {

// Property lists count dates from 2001-01-01 UTC.
constexpr double kSince1970To2001 = 978307200.0;
// Far beyond any settings file; a value costs up to about 15 times its
// bytes in memory, so larger files are refused rather than read.
constexpr std::size_t kMaxFileSize = std::size_t(64) << 20;

// Appends the file to `out`. On false, `out` may hold a part of the file, so the caller drops it.
bool read_file(const std::string& path, std::string& out) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the S_ISREG test below
    // then refuses it, as it does directories and devices.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        out.append(buffer, std::size_t(n));
        // Counting the bytes read, rather than taking the size from fstat, also covers a file that
        // grows meanwhile.
        if (out.size() > kMaxFileSize) ok = false;
    }
    ::close(fd);
    return ok;
}

// ---- writing --------------------------------------------------------------

// What a dictionary needs for its file form.
struct Survey {
    bool writable = true;
    bool needs_binary = false;
};

bool is_text(const Object& o) { return o.is(Kind::Text) || o.is(Kind::MutableText); }

// Whole seconds in the years XML dates can spell.
bool xml_date(double seconds) {
    return std::floor(seconds) == seconds && seconds >= -62167219200.0 && seconds <= 253402300799.0;
}

// Walks UTF-16 units. A high surrogate followed by a low one, such as D83D DE00, is one character
// and both are stepped over; either alone makes the dictionary unwritable in both forms. A control
// character such as U+0001 leaves only the binary form.
void survey_text(const Text& t, Survey& s) {
    for (std::size_t k = 0; k < t.size(); ++k) {
        const char16_t c = t[k];
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < t.size() && t[k + 1] >= 0xDC00 && t[k + 1] <= 0xDFFF) {
            ++k;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            s.writable = false;  // bytes that are not UTF-8 have no place in a property list
        } else if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) {
            s.needs_binary = true;
        }
    }
}

// `depth` is the level of `o`: the root dictionary is level 0, and what it
// holds may nest kMaxNesting deep, as the reader allows.
void survey(const Object& o, Survey& s, int depth) {
    // The depth limit applies to containers, so a text directly inside the deepest array still
    // passes. Returning here ends the recursion, which bounds the stack for this pass and for the
    // writers that follow.
    if (!o || ((o.is(Kind::Array) || o.is(Kind::Dictionary)) && depth > kMaxNesting)) {
        s.writable = false;
        return;
    }
    switch (o.kind()) {
        case Kind::Text:
        case Kind::MutableText: survey_text(*o.text_value(), s); return;
        case Kind::Number: return;
        case Kind::Data: return;
        case Kind::Date: {
            const double d = o.as<DateValue>()->seconds_since_1970;
            if (!std::isfinite(d)) s.writable = false;
            else if (!xml_date(d)) s.needs_binary = true;
            return;
        }
        case Kind::Array:
            for (const Object& item : o.as<ArrayValue>()->items) survey(item, s, depth + 1);
            return;
        case Kind::Dictionary:
            for (const auto& [k, v] : o.as<DictionaryValue>()->entries) {
                if (!is_text(k)) s.writable = false;
                else survey_text(*k.text_value(), s);
                survey(v, s, depth + 1);
            }
            return;
        default: s.writable = false; return;
    }
}

// Three bytes become four characters of six bits each. A rest of one or two bytes is filled with
// zero bits and padded: the single byte 0x4D gives the values 19 and 16 and two pads, "TQ==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t k = 0;
    for (; k + 2 < bytes.size(); k += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[k]) << 16) | (std::uint32_t(bytes[k + 1]) << 8) | bytes[k + 2];
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    if (k < bytes.size()) {
        const bool two = k + 1 < bytes.size();
        const std::uint32_t v = (std::uint32_t(bytes[k]) << 16) | (two ? std::uint32_t(bytes[k + 1]) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// std::to_chars ignores the locale and gives the shortest digits that read back to the same
// double, so 0.1 stays "0.1" and 1.0 becomes "1"; the real element around it keeps that a floating
// number.
std::string number_text(const NumberValue& n) {
    char buf[64];
    std::to_chars_result r{};
    switch (n.type) {
        case NumberValue::Type::Integer: r = std::to_chars(buf, buf + sizeof buf, n.i); break;
        case NumberValue::Type::Unsigned: r = std::to_chars(buf, buf + sizeof buf, n.u); break;
        case NumberValue::Type::Floating:
            // real_value in the reader takes these spellings, so nan and the infinities survive a
            // round trip.
            if (std::isnan(n.d)) return "nan";
            if (std::isinf(n.d)) return n.d > 0 ? "inf" : "-inf";
            r = std::to_chars(buf, buf + sizeof buf, n.d);
            break;
        case NumberValue::Type::Boolean: return n.i ? "true" : "false";
    }
    return std::string(buf, r.ptr);
}

// UTC calendar text of whole seconds, years 0 to 9999.
std::string iso_date(double seconds) {
    const auto t = static_cast<std::int64_t>(seconds);
    std::int64_t days = t / 86400, rest = t % 86400;
    // Division truncates toward zero, so a time before 1970 needs this step: -1 gives day 0 and
    // rest -1, corrected to day -1 and 86399, which prints as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970 to a civil date (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. For 978307200, days is 11323 and z 730791, so era is 5, doe 306, yoe 0 and doy 306; mp
    // 10 is then January, day 1, and the year is 2000 + 1.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year, (long long)month,
                  (long long)day, (long long)(rest / 3600), (long long)(rest / 60 % 60), (long long)(rest % 60));
    return buf;
}

// Escapes for element content, where quotes may stand as they are. '>' is escaped as well because
// "]]>" is not allowed in character data, and the reader refuses it.
void xml_text(const Text& t, std::string& out) {
    for (char c : utf8_from_text(t)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;  // a raw CR would be read as a line feed
            default: out += c;
        }
    }
}

// Appends one value with its line end; containers recurse with one more tab. Keys are used as
// texts unchecked, which holds because survey refused dictionaries with other keys.
void xml_value(const Object& o, std::string& out, int indent) {
    const std::string tabs(std::size_t(indent), '\t');
    out += tabs;
    switch (o.kind()) {
        case Kind::Text:
        case Kind::MutableText:
            out += "<string>";
            xml_text(*o.text_value(), out);
            out += "</string>\n";
            return;
        case Kind::Number: {
            const auto& n = *o.as<NumberValue>();
            if (n.type == NumberValue::Type::Boolean) out += n.i ? "<true/>\n" : "<false/>\n";
            else if (n.type == NumberValue::Type::Floating) out += "<real>" + number_text(n) + "</real>\n";
            else out += "<integer>" + number_text(n) + "</integer>\n";
            return;
        }
        case Kind::Data: out += "<data>" + base64(o.as<DataValue>()->bytes) + "</data>\n"; return;
        case Kind::Date: out += "<date>" + iso_date(o.as<DateValue>()->seconds_since_1970) + "</date>\n"; return;
        case Kind::Array: {
            const auto& items = o.as<ArrayValue>()->items;
            if (items.empty()) {
                out += "<array/>\n";
                return;
            }
            out += "<array>\n";
            for (const Object& item : items) xml_value(item, out, indent + 1);
            out += tabs + "</array>\n";
            return;
        }
        case Kind::Dictionary: {
            const auto& entries = o.as<DictionaryValue>()->entries;
            if (entries.empty()) {
                out += "<dict/>\n";
                return;
            }
            out += "<dict>\n";
            for (const auto& [k, v] : entries) {
                out += tabs + "\t<key>";
                xml_text(*k.text_value(), out);
                out += "</key>\n";
                xml_value(v, out, indent + 1);
            }
            out += tabs + "</dict>\n";
            return;
        }
        default: return;  // refused by the survey
    }
}

std::string xml_form(const Object& dictionary) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    xml_value(dictionary, out, 0);
    out += "</plist>\n";
    return out;
}

// The binary form: objects, each written once, then their offsets and a
// trailer that says where everything is.
class BinaryWriter {
public:
    // The objects are counted first because containers embed their references: the width has to be
    // fixed before the first one is encoded. With 300 objects, each reference takes two bytes.
    // Sizing `objects_` up front also lets encode fill the slots by index in any order.
    explicit BinaryWriter(const Object& root) {
        const std::size_t count = count_objects(root);
        ref_size_ = count < 0x100 ? 1 : count < 0x10000 ? 2 : 4;
        objects_.resize(count);
        encode(root);
    }

    // Offsets are absolute from the start of the file, so object 0 is at 8, right behind the
    // header.
    std::string bytes() const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const std::string& o : objects_) {
            offsets.push_back(out.size());
            out += o;
        }
        const std::uint64_t table = out.size();
        // The offsets all lie below the table's own position, so the width that holds it holds
        // them: a table at 300 needs two bytes per offset.
        const int offset_size = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x100000000ull ? 4 : 8;
        for (std::uint64_t off : offsets) put(out, off, offset_size);
        // The trailer is 32 bytes: six zeros, the two widths, then three eight-byte numbers for
        // the object count, the root's index and the table's position. The root is 0 because
        // encode takes its own index before it visits the children.
        out.append(6, '\0');
        out += char(offset_size);
        out += char(ref_size_);
        put(out, objects_.size(), 8);
        put(out, 0, 8);
        put(out, table, 8);
        return out;
    }

private:
    // Writes the lowest `n` bytes of `v`, high byte first: 0x1234 in two bytes is 12 34.
    static void put(std::string& out, std::uint64_t v, int n) {
        for (int k = n - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
    }

    // Has to agree with the indices encode hands out: one for a value, and in a dictionary one
    // more for each key. Otherwise slots stay unfilled or encode runs past the end of `objects_`.
    // A value met twice in the tree counts twice.
    static std::size_t count_objects(const Object& o) {
        switch (o.kind()) {
            case Kind::Array: {
                std::size_t n = 1;
                for (const Object& item : o.as<ArrayValue>()->items) n += count_objects(item);
                return n;
            }
            case Kind::Dictionary: {
                std::size_t n = 1;
                for (const auto& [k, v] : o.as<DictionaryValue>()->entries) n += 1 + count_objects(v);
                return n;
            }
            default: return 1;
        }
    }

    // The forms of one, two and four bytes are unsigned, so 200 fits in one byte and 300 becomes
    // 11 01 2C, while a negative number goes to the eight-byte form.
    static void put_int(std::string& out, std::int64_t v) {
        if (v >= 0 && v < 0x100) {
            out += char(0x10);
            put(out, std::uint64_t(v), 1);
        } else if (v >= 0 && v < 0x10000) {
            out += char(0x11);
            put(out, std::uint64_t(v), 2);
        } else if (v >= 0 && v < 0x100000000ll) {
            out += char(0x12);
            put(out, std::uint64_t(v), 4);
        } else {
            out += char(0x13);  // eight bytes are signed
            put(out, std::uint64_t(v), 8);
        }
    }

    // Counts up to 14 sit in the low nibble. The nibble F says that an integer object with the
    // count follows, so a data value of 20 bytes starts 4F 10 14.
    static void put_marker(std::string& out, int type, std::size_t count) {
        if (count < 15) {
            out += char((type << 4) | int(count));
        } else {
            out += char((type << 4) | 0xF);
            put_int(out, std::int64_t(count));
        }
    }

    static void put_double(std::string& out, int marker, double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        out += char(marker);
        put(out, bits, 8);
    }

    // In the wide form the count is in UTF-16 units, so a surrogate pair counts two. The single
    // character U+00E9 is 61 00 E9.
    static std::string text_object(const Text& t) {
        std::string out;
        bool ascii = true;
        for (char16_t c : t) ascii = ascii && c < 0x80;
        if (ascii) {
            put_marker(out, 0x5, t.size());
            for (char16_t c : t) out += char(c);
        } else {
            put_marker(out, 0x6, t.size());
            for (char16_t c : t) put(out, c, 2);
        }
        return out;
    }

    // Encodes a value and what it holds, and returns its index. The index is taken before the
    // children are visited, so with {a: 1, b: 2} the root is 0, a is 1, its value 2, b 3 and its
    // value 4, and the root's own bytes are D2 01 03 02 04.
    std::size_t encode(const Object& o) {
        const std::size_t index = next_++;
        std::string out;
        switch (o.kind()) {
            case Kind::Text:
            case Kind::MutableText: out = text_object(*o.text_value()); break;
            case Kind::Number: {
                const auto& n = *o.as<NumberValue>();
                switch (n.type) {
                    case NumberValue::Type::Boolean: out += char(n.i ? 0x09 : 0x08); break;
                    case NumberValue::Type::Floating: put_double(out, 0x23, n.d); break;
                    case NumberValue::Type::Integer: put_int(out, n.i); break;
                    case NumberValue::Type::Unsigned:
                        if (n.u <= std::uint64_t(INT64_MAX)) {
                            put_int(out, std::int64_t(n.u));
                        } else {
                            out += char(0x14);  // sixteen bytes: beyond the signed range
                            // A zero upper half keeps the sixteen-byte number positive; the reader
                            // checks that half and takes the lower one.
                            put(out, 0, 8);
                            put(out, n.u, 8);
                        }
                        break;
                }
                break;
            }
            case Kind::Date: put_double(out, 0x33, o.as<DateValue>()->seconds_since_1970 - kSince1970To2001); break;
            case Kind::Data: {
                const auto& bytes = o.as<DataValue>()->bytes;
                put_marker(out, 0x4, bytes.size());
                out.append(bytes.begin(), bytes.end());
                break;
            }
            case Kind::Array: {
                const auto& items = o.as<ArrayValue>()->items;
                std::vector<std::size_t> refs;
                for (const Object& item : items) refs.push_back(encode(item));
                put_marker(out, 0xA, refs.size());
                for (std::size_t r : refs) put(out, r, ref_size_);
                break;
            }
            case Kind::Dictionary: {
                const auto& entries = o.as<DictionaryValue>()->entries;
                std::vector<std::size_t> keys, values;
                for (const auto& [k, v] : entries) {
                    const std::size_t key_index = next_++;
                    objects_[key_index] = text_object(*k.text_value());
                    keys.push_back(key_index);
                    values.push_back(encode(v));
                }
                // The key references come first, then the value references in the same order; the
                // reader finds the value of key k at position size + k.
                put_marker(out, 0xD, entries.size());
                for (std::size_t r : keys) put(out, r, ref_size_);
                for (std::size_t r : values) put(out, r, ref_size_);
                break;
            }
            default: break;  // refused by the survey
        }
        objects_[index] = std::move(out);
        return index;
    }

    int ref_size_ = 1;
    std::size_t next_ = 0;
    std::vector<std::string> objects_;
};

}  // namespace

// `complete` is set before the root is tested, so it carries the reader's verdict even when the
// result is null.
Object dictionary_from_data(std::string_view bytes, bool* complete) {
    ReadResult r = read_property_list(bytes);
    if (complete) *complete = r.complete;
    if (!r.root.is(Kind::Dictionary)) return {};
    return r.root;
}

Object read_dictionary(TextView path, bool* complete) {
    // Set ahead of the read, so a file that cannot be read leaves it true with a null result.
    if (complete) *complete = true;
    std::string bytes;
    if (!read_file(paths::to_fs(path), bytes)) return {};
    return dictionary_from_data(bytes, complete);
}

std::optional<std::string> data_for_dictionary(const Object& dictionary) {
    if (!dictionary.is(Kind::Dictionary)) return std::nullopt;
    Survey s;
    survey(dictionary, s, 0);
    if (!s.writable) return std::nullopt;
    if (s.needs_binary) return BinaryWriter(dictionary).bytes();
    return xml_form(dictionary);
}

bool write_dictionary(TextView path, const Object& dictionary) {
    const auto data = data_for_dictionary(dictionary);
    return data && file_manager::write_file_atomically(path, *data);
}

}  // namespace platform::property_list
