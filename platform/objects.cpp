/*
 * Creates, compares and describes the values behind the Object handle. Comparing and describing
 * start at the handle, which settles null, then pass to the value's virtual method; arrays and
 * dictionaries come back to the handle for their elements, so nesting is handled by recursion. Two
 * forms are converted late: a text kept as bytes gets its UTF-16 units, and a packed array its
 * items, when a reader first needs them. Reading can therefore allocate and change what a value
 * holds inside.
 */
#include "platform/objects.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {

Object Object::text(Text t) { return Object(std::make_shared<TextValue>(std::move(t))); }
namespace {

// Allocates a shared block with room for `extra` bytes behind it, and tells
// where they start: a text kept as bytes is one allocation, not two. Its one
// pointer of state keeps the block small.
struct Room {
    std::size_t extra;
    char* start;
};
template <class T>
struct TrailingRoom {
    using value_type = T;
    Room* room;
    // allocate_shared rebinds the allocator to its own block type, so copies of any T must share
    // one Room for the start address to get back to the caller.
    explicit TrailingRoom(Room* room) : room(room) {}
    template <class U>
    TrailingRoom(const TrailingRoom<U>& other) : room(other.room) {}
    T* allocate(std::size_t n) {
        char* block = static_cast<char*>(::operator new(sizeof(T) * n + room->extra));
        room->start = block + sizeof(T) * n;
        return reinterpret_cast<T*>(block);
    }
    // Runs when the block is finally freed, long after the Room on the creator's stack has gone,
    // so it must not touch `room`.
    void deallocate(T* block, std::size_t) { ::operator delete(block); }
    template <class U>
    bool operator==(const TrailingRoom<U>& other) const { return room == other.room; }
};

}  // namespace

// The value is first built viewing the caller's bytes, then pointed at its own copy behind it in
// the block. For "abc" the block has three extra bytes, with no terminator. Lengths are kept in 32
// bits, so a longer text is decoded at once and held as units instead.
Object Object::text_from_bytes(std::string_view bytes) {
    if (bytes.size() > UINT32_MAX) return text(text_from_utf8(bytes));
    // The room is read only while the block is allocated, at once.
    Room room{bytes.size(), nullptr};
    auto value = std::allocate_shared<TextValue>(TrailingRoom<TextValue>(&room), TextValue::FromBytes{}, bytes);
    if (!bytes.empty()) std::memcpy(room.start, bytes.data(), bytes.size());
    value->bytes_ = room.start;
    return Object(std::move(value));
}
Object Object::mutable_text(Text t) { return Object(std::make_shared<MutableTextValue>(std::move(t))); }
Object Object::integer(std::int64_t n) { return Object(std::make_shared<NumberValue>(n)); }
Object Object::unsigned_integer(std::uint64_t n) { return Object(std::make_shared<NumberValue>(n)); }
Object Object::floating(double d) { return Object(std::make_shared<NumberValue>(d)); }
Object Object::boolean(bool b) { return Object(std::make_shared<NumberValue>(b)); }
Object Object::array(std::vector<Object> items) { return Object(std::make_shared<ArrayValue>(std::move(items))); }
Object Object::packed_text_array(PackedTexts texts) { return Object(std::make_shared<ArrayValue>(std::move(texts))); }

template <>
ArrayValue* Object::as<ArrayValue>() const {
    // The cast gives nullptr for a null handle as well as for another kind, so only a real array
    // is unpacked.
    auto* array = dynamic_cast<ArrayValue*>(value_.get());
    if (array) array->unpack();
    return array;
}
Object Object::data(std::vector<std::uint8_t> bytes) { return Object(std::make_shared<DataValue>(std::move(bytes))); }
Object Object::date(double s) { return Object(std::make_shared<DateValue>(s)); }

// The pointer leads into the value and lasts no longer than it does. For a text kept as bytes this
// call triggers the decoding; text_bytes() avoids it.
const Text* Object::text_value() const {
    if (!value_) return nullptr;
    switch (value_->kind()) {
        case Kind::Text: return &static_cast<const TextValue*>(value_.get())->units();
        case Kind::MutableText: return &static_cast<const MutableTextValue*>(value_.get())->text;
        default: return nullptr;
    }
}

std::optional<std::string_view> Object::text_bytes() const {
    if (!is(Kind::Text)) return std::nullopt;
    const auto* t = static_cast<const TextValue*>(value_.get());
    if (!t->held_as_bytes()) return std::nullopt;
    return t->bytes();
}

bool Object::equals(const Object& other) const {
    if (!value_ || !other.value_) return !value_ && !other.value_;
    // Identity is tried first, so a NaN number equals itself through the same value, while two
    // separate NaN values differ.
    return value_ == other.value_ || value_->equals(*other.value_);
}

Text describe(const Object& object) {
    if (!object) return u"(null)";
    if (const Text* t = object.text_value()) return *t;
    return object.get()->description();
}

namespace {

std::string address_of(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The first line gets no indent because the caller has already placed it. A nested "(\n    1\n)"
// becomes "(\n        1\n    )", so each level moves its contents four further.
Text indent_lines(const Text& s) {
    Text out;
    for (char16_t c : s) {
        out += c;
        if (c == u'\n') out += u"    ";
    }
    return out;
}

}  // namespace

void raise_unrecognized(const std::string& class_name, const void* receiver, std::string_view selector, bool to_class) {
    throw Exception(kInvalidArgumentException,
                    std::string(to_class ? "+[" : "-[") + class_name + " " + std::string(selector) +
                        "]: unrecognized selector sent to " + (to_class ? "class " : "instance ") + address_of(receiver));
}

void raise_unrecognized(const Object& receiver, std::string_view selector, bool to_class) {
    raise_unrecognized(receiver ? receiver.get()->class_name() : "nil", receiver.get(), selector, to_class);
}

const Text* require_text(const Object& object, std::string_view selector) {
    if (!object) return nullptr;
    if (const Text* t = object.text_value()) return t;
    raise_unrecognized(object, selector);
}

// The bytes stay after decoding, so text_bytes() goes on answering and the units are an addition,
// not a replacement.
const Text& TextValue::units() const {
    if (!units_) units_ = std::make_unique<const Text>(text_from_utf8(bytes()));
    return *units_;
}

bool TextValue::equals(const Value& other) const {
    if (other.kind() == Kind::Text) {
        const auto& o = static_cast<const TextValue&>(other);
        // Decoding is one-to-one, so equal bytes and equal units agree.
        if (held_as_bytes_ && o.held_as_bytes_) return bytes() == o.bytes();
        return units() == o.units();
    }
    if (other.kind() == Kind::MutableText) return units() == static_cast<const MutableTextValue&>(other).text;
    return false;
}

// Turns the comparison round with a temporary immutable text. Between two mutable texts it turns
// twice and ends in TextValue::equals, so it cannot loop.
bool MutableTextValue::equals(const Value& other) const { return other.equals(TextValue(text)); }

Text NumberValue::description() const {
    char buf[64];
    switch (type) {
        case Type::Integer:
        case Type::Boolean: {
            auto r = std::to_chars(buf, buf + sizeof buf, i);
            // to_chars writes no terminator, so the length comes from the end pointer it returns.
            return text_from_utf8({buf, std::size_t(r.ptr - buf)});
        }
        case Type::Unsigned: {
            auto r = std::to_chars(buf, buf + sizeof buf, u);
            return text_from_utf8({buf, std::size_t(r.ptr - buf)});
        }
        case Type::Floating: {
            if (std::isnan(d)) return u"nan";
            if (std::isinf(d)) return d > 0 ? u"inf" : u"-inf";
            // Shortest text that reads back as the same double.
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return text_from_utf8({buf, std::size_t(r.ptr - buf)});
        }
    }
    return u"";
}

double NumberValue::as_double() const {
    switch (type) {
        case Type::Unsigned: return double(u);
        case Type::Floating: return d;
        default: return double(i);
    }
}

// Succeeds only without loss: 3.0 gives 3, while 2.5 and an unsigned value above INT64_MAX give
// false and leave `out` untouched.
bool NumberValue::as_int64(std::int64_t& out) const {
    switch (type) {
        case Type::Integer:
        case Type::Boolean: out = i; return true;
        case Type::Unsigned:
            if (u > std::uint64_t(INT64_MAX)) return false;
            out = std::int64_t(u);
            return true;
        case Type::Floating:
            // The upper bound is exclusive because INT64_MAX has no exact double and would round
            // up to 2^63, which does not fit. NaN fails both comparisons and is refused by the
            // negation.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::floor(d) != d) return false;
            out = std::int64_t(d);
            return true;
    }
    return false;
}

bool NumberValue::equals(const Value& other) const {
    if (other.kind() != Kind::Number) return false;
    const auto& n = static_cast<const NumberValue&>(other);
    std::int64_t a, b;
    // Integers are compared before doubles to keep precision: 9007199254740993 and
    // 9007199254740992.0 differ here but would match as doubles. Type does not count, so true
    // equals 1 and 1.0.
    if (as_int64(a) && n.as_int64(b)) return a == b;
    if (type == Type::Unsigned && n.type == Type::Unsigned) return u == n.u;
    return as_double() == n.as_double();
}

void ArrayValue::unpack() {
    // This flag never changes after construction, so it can be read without locking; `packed_`
    // cannot serve here, since another thread may be resetting it.
    if (!held_packed_) return;
    // Once, even when two threads ask at once.
    std::call_once(unpacked_, [this] {
        items.reserve(packed_->size());
        for (std::size_t k = 0; k < packed_->block_count(); ++k) {
            const std::string_view block = packed_->block(k);
            // next() moves `at` past the text it returns, which is what advances the loop. A
            // released block is empty and adds nothing.
            for (std::size_t at = 0; at < block.size();) items.push_back(Object::text_from_bytes(PackedTexts::next(block, at)));
        }
        packed_.reset();
    });
}

// Describing or comparing an array reads its items: a packed one is unpacked
// then, as for any other reader. Values live in shared blocks, never const.
Text ArrayValue::description() const {
    const_cast<ArrayValue*>(this)->unpack();
    if (items.empty()) return u"(\n)";
    Text out = u"(";
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The items 1 and 2 give "(\n    1,\n    2\n)"; the comma follows every item but the last.
        out += u"\n    " + indent_lines(describe(items[k]));
        if (k + 1 < items.size()) out += u',';
    }
    return out + u"\n)";
}

bool ArrayValue::equals(const Value& other) const {
    if (other.kind() != Kind::Array) return false;
    const_cast<ArrayValue*>(this)->unpack();
    const_cast<ArrayValue&>(static_cast<const ArrayValue&>(other)).unpack();
    const auto& o = static_cast<const ArrayValue&>(other).items;
    if (o.size() != items.size()) return false;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (!items[k].equals(o[k])) return false;
    return true;
}

// Searches in insertion order using equals(), so a mutable text finds an equal immutable key. A
// missing key gives a null object, the same answer as a stored null.
Object DictionaryValue::find(const Object& key) const {
    for (const auto& [k, v] : entries)
        if (k.equals(key)) return v;
    return {};
}

void DictionaryValue::set(const Object& key, Object value) {
    for (auto& [k, v] : entries)
        if (k.equals(key)) {
            // Replacing keeps the first key object and its position; only a new key goes to the
            // end.
            v = std::move(value);
            return;
        }
    entries.emplace_back(key, std::move(value));
}

Text DictionaryValue::description() const {
    Text out = u"{";
    for (const auto& [k, v] : entries) out += u"\n    " + describe(k) + u" = " + indent_lines(describe(v)) + u";";
    return out + u"\n}";
}

bool DictionaryValue::equals(const Value& other) const {
    if (other.kind() != Kind::Dictionary) return false;
    const auto& o = static_cast<const DictionaryValue&>(other);
    if (o.entries.size() != entries.size()) return false;
    // Looks keys up instead of pairing positions, so insertion order does not affect equality.
    for (const auto& [k, v] : entries)
        if (!o.find(k).equals(v)) return false;
    return true;
}

Text DataValue::description() const {
    static const char digits[] = "0123456789abcdef";
    std::string out = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    // Up to 24 bytes are shown whole; 25 bytes show the first 16 as 32 digits, then the ellipsis.
    // The length printed is the full one.
    const std::size_t shown = bytes.size() <= 24 ? bytes.size() : 16;
    for (std::size_t k = 0; k < shown; ++k) {
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 15];
    }
    if (shown < bytes.size()) out += " ... ";
    return text_from_utf8(out + "}");
}

bool DataValue::equals(const Value& other) const {
    return other.kind() == Kind::Data && static_cast<const DataValue&>(other).bytes == bytes;
}

Text DateValue::description() const {
    // Floor, not truncation, keeps times before 1970 in the right second: -0.5 becomes -1, printed
    // as 1969-12-31 23:59:59.
    const std::time_t t = std::time_t(std::floor(seconds_since_1970));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text_from_utf8(buf);
}

bool DateValue::equals(const Value& other) const {
    // Compares the full doubles, so two dates within one second can print alike and still be
    // unequal.
    return other.kind() == Kind::Date && static_cast<const DateValue&>(other).seconds_since_1970 == seconds_since_1970;
}

}  // namespace platform
