#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding), on one line.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/utf8.h"

namespace platform::base64 {

std::string encode(std::span<const std::uint8_t> bytes);

// Every character outside the alphabet and "=" is skipped first. What
// remains must be whole groups of four, with "=" only as the padding of the
// last group; otherwise there is no data. Empty text gives empty data.
std::optional<std::vector<std::uint8_t>> decode(TextView text);

}  // namespace platform::base64
