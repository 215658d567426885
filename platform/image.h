#pragma once
// An image as scripts hold it: the file it was read from and its bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/objects.h"

namespace platform {

class ImageValue : public Value {
public:
    Kind kind() const override { return Kind::Image; }
    std::string class_name() const override { return "NSImage"; }
    Text description() const override { return u"<NSImage " + path + u">"; }

    Text path;
    std::vector<std::uint8_t> bytes;
    bool loaded = false;
};

}  // namespace platform
