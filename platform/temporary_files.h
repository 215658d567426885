#pragma once
// Temporary items beside a destination: unnamed files where the file system
// has them, and otherwise names of one recognisable form that carry the
// maker's process id and start time, so that a later process can tell the
// leftovers of a killed one from the work of a live one.
//
// A temporary never holds the only copy of anything: it is a copy whose
// source still exists, an old item on its way out, or the remainder of a
// source whose complete copy is already in place. Removing a stale one
// therefore never loses data.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform::temporary_files {

// ".NAME.ib-PID-START-XXXXXX", kept within NAME_MAX however long NAME is.
std::string make_name(std::string_view name);

// True when `name` has the form above.
bool is_temporary_name(std::string_view name);

// True when `name` has the form above and the process that made it is no
// longer running. Unknowable (no /proc) counts as live.
bool is_stale(std::string_view name);

// An unnamed regular file in the folder `dir`, open for writing with the
// mode given (the umask applies); -1 with errno EOPNOTSUPP where the file
// system has no such files. `dir` may be AT_FDCWD with `folder` a path, or
// a folder descriptor with `folder` ".".
int open_unnamed(int dir, const char* folder, mode_t mode);

// Gives the unnamed file `fd` the name `name` in `dir`; never replaces
// (EEXIST when the name is taken).
bool link_unnamed(int fd, int dir, const char* name);

}  // namespace platform::temporary_files
