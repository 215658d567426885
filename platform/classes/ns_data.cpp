// NSData: bytes, from a script's string or a whole file.
#include <fstream>
#include <iterator>

#include "platform/classes/platform_classes.h"
#include "platform/paths.h"

namespace platform::classes {

namespace {

// Makes immutable-looking byte objects from a string or from a whole file, and answers their
// length and equality. The two makers treat bad input differently: a wrong length raises, while a
// file that cannot be opened gives nil.
struct NSDataClass {
    static Object dataWithBytesLength(const Text& text, std::int32_t n) {
        // Lua strings arrive as text whose escaped bytes give back the originals.
        const std::string bytes = utf8_from_text(text);
        // The length counts bytes after the conversion, not characters. For a string of 5 bytes, 0
        // gives empty data, 5 takes them all, and 6 or -1 raises. Without this check the iterator
        // below could run past the end.
        if (n < 0 || std::size_t(n) > bytes.size())
            throw Exception(kRangeException, "dataWithBytes:length: length " + std::to_string(n) + " beyond the " +
                                                 std::to_string(bytes.size()) + " bytes given");
        return Object::data(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n));
    }
    static Object dataWithContentsOfFile(const std::optional<Text>& path) {
        if (!path) return {};
        // Binary mode keeps the bytes as they are in the file, with no translation of line ends.
        // An empty file gives empty data, which is not the nil of a missing one.
        std::ifstream in(paths::to_fs(*path), std::ios::binary);
        if (!in) return {};
        std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        return in.bad() ? Object() : Object::data(std::move(bytes));
    }
    static std::int64_t length(DataValue& self) { return std::int64_t(self.bytes.size()); }
    static bool isEqualToData(const Object& self, const Object& other) {
        // nil goes on to the comparison, but an object of another kind raises instead of counting
        // as unequal.
        if (other && !other.is(Kind::Data)) raise_unrecognized(other, "length");
        return self.equals(other);
    }
};

}  // namespace

void register_ns_data(Runtime& rt) {
    Class& c = rt.define_class("NSData");
    c.add(class_op("dataWithBytes:length:", &NSDataClass::dataWithBytesLength));
    c.add(class_op("dataWithContentsOfFile:", &NSDataClass::dataWithContentsOfFile));
    c.add(instance_op("length", &NSDataClass::length));
    c.add(instance_op("isEqualToData:", &NSDataClass::isEqualToData));
}

}  // namespace platform::classes
