/*
 * Makes and checks sealed records that tie an absolute path to the item found there. make() reads
 * the item's identity with statx, loads or creates the key, lays out the fields and the path, and
 * appends an HMAC over all of it. examine() goes the other way: key, HMAC, fields, then a fresh
 * identity to compare with the recorded one. resolve() and status() both run it and keep different
 * halves of its answer. The byte offsets that examine() reads must match the order in which make()
 * writes.
 */
#include "platform/bookmarks.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/home.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace platform::bookmarks {

namespace {

using Key = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 32>;

constexpr std::uint8_t kMagic[4] = {'i', 'b', 'B', 'M'};
constexpr std::uint8_t kVersion = 1;
// 4 magic, 1 version, 1 type, 1 birth time flag, 1 zero, 4 + 4 device, 8 inode, 8 + 4 birth time,
// 4 path length: 40 bytes in all.
constexpr std::size_t kHeaderSize = 40;  // up to the path's bytes

// What tells one item from another that later takes its path: a reused
// inode number has a new birth time.
struct Identity {
    std::uint8_t type = 0;  // S_IFMT bits
    bool has_birth_time = false;
    std::uint32_t dev_major = 0, dev_minor = 0;
    std::uint64_t inode = 0;
    std::int64_t birth_seconds = 0;
    std::uint32_t birth_nanoseconds = 0;

    // Compares every field, so a new field counts towards staleness as soon as it is added.
    bool operator==(const Identity&) const = default;
};

bool identity_of(const std::string& path, Identity& out) {
    struct statx sx {};
    // There is no AT_SYMLINK_NOFOLLOW, so a final link is followed and the identity is that of the
    // item it names.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0)
        return false;
    // statx can succeed without supplying every field asked for; the mask tells which ones are
    // real. Type and inode are required, the birth time is optional.
    if (!(sx.stx_mask & STATX_TYPE) || !(sx.stx_mask & STATX_INO)) return false;
    out = Identity{};
    // The shift makes the type bits fit one byte: a folder's 0x4000 becomes 4, a regular file's
    // 0x8000 becomes 8.
    out.type = std::uint8_t((sx.stx_mode & S_IFMT) >> 12);
    out.dev_major = sx.stx_dev_major;
    out.dev_minor = sx.stx_dev_minor;
    out.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        out.has_birth_time = true;
        out.birth_seconds = sx.stx_btime.tv_sec;
        out.birth_nanoseconds = sx.stx_btime.tv_nsec;
    }
    return true;
}

// ---- the key ----

bool read_key(int fd, Key& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(key.size())) return false;
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early; a short key is refused, not padded.
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

bool random_bytes(Key& key) {
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += std::size_t(n);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Missing is kept apart from Unusable because load_key() may create a key only where no file
// exists.
enum class KeyState { Usable, Missing, Unusable };

// Opened without following a link and without blocking (a FIFO put there
// would otherwise hang every bookmark operation), then checked as a file.
KeyState open_key(const std::string& path, Key& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? KeyState::Missing : KeyState::Unusable;
    struct stat st {};
    // Checked on the open descriptor, not the path, so what is checked is the same file that is
    // read.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & 07777) == 0600 && st.st_size == off_t(key.size());
    const bool ok = ours && read_key(fd, key);
    ::close(fd);
    return ok ? KeyState::Usable : KeyState::Unusable;
}

std::string key_path() { return paths::to_fs(home::container_path(settings::kBookmarkKeyFile)); }

// A key file that is there but unusable is left alone: it fails rather than
// being replaced, since it is not ours to throw away.
bool load_key(Key& key, bool make_missing) {
    const std::string path = key_path();
    // The first pass may find no key and put one in place; the second reads it back through the
    // same checks as any other key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const KeyState state = open_key(path, key);
        if (state != KeyState::Missing) return state == KeyState::Usable;
        if (!make_missing) return false;

        // Made whole in a temporary file, then linked into place: never
        // replaces a key that another process put there first.
        std::string temporary = path + ".XXXXXX";
        // In the key's own folder, since link() cannot cross file systems.
        const int tfd = ::mkstemp(temporary.data());
        if (tfd < 0) return false;
        Key fresh{};
        const bool written =
            ::fchmod(tfd, 0600) == 0 && random_bytes(fresh) && write_all(tfd, fresh.data(), fresh.size()) && ::fsync(tfd) == 0;
        ::close(tfd);
        // link() fails with EEXIST when the name is taken, where rename() would replace the file.
        // Two processes starting together thus end up with the same key.
        const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
        // Saved before unlink(), which may change errno. It is looked at only when link() was
        // tried and failed.
        const int link_error = errno;
        ::unlink(temporary.c_str());
        explicit_bzero(fresh.data(), fresh.size());
        if (!written || (!linked && link_error != EEXIST)) return false;
        // Read back what is now in place, ours or the other process's.
    }
    return false;
}

Mac mac_of(const Key& key, std::span<const std::uint8_t> bytes) {
    Mac mac{};
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, key.data(), key.size());
    g_hmac_update(hmac, bytes.data(), gssize(bytes.size()));
    // Goes in as the room available and comes back as the bytes written, 32 for SHA-256.
    gsize length = mac.size();
    g_hmac_get_digest(hmac, mac.data(), &length);
    g_hmac_unref(hmac);
    return mac;
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // Differences from all bytes are gathered without an early exit, so the time taken does not
    // show where the first mismatch is. volatile keeps the compiler from shortening the loop.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

// ---- the record, little-endian ----

void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint64_t get(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    // Widened before the shift, since an int could not hold shifts of 32 bits and more.
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> make(TextView path) {
    if (path.empty() || path.front() != u'/') return std::nullopt;
    const std::string bytes = paths::to_fs(path);
    // statx would stop at a NUL and examine a different, shorter path. The size has to fit the
    // record's 4-byte length.
    if (bytes.find('\0') != std::string::npos || bytes.size() > UINT32_MAX) return std::nullopt;
    Identity id;
    if (!identity_of(bytes, id)) return std::nullopt;
    Key key{};
    // The key is loaded only after the item is known to exist, so a failed call for a missing item
    // creates no key file.
    if (!load_key(key, true)) return std::nullopt;

    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    out.push_back(id.type);
    out.push_back(id.has_birth_time ? 1 : 0);
    // Fills the header up to offset 8, where the device numbers start; examine() insists on zero
    // here.
    out.push_back(0);
    put(out, id.dev_major, 4);
    put(out, id.dev_minor, 4);
    put(out, id.inode, 8);
    put(out, std::uint64_t(id.birth_seconds), 8);
    put(out, id.birth_nanoseconds, 4);
    put(out, bytes.size(), 4);
    out.insert(out.end(), bytes.begin(), bytes.end());
    // Taken over everything written so far, header and path alike, so the HMAC itself must be
    // appended last.
    const Mac mac = mac_of(key, out);
    explicit_bzero(key.data(), key.size());
    out.insert(out.end(), mac.begin(), mac.end());
    return out;
}

namespace {

// Each early return leaves in `status` the reason that holds up to that point, so the status has
// to be set before the step that can fail. The path is returned for stale items as well.
std::optional<Resolution> examine(std::span<const std::uint8_t> data, Status& status) {
    status = Status::NotOurs;
    // At least 72 bytes: a 40-byte header and a 32-byte HMAC. Shorter data is refused without
    // touching the key.
    if (data.size() < kHeaderSize + sizeof(Mac)) return std::nullopt;
    Key key{};
    if (!load_key(key, false)) {
        status = Status::KeyUnusable;
        return std::nullopt;
    }
    const auto sealed = data.first(data.size() - sizeof(Mac));
    const Mac expected = mac_of(key, sealed);
    explicit_bzero(key.data(), key.size());
    // Nothing of the data is read before it is known to be ours.
    if (!equal_in_constant_time(expected, data.last(sizeof(Mac)))) return std::nullopt;

    const std::uint8_t* p = data.data();
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[4] != kVersion || p[6] > 1 || p[7] != 0) return std::nullopt;
    Identity recorded;
    recorded.type = p[5];
    recorded.has_birth_time = p[6] == 1;
    recorded.dev_major = std::uint32_t(get(p + 8, 4));
    recorded.dev_minor = std::uint32_t(get(p + 12, 4));
    recorded.inode = get(p + 16, 8);
    recorded.birth_seconds = std::int64_t(get(p + 24, 8));
    recorded.birth_nanoseconds = std::uint32_t(get(p + 32, 4));
    const std::uint64_t length = get(p + 36, 4);
    // The length must account for exactly the bytes between header and HMAC: a record of 76 bytes
    // has to say 4.
    if (length != sealed.size() - kHeaderSize || length == 0) return std::nullopt;
    const std::string bytes(reinterpret_cast<const char*>(p + kHeaderSize), length);
    if (bytes.front() != '/' || bytes.find('\0') != std::string::npos) return std::nullopt;

    Identity now;
    if (!identity_of(bytes, now)) {
        status = Status::Gone;
        return std::nullopt;
    }
    const bool stale = !(now == recorded);
    status = stale ? Status::Stale : Status::Resolves;
    return Resolution{paths::from_fs(bytes), stale};
}

}  // namespace

std::optional<Resolution> resolve(std::span<const std::uint8_t> data) {
    Status ignored;
    return examine(data, ignored);
}

Status status(std::span<const std::uint8_t> data) {
    Status s;
    examine(data, s);
    return s;
}

const char* status_text(Status s) {
    switch (s) {
        case Status::Resolves: return "resolves";
        case Status::Stale: return "stale";
        case Status::Gone: return "gone";
        case Status::NotOurs: return "not ours";
        case Status::KeyUnusable: return "key unusable";
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new status is left out of the switch.
    return "not ours";
}

}  // namespace platform::bookmarks
