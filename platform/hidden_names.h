#pragma once
// The names a folder's ".hidden" file hides: one name per line, empty lines
// ignored. Read only when it is a regular file (never through a link, never
// blocking on a FIFO) of at most 1 MiB; otherwise it hides nothing. The
// deep walk and the shallow listing hide the same names.
#include <string>
#include <string_view>
#include <vector>

namespace platform::hidden_names {

inline constexpr std::string_view kFileName = ".hidden";

// Sorted, for `hides`.
std::vector<std::string> read(int dir_fd);
bool hides(const std::vector<std::string>& sorted_names, std::string_view name);

}  // namespace platform::hidden_names
