#pragma once
// The file manager: every file-system operation the toolbox relies on.
// Failures are answers (false, nullopt), never exceptions. Paths arrive as
// the kernel reads them; a Text converts on the way in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_path.h"

struct stat;

namespace platform::file_manager {

// True when an item of any kind exists; a final symbolic link is followed,
// so a dangling link counts as absent.
bool file_exists(const SystemPath& path);
bool file_exists(const SystemPath& path, bool& is_directory);

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct Attributes {
    FileType type;
    std::uint64_t size;
    double modification_date;             // seconds since 1970
    std::optional<double> creation_date;  // absent where the file system keeps none
};
// The item's own attributes: a final link is not followed.
std::optional<Attributes> attributes_of_item(const SystemPath& path);

// Always with intermediate directories, no attributes. False when the
// directory is not there afterwards.
bool create_directory(const SystemPath& path);
// An empty file, or an existing one emptied.
bool create_file(const SystemPath& path);

// None of these replaces an existing item: each fails when an item exists at
// the destination, when the destination's folder is missing, or when the
// source is missing. A failed call leaves nothing behind at the destination.
// Copies are complete before they have their name (an unnamed file linked
// into place, or a temporary name), so a process killed meanwhile leaves no
// partial item under it. Temporary names left by a killed process are
// removed by the next operation of another process in that folder.
bool copy_item(const SystemPath& from, const SystemPath& to);  // a folder with all it holds; links stay links
// Across file systems: a complete copy in place, then the source goes; a
// folder leaves its name in one step before its removal starts.
bool move_item(const SystemPath& from, const SystemPath& to);
bool create_symbolic_link(const SystemPath& at, const SystemPath& target);  // stores target as text, unresolved

// Removes the temporaries that killed processes left directly in `folder`
// (the first time this process asks about that folder; later calls are free).
void remove_stale_temporaries(const SystemPath& folder);

// Removes a file, a link (not its target), or a folder with all it holds.
bool remove_item(const SystemPath& path);

// Replacing forms: the old item at the destination (any kind, a folder with
// contents too) stays in place until the new one is complete, then goes.
// On failure the destination is exactly as before and the source untouched.
bool copy_item_replacing(const SystemPath& from, const SystemPath& to);
bool move_item_replacing(const SystemPath& from, const SystemPath& to);
bool create_symbolic_link_replacing(const SystemPath& at, const SystemPath& target);

// The same as copy_item: an item that appears at the destination meanwhile
// stays as it is, and nobody sees a partial copy there.
bool copy_item_into_place(const SystemPath& from, const SystemPath& to);

// The items directly inside a folder (a final link followed), in the order
// the file system yields them; hidden items (a leading ".", or named in the
// folder's ".hidden" file) left out. Absent when the folder cannot be listed.
struct DirectoryItem {
    std::string name;   // the kernel's bytes, unconverted
    bool is_directory;  // a link to a folder is one; a dangling link is not
};
std::optional<std::vector<DirectoryItem>> contents_of_directory(const SystemPath& folder);

// Replaces the file at `path` with `bytes` in one step: a temporary file in
// the same folder, flushed, then renamed over the target, whose permission
// bits it keeps. On failure the target is exactly as before.
bool write_file_atomically(const SystemPath& path, std::string_view bytes);

namespace testing {
// Runs right before copy_item_into_place puts its finished copy in place,
// so that a test can play the writer that gets there first. Empty: none.
void set_before_placing_hook(std::function<void()> hook);
}  // namespace testing

// For callers that name items in file-system bytes and have opened and
// checked their source themselves (a batch of planned copies): the open
// regular file `in`, whose fstat is `st`, copied to the new name `to` in the
// folder `folder`, in the same way as copy_item: complete before it has the
// name, with the source's mode and times, never replacing. False with errno
// set when it fails, and then nothing is left at `to`.
bool copy_open_file(int in, const struct ::stat& st, const std::string& folder, const std::string& to);
// One folder made (its parent must be there); one already there, or a link
// to one, is fine. A folder this makes holds no leftovers to look for.
// False with errno set (ENOTDIR when something else has the name).
bool make_folder(const std::string& folder);

// True when `a`, or what its links finally lead to, is the directory entry
// `b` itself (a final link at `b` is b's entry, not what it points to):
// replacing b with a would then destroy a's data. Two hard links of one file
// are two entries.
bool leads_to_entry(const SystemPath& a, const SystemPath& b);
// True when `path` is `folder` itself or lies below it (links followed).
bool is_inside(const SystemPath& path, const SystemPath& folder);

}  // namespace platform::file_manager
