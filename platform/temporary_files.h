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

#include <cstddef>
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

// A new file beside `path`, written unnamed (or under a name of the form
// above where the file system has no unnamed files) and given its name only
// once it is whole and on disk: a crash or a power cut never leaves part of
// it under that name. Destroyed before commit(), it leaves nothing behind.
// Several may be written at once, on any threads.
class NewFile {
public:
    explicit NewFile(const std::string& path);  // the folder must exist
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The errno of the first failure; 0 while there was none.
    int error() const { return error_; }
    bool write_all(const void* data, std::size_t size);
    // Starts the data written so far on its way to the disk, without
    // waiting: commit() then has less to wait for.
    void flush_behind();
    // Empty again, to be written from the start.
    bool restart();
    // A path that opens the file itself, for a library that works on paths.
    std::string reopen_path() const;

    enum class Place {
        New,        // fails with EEXIST when the name is taken
        Replacing,  // whatever is there goes in the same step; a file's permission bits stay
    };
    bool commit(Place place);

private:
    bool fail(int error);

    int dir_fd_ = -1;
    int fd_ = -1;
    int error_ = 0;
    std::string name_;       // in the folder
    std::string temporary_;  // the name it has meanwhile, if any
};

namespace testing {
// NewFile as on a file system without unnamed files: a temporary name from
// the start.
void set_named_only(bool named_only);
}  // namespace testing

}  // namespace platform::temporary_files
