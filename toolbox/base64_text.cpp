// Bookmark data as one line of base64 text, and back.
#include "platform/base64.h"
#include "toolbox/string_handling.h"

namespace toolbox {

// Absent data answers absent, but an object of another type raises. The bytes "hi" give "aGk=".
Object cNSStringHandling::hConvertNSdToNSstr(const Object& data) {
    if (!data) return {};
    const auto* d = data.as<platform::DataValue>();
    if (!d) platform::raise_unrecognized(data, "base64EncodedStringWithOptions:");
    return Object::text(platform::text_from_utf8(platform::base64::encode(d->bytes)));
}

// Text that does not decode answers absent instead of raising, so callers must check the result.
// "aGk=" gives back the bytes "hi".
Object cNSStringHandling::hConvertNSstrToNSd(const Object& text) {
    const platform::Text* t = platform::require_text(text, "initWithBase64EncodedString:options:");
    if (!t) return {};
    auto bytes = platform::base64::decode(*t);
    if (!bytes) return {};
    return Object::data(std::move(*bytes));
}

}  // namespace toolbox
