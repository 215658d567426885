#include "platform/classes/ib_file_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "platform/hidden_names.h"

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
Object identity_of_path(const std::optional<SystemPath>& path) {
    if (!path) return {};
    struct statx st {};
    if (statx(AT_FDCWD, std::string(path->bytes()).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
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

char kind_letter(unsigned char type) {
    switch (type) {
        case DT_REG: return 'f';
        case DT_DIR: return 'd';
        case DT_LNK: return 'l';
        default: return 'o';
    }
}

// The folder's device, then one "K INODE NAME" text per entry (K: f file,
// d folder, l link, o other, h a name the folder's ".hidden" file hides),
// read from the directory alone: no item is looked at, so a listing costs
// its getdents calls. nil when the folder cannot be read.
Object list_folder(const std::optional<SystemPath>& path) {
    if (!path) return {};
    const std::string folder(path->bytes());
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    struct stat st {};
    std::vector<Object> items;
    items.push_back(Object::integer(fstat(dirfd(dir), &st) == 0 ? std::int64_t(st.st_dev) : 0));
    std::string line;
    bool has_hidden_file = false;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        if (hidden_names::kFileName == e->d_name) has_hidden_file = true;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat item {};
            if (fstatat(dirfd(dir), e->d_name, &item, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(item.st_mode) ? DT_REG : S_ISDIR(item.st_mode) ? DT_DIR : S_ISLNK(item.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        line.assign(1, kind_letter(type));
        line += ' ';
        line += std::to_string(e->d_ino);
        line += ' ';
        line += e->d_name;
        items.push_back(Object::text_from_bytes(line));
    }
    // Only a folder that holds a ".hidden" file pays for reading it.
    if (has_hidden_file) {
        const std::vector<std::string> hidden = hidden_names::read(dirfd(dir));
        for (std::size_t k = 1; k < items.size(); ++k) {
            std::string entry(*items[k].text_bytes());
            const std::size_t name_at = entry.find(' ', 2) + 1;
            if (hidden_names::hides(hidden, std::string_view(entry).substr(name_at))) {
                entry[0] = 'h';
                items[k] = Object::text_from_bytes(entry);
            }
        }
    }
    closedir(dir);
    return Object::array(std::move(items));
}

}  // namespace

void register_file_identity_class(Runtime& rt) {
    Class& c = rt.define_class("IBFileIdentity");
    c.add(class_op("identityOfPath:", &identity_of_path));
    c.add(class_op("listFolder:", &list_folder));
}

}  // namespace platform
