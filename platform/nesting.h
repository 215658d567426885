#pragma once

namespace platform {

// How deep arrays and dictionaries may nest in any value that crosses the
// script boundary or a property-list file. One figure for every reader and
// writer, so whatever one of them accepts the others can take back.
inline constexpr int kMaxNesting = 512;

}  // namespace platform
