/*
 * Gives scripts a path's kind, identity and times through one statx call, so that all the values
 * describe the same moment.
 */
#include "platform/file_identity_class.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/paths.h"

namespace platform {

namespace {

const char* kind_word(mode_t mode) {
    if (S_ISREG(mode)) return "file";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "link";
    return "other";
}

// { kind, device, inode, size, modified, born } or nil when nothing is
// there. Seconds since 1970; born is 0 where the file system keeps none.
Object identity_of_path(const Object& path) {
    const Text* p = require_text(path, "identityOfPath:");
    if (!p) return {};
    struct statx st {};
    // A link is described itself, not its target. Any failure gives nil, a folder that may not be
    // searched as much as a missing item.
    if (statx(AT_FDCWD, paths::to_fs(*p).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return {};
    const double born = (st.stx_mask & STATX_BTIME) ? double(st.stx_btime.tv_sec) : 0.0;
    return Object::array({
        Object::text(kind_word(st.stx_mode)),
        Object::integer(std::int64_t(makedev(st.stx_dev_major, st.stx_dev_minor))),
        Object::integer(std::int64_t(st.stx_ino)),
        Object::integer(std::int64_t(st.stx_size)),
        Object::floating(double(st.stx_mtime.tv_sec)),
        Object::floating(born),
    });
}

}  // namespace

void register_file_identity_class(Runtime& rt) {
    Class& c = rt.define_class("IBFileIdentity");
    c.add(class_op("identityOfPath:", &identity_of_path));
}

}  // namespace platform
