#pragma once
// The object model that scripts and the toolbox exchange: a reference-counted,
// possibly null handle to one value. Values of the simple kinds live here;
// URLs, images and instances of classes live with their services.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/packed_texts.h"
#include "platform/utf8.h"

namespace platform {

enum class Kind { Text, MutableText, Number, Array, Dictionary, Data, Date, URL, Image, Native };

class Value {
public:
    virtual ~Value() = default;
    virtual Kind kind() const = 0;
    // The class scripts see this value as; selectors are looked up there.
    virtual std::string class_name() const = 0;
    // What "%@" makes of the value.
    virtual Text description() const = 0;
    virtual bool equals(const Value& other) const { return this == &other; }
};

class Object {
public:
    Object() = default;
    explicit Object(std::shared_ptr<Value> value) : value_(std::move(value)) {}

    static Object text(Text t);
    static Object text(std::string_view utf8) { return text(text_from_utf8(utf8)); }
    // A text kept as the bytes it came as (a file name, a script's string),
    // read by the rule of text_from_utf8; the UTF-16 units are made only
    // when an operation asks for them.
    static Object text_from_bytes(std::string_view bytes);
    static Object mutable_text(Text t);
    static Object integer(std::int64_t n);
    static Object unsigned_integer(std::uint64_t n);
    static Object floating(double d);
    static Object boolean(bool b);
    static Object array(std::vector<Object> items);
    // An array of texts kept as bytes, held packed until its items are
    // needed as objects (see ArrayValue).
    static Object packed_text_array(PackedTexts texts);
    static Object data(std::vector<std::uint8_t> bytes);
    static Object date(double seconds_since_1970);

    bool is_null() const { return !value_; }
    explicit operator bool() const { return bool(value_); }
    Kind kind() const { return value_->kind(); }
    bool is(Kind k) const { return value_ && value_->kind() == k; }
    Value* get() const { return value_.get(); }
    const std::shared_ptr<Value>& shared() const { return value_; }

    // The value as a T, or nullptr. An array held packed is unpacked first.
    template <class T>
    T* as() const { return dynamic_cast<T*>(value_.get()); }

    // The characters of a text or mutable text; nullptr for any other kind.
    const Text* text_value() const;
    // The bytes of a text kept as bytes; nothing for any other object.
    std::optional<std::string_view> text_bytes() const;

    bool identical(const Object& other) const { return value_ == other.value_; }
    bool equals(const Object& other) const;

private:
    std::shared_ptr<Value> value_;
};

// Text coercion: the text "%@" makes of any object ("(null)" for null).
Text describe(const Object& object);

// The platform's exceptions, by their platform names.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";

class Exception : public std::runtime_error {
public:
    Exception(std::string name, std::string reason)
        : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
};

// Raised when an object of the wrong kind is sent a selector it lacks.
[[noreturn]] void raise_unrecognized(const Object& receiver, std::string_view selector, bool to_class = false);
[[noreturn]] void raise_unrecognized(const std::string& class_name, const void* receiver, std::string_view selector,
                                     bool to_class);

// The text of `object` for a platform operation that needs one: null stays
// absent (nullptr, the way a message to nothing answers nothing); any other
// kind than text raises as the platform does.
const Text* require_text(const Object& object, std::string_view selector);

// ---- values of the simple kinds ----

// Immutable text, held as UTF-16 units or as the bytes it came as. Both
// forms answer alike: equality, description and positions are those of the
// units, which a text held as bytes decodes once, on first use.
class TextValue : public Value {
public:
    explicit TextValue(Text t) : units_(std::make_unique<const Text>(std::move(t))) {}
    // Made only by Object::text_from_bytes, which keeps the bytes in the
    // value's own allocation.
    struct FromBytes {};
    TextValue(FromBytes, std::string_view bytes)
        : bytes_(bytes.data()), byte_count_(std::uint32_t(bytes.size())), held_as_bytes_(true) {}
    Kind kind() const override { return Kind::Text; }
    std::string class_name() const override { return "NSString"; }
    Text description() const override { return units(); }
    bool equals(const Value& other) const override;
    const Text& units() const;
    bool held_as_bytes() const { return held_as_bytes_; }
    std::string_view bytes() const { return {bytes_, byte_count_}; }
    // Whether the units were made yet: lets a test tell that a path went to
    // the file system undecoded.
    bool units_made() const { return units_ != nullptr; }

private:
    friend class Object;
    // Kept small: a Path from a deep scan is one of a million.
    const char* bytes_ = nullptr;
    std::uint32_t byte_count_ = 0;
    bool held_as_bytes_ = false;
    mutable std::unique_ptr<const Text> units_;
};

class MutableTextValue : public Value {
public:
    explicit MutableTextValue(Text t) : text(std::move(t)) {}
    Kind kind() const override { return Kind::MutableText; }
    std::string class_name() const override { return "NSMutableString"; }
    Text description() const override { return text; }
    bool equals(const Value& other) const override;
    Text text;
};

class NumberValue : public Value {
public:
    enum class Type { Integer, Unsigned, Floating, Boolean };
    explicit NumberValue(std::int64_t n) : type(Type::Integer), i(n) {}
    explicit NumberValue(std::uint64_t n) : type(Type::Unsigned), u(n) {}
    explicit NumberValue(double d) : type(Type::Floating), d(d) {}
    explicit NumberValue(bool b) : type(Type::Boolean), i(b ? 1 : 0) {}
    Kind kind() const override { return Kind::Number; }
    std::string class_name() const override { return "NSNumber"; }
    Text description() const override;
    bool equals(const Value& other) const override;
    double as_double() const;
    // The value as an integer when it holds one exactly.
    bool as_int64(std::int64_t& out) const;

    const Type type;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
};

// An array may be held packed: texts kept as bytes, in blocks, with no object
// for each (a deep scan's Paths). The bridge hands those to a script as they
// are; anything that asks for the array as an ArrayValue (Object::as) gets
// `items` made from them first, once, and the array then stays unpacked.
class ArrayValue : public Value {
public:
    explicit ArrayValue(std::vector<Object> items) : items(std::move(items)) {}
    explicit ArrayValue(PackedTexts texts)
        : packed_(std::make_unique<PackedTexts>(std::move(texts))), held_packed_(true) {}
    Kind kind() const override { return Kind::Array; }
    std::string class_name() const override { return "NSArray"; }
    Text description() const override;
    bool equals(const Value& other) const override;
    std::vector<Object> items;

    // The packed texts while they are not unpacked; nullptr otherwise.
    PackedTexts* packed() { return packed_.get(); }
    void unpack();

private:
    std::unique_ptr<PackedTexts> packed_;
    const bool held_packed_ = false;
    std::once_flag unpacked_;
};

template <>
ArrayValue* Object::as<ArrayValue>() const;

class DictionaryValue : public Value {
public:
    Kind kind() const override { return Kind::Dictionary; }
    std::string class_name() const override { return "NSDictionary"; }
    Text description() const override;
    bool equals(const Value& other) const override;
    Object find(const Object& key) const;
    void set(const Object& key, Object value);
    std::vector<std::pair<Object, Object>> entries;  // in insertion order
};

class DataValue : public Value {
public:
    explicit DataValue(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    Kind kind() const override { return Kind::Data; }
    std::string class_name() const override { return "NSData"; }
    Text description() const override;
    bool equals(const Value& other) const override;
    std::vector<std::uint8_t> bytes;
};

class DateValue : public Value {
public:
    explicit DateValue(double s) : seconds_since_1970(s) {}
    Kind kind() const override { return Kind::Date; }
    std::string class_name() const override { return "NSDate"; }
    Text description() const override;  // "2024-07-04 15:30:45 +0000"
    bool equals(const Value& other) const override;
    const double seconds_since_1970;
};

}  // namespace platform
