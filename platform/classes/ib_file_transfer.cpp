#include "platform/classes/ib_file_transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_manager.h"

namespace platform {

namespace {

Object reason(int error) { return Object::text(std::strerror(error)); }

Object rename_path(const Object& from, const Object& to) {
    const std::string s = require_path_bytes(from, "renamePath:to:"), d = require_path_bytes(to, "renamePath:to:");
    if (s.empty() || d.empty()) return reason(EINVAL);
    if (renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return reason(errno);
    // A file system without the flag: a hard link cannot replace either.
    if (link(s.c_str(), d.c_str()) != 0) return reason(errno);
    if (unlink(s.c_str()) != 0) {
        const int e = errno;
        unlink(d.c_str());
        return reason(e);
    }
    return {};
}

// The copy any transfer makes (file_manager's): complete before it has the
// target's name, which it takes only if nothing has it, so a full disk or a
// taken name leaves no part behind. Mode and dates travel with the bytes.
Object copy_path(const Object& from, const Object& to) {
    const std::string s = require_path_bytes(from, "copyPath:to:"), d = require_path_bytes(to, "copyPath:to:");
    if (s.empty() || d.empty()) return reason(EINVAL);
    const int in = open(s.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return reason(errno);
    struct stat st {};
    int error = 0;
    if (fstat(in, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        const auto slash = d.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
        if (!file_manager::copy_open_file(in, st, folder, d)) error = errno;
    }
    close(in);
    return error ? reason(error) : Object();
}

// One folder (its parent must be there); a folder already there, or a link
// to one, is fine.
Object make_folder(const Object& path) {
    const std::string p = require_path_bytes(path, "makeFolder:");
    if (p.empty()) return reason(EINVAL);
    return file_manager::make_folder(p) ? Object() : reason(errno);
}

}  // namespace

void register_file_transfer_class(Runtime& rt) {
    Class& c = rt.define_class("IBFileTransfer");
    c.add(class_op("renamePath:to:", &rename_path));
    c.add(class_op("copyPath:to:", &copy_path));
    c.add(class_op("makeFolder:", &make_folder));
}

}  // namespace platform
