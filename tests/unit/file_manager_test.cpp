/*
 * Runs the file manager's operations on real items in /tmp and /dev/shm and checks what is left on
 * disk. Most tests build a known tree with the make_ helpers, take a Tree snapshot, run an
 * operation and compare a second snapshot: a success must reproduce kinds, modes, times and
 * contents, and a refusal must change nothing. The fixture hands out the working folders and
 * records what it must undo afterwards. The cases named "across" need /tmp and /dev/shm to be
 * different file systems, where a rename cannot do the move and the data has to be copied.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/temporary_files.h"
#include "tests/unit/test_files.h"

namespace fm = platform::file_manager;
using platform::Text;

namespace {

using test_files::names_in;
using test_files::slurp;
using test_files::spit;

// Takes raw bytes, so a test can name items whose names are not valid UTF-8.
Text T(const std::string& bytes) { return platform::paths::from_fs(bytes); }

// Sets the times of a link itself and not of its target, which make_tree needs to give "link" and
// "a.txt" different times. A failed ASSERT in a helper like this ends the helper but not the test
// that called it.
void set_times(const std::string& path, time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The seed is fixed by the caller, so the same call gives the same bytes on every run and a
// failure can be repeated.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = char(gen());
    return out;
}

// Uses lstat, so a dangling link counts as present.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every item below `path` by relative name: kind, mode, modification time,
// content or link text.
using Tree = std::map<std::string, std::string>;

// Adds the item at path under the key rel and then goes down into folders. The top item has the
// key "", and an item in its folder "sub" has a key such as "/sub/b.bin", so trees at different
// places can be compared. A path that does not exist adds nothing, so its snapshot equals an empty
// Tree.
void snap(const std::string& path, const std::string& rel, Tree& out) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    char head[96];
    // For a.txt of make_tree this gives "0640 1500000000.123456789 ". The mask 07777 keeps the
    // setuid, setgid and sticky bits as well as the permissions. The access time is left out,
    // because taking a snapshot reads the files and can change it.
    std::snprintf(head, sizeof head, "%04o %lld.%09ld ", unsigned(st.st_mode & 07777), (long long)st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec);
    std::string& d = out[rel];
    if (S_ISREG(st.st_mode)) {
        // Large contents by size and hash, so that a failure stays readable.
        const std::string data = slurp(path);
        // Up to 64 bytes are shown as they are; the 300000 bytes of b.bin become their size and a
        // hash.
        d = std::string("file ") + head +
            (data.size() <= 64 ? data : std::to_string(data.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(data)));
    } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink does not end the text with a zero byte, so the string is built from the length
        // it returned.
        d = std::string("link ") + head + "-> " + std::string(target, std::size_t(n));
    } else if (S_ISFIFO(st.st_mode)) {
        // A fifo is described without being opened, because opening it for reading would wait for
        // a writer.
        d = std::string("fifo ") + head;
    } else if (S_ISDIR(st.st_mode)) {
        d = std::string("dir ") + head;
        for (const auto& name : names_in(path)) snap(path + "/" + name, rel + "/" + name, out);
    } else {
        // Sockets end here: their presence is compared, but not their mode or times.
        d = "other";
    }
}

Tree snapshot(const std::string& path) {
    Tree out;
    snap(path, "", out);
    return out;
}

// What a folder holds, leaving out the folder's own times: creating and
// removing a temporary item in it changes those.
Tree contents(const std::string& dir) {
    // Only the top folder's own entry is dropped. Folders below it keep their times in the result,
    // so an item made and removed again in one of them still shows as a difference.
    Tree out = snapshot(dir);
    out.erase("");
    return out;
}

// One of each kind, nested, with a name that is not UTF-8 and odd modes.
void make_tree(const std::string& dir) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    spit(dir + "/a.txt", "alpha", 0640);
    // The nanoseconds are not zero, so a copy that keeps whole seconds alone is noticed.
    set_times(dir + "/a.txt", 1500000000, 123456789);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0750), 0);
    spit(dir + "/sub/b.bin", random_bytes(300000, 1), 0600);
    ASSERT_EQ(::mkdir((dir + "/sub/deeper").c_str(), 0755), 0);
    spit(dir + "/sub/deeper/empty-file", "");
    ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("a.txt", (dir + "/link").c_str()), 0);
    set_times(dir + "/link", 1300000000, 7);
    ASSERT_EQ(::symlink("../missing/nowhere", (dir + "/sub/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0640), 0);
    spit(dir + "/\xff\xfe.jpg", "bytes");
    // Comes after everything in "sub" has been made, because adding an entry to a folder sets the
    // folder's modification time to the present.
    set_times(dir + "/sub", 1400000000, 5);
}

// A folder whose copy fails part-way: sockets cannot be copied.
void make_uncopyable_tree(const std::string& dir) {
    // The socket is put in "sub", below the top of a full tree, so a copy can have made other
    // items by the time it meets the socket.
    make_tree(dir);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/sub/socket";
    // sun_path is a short fixed array; the strict comparison leaves room for the closing zero byte
    // that memcpy copies along.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket's entry in the folder, and the entry stays after the descriptor is
    // closed, so nothing has to keep listening.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
}

// The folder is not empty on purpose: a plain rename cannot put another folder over it, so a
// replacing operation has to get the old contents out of the way.
void make_old_folder(const std::string& dir) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    spit(dir + "/keep.txt", "old contents");
    ASSERT_EQ(::mkdir((dir + "/inner").c_str(), 0755), 0);
    spit(dir + "/inner/deep.txt", "old deep");
}

// Even root cannot unlink an immutable item, or anything in an immutable folder.
bool set_immutable(const std::string& path, bool on) {
    // O_NONBLOCK keeps the open from waiting if the item is a fifo. With O_NOFOLLOW a link fails
    // to open, so the flag is never set on a link's target by mistake.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The present flags are read first and one bit is changed, so the item's other attributes
    // survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// made_ holds the folders to delete at the end and immutable_ the paths whose flag has to be taken
// off first. A test that needs another top folder should get it from fresh, or it will not be
// deleted.
class FileManager : public ::testing::Test {
protected:
    void SetUp() override { root_ = fresh("/tmp"); }
    void TearDown() override {
        // Has to come before rm, which cannot delete an immutable item or anything in an immutable
        // folder.
        for (const auto& path : immutable_) set_immutable(path, false);
        // rm copes with trees deeper than PATH_MAX, should a test leave one.
        for (const auto& dir : made_) [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string fresh(const std::string& base) {
        std::string pattern = base + "/ib-fm-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so afterwards pattern is the name
        // of the new folder.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        made_.push_back(pattern);
        return pattern;
    }
    // A folder on another file system than root_.
    const std::string& shm() {
        // The folder is made at the first call, so tests that stay on one file system leave
        // /dev/shm alone. Later calls return the same folder.
        if (shm_.empty()) shm_ = fresh("/dev/shm");
        return shm_;
    }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    // Hands the path back so that a call can stand inside a larger expression. It uses EXPECT
    // because ASSERT does not compile in a function that returns a value.
    std::string folder(const std::string& path) const {
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }

    // False where the flag cannot be set (no CAP_LINUX_IMMUTABLE): the test is skipped then.
    bool make_immutable(const std::string& path) {
        // The path is recorded only once the flag is really set.
        if (!set_immutable(path, true)) return false;
        immutable_.push_back(path);
        return true;
    }

    std::string root_, shm_;
    std::vector<std::string> made_, immutable_;
};

}  // namespace

TEST_F(FileManager, ExistenceFollowsLinksAttributesDoNot) {
    spit(at("file"), "12345");
    set_times(at("file"), 1600000000, 250000000);
    folder(at("dir"));
    ASSERT_EQ(::symlink("file", at("link").c_str()), 0);
    ASSERT_EQ(::symlink("dir", at("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        bool exists, is_directory;
        std::optional<fm::FileType> type;
    };
    // file_exists answers for what a link leads to, while the attributes describe the link itself.
    // So "dirlink" is a directory in the first answer and a symbolic link in the second, and
    // "dangling" does not exist yet has a type.
    const Case cases[] = {
        {"file", true, false, fm::FileType::Regular},
        {"dir", true, true, fm::FileType::Directory},
        {"link", true, false, fm::FileType::SymbolicLink},
        {"dirlink", true, true, fm::FileType::SymbolicLink},
        {"dirlink/", true, true, fm::FileType::SymbolicLink},  // a trailing "/" still names the link
        {"dangling", false, false, fm::FileType::SymbolicLink},
        {"fifo", true, false, fm::FileType::Other},
        {"missing", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so the check below fails if file_exists
        // leaves the variable unwritten, also for items that are missing.
        bool is_directory = !c.is_directory;
        EXPECT_EQ(fm::file_exists(T(at(c.name)), is_directory), c.exists);
        EXPECT_EQ(is_directory, c.is_directory);
        EXPECT_EQ(fm::file_exists(T(at(c.name))), c.exists);
        const auto attributes = fm::attributes_of_item(T(at(c.name)));
        // Also guards the use of *c.type below: when attributes are present, the expected type is
        // too.
        ASSERT_EQ(attributes.has_value(), c.type.has_value());
        if (attributes) {
            EXPECT_EQ(attributes->type, *c.type);
        }
    }

    const auto file = fm::attributes_of_item(T(at("file")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 5u);
    // 250000000 nanoseconds are a quarter of a second, which a double holds exactly at this size,
    // so an exact comparison works.
    EXPECT_EQ(file->modification_date, 1600000000.25);
    EXPECT_TRUE(file->creation_date.has_value());  // ext4 keeps a birth time
    EXPECT_EQ(fm::attributes_of_item(T(at("link")))->size, 4u);  // the link's own size: "file"
}

TEST_F(FileManager, CreateDirectoryMakesIntermediatesAndAcceptsExisting) {
    spit(at("plain"), "x");
    folder(at("exists"));
    ASSERT_EQ(::symlink("exists", at("dirlink").c_str()), 0);
    struct Case {
        std::string path;
        bool ok;
    };
    // The rows run in order and build on each other. "dirlink/new" is made through the link and so
    // lands in "exists". "plain" and "plain/x/y" fail because a file is in the way, and a name of
    // NAME_MAX + 1 bytes is one too long for the file system.
    const Case cases[] = {
        {at("a/b/c/d"), true},
        {at("a/b"), true},  // made just above
        {at("exists"), true},
        {at("exists/"), true},
        {at("dirlink"), true},
        {at("dirlink/new"), true},
        {at("plain"), false},
        {at("plain/x/y"), false},
        {at(std::string(NAME_MAX + 1, 'n')), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fm::create_directory(T(c.path)), c.ok);
    }
    struct stat st;
    ASSERT_EQ(::stat(at("a/b/c/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The refused calls on "plain" and below it must not have replaced or emptied the file.
    EXPECT_EQ(slurp(at("plain")), "x");
}

TEST_F(FileManager, CreateFileMakesOrEmpties) {
    spit(at("full"), "content", 0640);
    folder(at("dir"));
    EXPECT_TRUE(fm::create_file(T(at("new"))));
    EXPECT_EQ(slurp(at("new")), "");
    // An existing file is emptied and counts as a success.
    EXPECT_TRUE(fm::create_file(T(at("full"))));
    EXPECT_EQ(slurp(at("full")), "");

    // The four failures are a missing folder, a file used as a folder, an existing folder at the
    // path itself, and a name that is too long.
    for (const std::string& bad : {at("missing/x"), at("full/x"), at("dir"), at(std::string(NAME_MAX + 1, 'n'))}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fm::create_file(T(bad)));
    }
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"dir", "full", "new"}));
}

TEST_F(FileManager, CopyFileKeepsDataModeAndTimes) {
    struct Case {
        std::size_t size;
        bool across;  // to another file system
    };
    // 3 * 1024 * 1024 + 17 is 3145745 bytes, which is no multiple of a usual buffer size, so the
    // copy has to handle a short last piece. The empty file covers a copy with no data at all.
    const Case cases[] = {{0, false}, {3 * 1024 * 1024 + 17, false}, {0, true}, {3 * 1024 * 1024 + 17, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.across ? " across" : " same"));
        const std::string src = at("source" + std::to_string(n));
        // n goes up here, after src has used it, so source0 and copy0 belong together and the data
        // of that pair has the seed 1.
        const std::string dst = (c.across ? shm() : root_) + "/copy" + std::to_string(n++);
        const std::string data = random_bytes(c.size, unsigned(n));
        // 04751 includes the setuid bit, which Linux clears when an unprivileged process writes to
        // a file. A copy that sets the mode before writing the data would lose it.
        spit(src, data, 04751);
        set_times(src, 1234567890, 987654321);

        ASSERT_TRUE(fm::copy_item(T(src), T(dst)));
        struct stat st;
        ASSERT_EQ(::lstat(dst.c_str(), &st), 0);  // before reading, which moves the access time
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 04751u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
        EXPECT_EQ(st.st_atim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_atim.tv_nsec, 987654321);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of random bytes.
        EXPECT_TRUE(slurp(dst) == data);
    }
}

// The second destination is on the other file system, where the same kinds, modes, times and names
// have to come out.
TEST_F(FileManager, CopyFolderKeepsEveryKindAndName) {
    make_tree(at("tree"));
    const Tree original = snapshot(at("tree"));
    for (const std::string& dst : {at("copy"), shm() + "/copy"}) {
        SCOPED_TRACE(dst);
        ASSERT_TRUE(fm::copy_item(T(at("tree")), T(dst)));
        EXPECT_EQ(snapshot(dst), original);
    }
    // The source must not change either, including the modification times of its folders.
    EXPECT_EQ(snapshot(at("tree")), original);
}

TEST_F(FileManager, PlainFormsNeverReplace) {
    spit(at("source-file"), "new");
    make_tree(at("source-folder"));
    const Tree sources = contents(root_);

    using Make = std::function<void(const std::string&)>;
    // The text "../source-file" is read from the case's own folder, so it reaches the source file
    // when that folder is in root_. In /dev/shm the same link dangles. In both places the link
    // itself occupies the name and must block the operation.
    const std::pair<const char*, Make> existing[] = {
        {"file", [](const std::string& p) { spit(p, "old"); }},
        {"folder", [](const std::string& p) { make_old_folder(p); }},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }},
        {"link to a file", [](const std::string& p) { ASSERT_EQ(::symlink("../source-file", p.c_str()), 0); }},
    };
    using Op = std::function<bool(const std::string&)>;
    // "move folder" and "move across" make the same call. The loop below tells them apart by name
    // and puts the destination of the second in /dev/shm.
    const std::pair<const char*, Op> ops[] = {
        {"copy file", [&](const std::string& to) { return fm::copy_item(T(at("source-file")), T(to)); }},
        {"copy folder", [&](const std::string& to) { return fm::copy_item(T(at("source-folder")), T(to)); }},
        {"move file", [&](const std::string& to) { return fm::move_item(T(at("source-file")), T(to)); }},
        {"move folder", [&](const std::string& to) { return fm::move_item(T(at("source-folder")), T(to)); }},
        {"move across", [&](const std::string& to) { return fm::move_item(T(at("source-folder")), T(to)); }},
        {"link", [&](const std::string& to) { return fm::create_symbolic_link(T(to), u"source-file"); }},
    };
    int n = 0;
    for (const auto& [kind, make] : existing) {
        for (const auto& [op_name, op] : ops) {
            SCOPED_TRACE(testing::Message() << op_name << " onto " << kind);
            const bool across = std::string(op_name) == "move across";
            // Every case gets a folder of its own, so whatever one case leaves cannot affect the
            // next.
            const std::string dir = folder((across ? shm() : root_) + "/cases" + std::to_string(n++));
            make(dir + "/dest");
            const Tree before = contents(dir);
            EXPECT_FALSE(op(dir + "/dest"));
            EXPECT_EQ(contents(dir), before);
        }
    }
    Tree after = contents(root_);
    // Drops the case folders, which were made after sources was taken. What remains shows that
    // none of the refused moves took its source away.
    std::erase_if(after, [](const auto& item) { return item.first.rfind("/cases", 0) == 0; });
    EXPECT_EQ(after, sources);
}

TEST_F(FileManager, RefusedOperationsLeaveNothingBehind) {
    spit(at("source"), "data");
    spit(at("plain"), "x");
    using Op = std::function<bool(const std::string&, const std::string&)>;
    const std::pair<const char*, Op> ops[] = {
        {"copy", [](auto& f, auto& t) { return fm::copy_item(T(f), T(t)); }},
        {"move", [](auto& f, auto& t) { return fm::move_item(T(f), T(t)); }},
        {"link", [](auto&, auto& t) { return fm::create_symbolic_link(T(t), u"source"); }},
        {"copy replacing", [](auto& f, auto& t) { return fm::copy_item_replacing(T(f), T(t)); }},
        {"move replacing", [](auto& f, auto& t) { return fm::move_item_replacing(T(f), T(t)); }},
        {"link replacing", [](auto&, auto& t) { return fm::create_symbolic_link_replacing(T(t), u"source"); }},
    };
    struct Case {
        const char* what;
        std::string from, to;
    };
    // Each row breaks one thing while the rest would work. Building the rows already calls shm(),
    // so that folder exists and is empty before the first check.
    const Case cases[] = {
        {"destination folder missing", at("source"), at("missing/dest")},
        {"destination below a file", at("source"), at("plain/dest")},
        {"destination name too long", at("source"), at(std::string(NAME_MAX + 1, 'n'))},
        {"source missing", at("absent"), at("dest")},
        {"destination across, folder missing", at("source"), shm() + "/missing/dest"},
    };
    const Tree before = contents(root_);
    for (const auto& [op_name, op] : ops) {
        for (const auto& c : cases) {
            // A link's text need not lead anywhere, and "dest" is free in this row, so creating
            // the link would rightly succeed.
            if (std::string(c.what) == "source missing" && std::string(op_name).find("link") != std::string::npos)
                continue;  // a link needs no source
            SCOPED_TRACE(testing::Message() << op_name << ": " << c.what);
            EXPECT_FALSE(op(c.from, c.to));
            EXPECT_EQ(contents(root_), before);
            // The folder in /dev/shm never gets an item in this test, so it must be empty after
            // each case and not merely unchanged.
            EXPECT_EQ(contents(shm()), Tree{});
        }
    }
}

TEST_F(FileManager, FailedCopyCleansUpItsPartialWork) {
    // There is a tree on each file system, so both directions can be tried. The moves listed are
    // the ones between file systems, since a rename within one would take the socket along without
    // copying it.
    make_uncopyable_tree(at("tree"));
    make_uncopyable_tree(shm() + "/tree");
    const Tree here = contents(root_), there = contents(shm());
    EXPECT_FALSE(fm::copy_item(T(at("tree")), T(at("copy"))));
    EXPECT_FALSE(fm::copy_item(T(at("tree")), T(shm() + "/copy")));
    EXPECT_FALSE(fm::move_item(T(at("tree")), T(shm() + "/moved")));
    EXPECT_FALSE(fm::move_item(T(shm() + "/tree"), T(at("moved"))));
    // Neither a partial "copy" or "moved" nor a temporary item may remain, and both source trees
    // must be complete after the failed moves.
    EXPECT_EQ(contents(root_), here);
    EXPECT_EQ(contents(shm()), there);
}

TEST_F(FileManager, CopyRefusesAFolderIntoItself) {
    make_tree(at("tree"));
    ASSERT_EQ(::symlink("tree", at("alias").c_str()), 0);
    // Gives the replacing forms an existing destination inside the source. Accepting it would mean
    // putting a folder in place of a part of itself.
    make_old_folder(at("tree/sub/old"));
    const Tree before = contents(root_);
    EXPECT_FALSE(fm::copy_item(T(at("tree")), T(at("tree/copy"))));
    EXPECT_FALSE(fm::copy_item(T(at("tree")), T(at("tree/sub/deeper/copy"))));
    // The destination's text does not begin with the source's path, yet "alias" leads into the
    // tree. Comparing the paths as text would miss this.
    EXPECT_FALSE(fm::copy_item(T(at("tree")), T(at("alias/sub/copy"))));
    EXPECT_FALSE(fm::copy_item_replacing(T(at("tree")), T(at("tree/sub/old"))));
    EXPECT_FALSE(fm::move_item(T(at("tree")), T(at("tree/sub/moved"))));
    EXPECT_FALSE(fm::move_item_replacing(T(at("tree")), T(at("tree/sub/old"))));
    // The times of "tree/sub" and "tree/sub/deeper" are part of this comparison, so the refusal
    // must not leave a trace such as a changed folder time from a temporary item.
    EXPECT_EQ(contents(root_), before);

    // Beside itself is fine, also under a name that starts like its own.
    EXPECT_TRUE(fm::copy_item(T(at("tree")), T(at("tree-copy"))));
    EXPECT_EQ(snapshot(at("tree-copy")), snapshot(at("tree")));
}

TEST_F(FileManager, MoveWithinAndAcrossFileSystems) {
    struct Case {
        const char* what;
        bool folder;
        int from, to;  // 0: /tmp, 1: /dev/shm
    };
    // Files and folders are moved within /tmp, from /tmp to /dev/shm and back the other way. The
    // same outcome is expected whether a rename is enough or the data has to be copied and the
    // source removed.
    const Case cases[] = {
        {"file, same", false, 0, 0},  {"folder, same", true, 0, 0},  {"file, to shm", false, 0, 1},
        {"folder, to shm", true, 0, 1}, {"file, from shm", false, 1, 0}, {"folder, from shm", true, 1, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from_dir = folder((c.from ? shm() : root_) + "/from" + std::to_string(n));
        const std::string to_dir = folder((c.to ? shm() : root_) + "/to" + std::to_string(n++));
        const std::string name = c.folder ? "d\xff" : "\xff\xfe.jpg";
        if (c.folder) {
            make_tree(from_dir + "/" + name);
        } else {
            spit(from_dir + "/" + name, random_bytes(100000, 7), 0604);
            set_times(from_dir + "/" + name, 1000000000, 1);
        }
        // Taken before the move, because afterwards there is no source left to compare with.
        const Tree original = snapshot(from_dir + "/" + name);
        ASSERT_TRUE(fm::move_item(T(from_dir + "/" + name), T(to_dir + "/" + name)));
        EXPECT_EQ(snapshot(to_dir + "/" + name), original);
        // An empty folder here means that the source is gone and that no temporary name was left
        // beside it.
        EXPECT_EQ(names_in(from_dir), std::set<std::string>{});
        EXPECT_EQ(names_in(to_dir), std::set<std::string>{name});
    }
}

TEST_F(FileManager, SymbolicLinkStoresItsTextUnresolved) {
    // The texts include a path that leads nowhere, bytes that are not UTF-8, and a doubled and a
    // trailing slash. Tidying or resolving any of them would change the bytes compared below.
    const std::string targets[] = {"../elsewhere/x.jpg", "missing", "/absolute/path", "name\xff\x80", "a//b/"};
    int n = 0;
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const std::string link = at("link" + std::to_string(n++));
        ASSERT_TRUE(fm::create_symbolic_link(T(link), T(target)));
        char buffer[PATH_MAX];
        const ssize_t len = ::readlink(link.c_str(), buffer, sizeof buffer);
        ASSERT_GE(len, 0);
        EXPECT_EQ(std::string(buffer, std::size_t(len)), target);
    }
}

TEST_F(FileManager, RemoveItemTakesLinksNotTheirTargets) {
    make_tree(at("outside"));
    const Tree outside = snapshot(at("outside"));
    make_tree(at("tree"));
    ASSERT_EQ(::symlink("../outside", at("tree/sub/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink("outside", at("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
    spit(at("file"), "x");

    // "dirlink/" has a trailing slash, which many system calls take to mean the folder behind the
    // link. Here the link has to go, and the snapshot after the loop shows that "outside" kept its
    // contents.
    for (const char* name : {"file", "dangling", "dirlink/", "tree"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fm::remove_item(T(at(name))));
        EXPECT_FALSE(present(at(name)));
    }
    EXPECT_EQ(snapshot(at("outside")), outside);
    EXPECT_FALSE(fm::remove_item(T(at("file"))));         // nothing there any more
    EXPECT_FALSE(fm::remove_item(T(at("outside/.."))));   // never the folder above
    EXPECT_FALSE(fm::remove_item(T(at("outside/sub/."))));
    EXPECT_EQ(names_in(root_), std::set<std::string>{"outside"});
    // The refused calls named "outside" through ".." and ".", so its contents are checked once
    // more.
    EXPECT_EQ(snapshot(at("outside")), outside);
}

TEST_F(FileManager, DeepTreesStayWithinFewDescriptors) {
    // Deeper than PATH_MAX allows to name, under a descriptor limit far below the depth.
    constexpr int kDepth = 2500;
    {
        // The tree is built one level at a time relative to an open descriptor. The path to the
        // last folder is over 5000 bytes ("/deep" and 2499 times "/d"), more than the 4096 of
        // PATH_MAX, so it cannot be passed to open in one piece.
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::mkdirat(fd, "deep", 0755), 0);
        for (int i = 0; i < kDepth; ++i) {
            const int next = ::openat(fd, i == 0 ? "deep" : "d", O_RDONLY | O_DIRECTORY);
            ASSERT_GE(next, 0);
            ::close(fd);
            fd = next;
            // No folder is made in the last round. "deep" counts as the first level, so the chain
            // has exactly kDepth folders and "bottom" lies in the last one.
            if (i + 1 < kDepth) {
                ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            }
        }
        const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ::close(fd);
    }
    // Counts the folders from top down through "d". The result is positive if "bottom" is in the
    // last one and negative if it is not, so a partial copy shows how far it got; a missing top
    // gives 0. Closing each folder before going on keeps at most two descriptors open, which also
    // works under the lowered limit.
    auto depth_of = [&](const std::string& top) {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        int depth = fd >= 0 ? 1 : 0;
        for (int next; fd >= 0 && (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
            ::close(fd);
            fd = next;
        }
        const bool bottom = fd >= 0 && ::faccessat(fd, "bottom", F_OK, 0) == 0;
        if (fd >= 0) ::close(fd);
        return bottom ? depth : -depth;
    };

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The results are kept in variables and checked after the limit is restored, because a failed
    // ASSERT in between would return with the low limit still in force for later tests. The order
    // matters too: the copy is the source of the move, and the moved tree is what gets removed
    // first.
    const bool copied = fm::copy_item(T(at("deep")), T(at("copy")));
    const int copy_depth = depth_of(at("copy"));
    const bool moved = fm::move_item(T(at("copy")), T(shm() + "/moved"));
    const int moved_depth = depth_of(shm() + "/moved");
    const bool removed_copy = fm::remove_item(T(shm() + "/moved"));
    const bool removed = fm::remove_item(T(at("deep")));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_TRUE(copied);
    EXPECT_EQ(copy_depth, kDepth);
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved_depth, kDepth);
    EXPECT_TRUE(removed_copy);
    EXPECT_TRUE(removed);
    // Also shows that the move took its whole source "copy" away and that no temporary item stayed
    // behind.
    EXPECT_EQ(names_in(root_), std::set<std::string>{});
    EXPECT_EQ(names_in(shm()), std::set<std::string>{});
}

TEST_F(FileManager, LeadsToEntryAndIsInside) {
    make_tree(at("tree"));
    folder(at("tree2"));
    ASSERT_EQ(::symlink("tree", at("alias").c_str()), 0);
    ASSERT_EQ(::link(at("tree/a.txt").c_str(), at("hard").c_str()), 0);
    ASSERT_EQ(::link(at("tree/a.txt").c_str(), at("tree2/a.txt").c_str()), 0);
    spit(at("single"), "one name");
    ASSERT_EQ(::symlink("single", at("to-single").c_str()), 0);
    // Both tables below use this type, and same is simply the expected answer in each.
    struct Case {
        std::string a, b;
        bool same;
    };
    // Would putting a at b's entry destroy a's data?
    const Case same[] = {
        {at("tree/a.txt"), at("tree/a.txt"), true},
        {at("tree/a.txt"), at("tree/sub/../a.txt"), true},    // another spelling
        {at("alias/a.txt"), at("tree/a.txt"), true},          // a link on the folder path
        {at("tree/link"), at("tree/a.txt"), true},            // a link to b, b with hard links
        {at("to-single"), at("single"), true},                // a link to b, b with one name
        {at("alias"), at("tree"), true},
        {at("tree/a.txt"), at("tree/link"), false},           // b is a link: its own entry
        {at("single"), at("to-single"), false},
        {at("tree/a.txt"), at("hard"), false},                // hard links: two entries
        {at("tree/a.txt"), at("tree2/a.txt"), false},         // the same name in another folder
        {at("hard"), at("tree2/a.txt"), false},
        {at("tree"), at("alias/"), false},                    // the link itself, not its folder
        {at("tree/a.txt"), at("tree/sub/b.bin"), false},
        {at("missing"), at("missing"), false},
        {at("tree/a.txt"), at("missing"), false},
    };
    // The order of the arguments matters. Putting "tree/link" at the entry of "tree/a.txt" would
    // destroy the file the link leads to, so the answer is true. Putting "tree/a.txt" at the entry
    // of "tree/link" costs only the link, so it is false. A hard link is a separate entry, and
    // replacing it leaves the data reachable under the other name.
    for (const auto& c : same) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(fm::leads_to_entry(T(c.a), T(c.b)), c.same);
    }
    const Case inside[] = {
        {at("tree/sub/deeper"), at("tree"), true},
        {at("tree"), at("tree"), true},
        {at("alias/sub"), at("tree"), true},
        {at("tree/sub"), at("alias"), true},
        {at("tree/sub/../a.txt"), at("tree/sub"), false},
        {at("tree"), at("tree/sub"), false},
        {at("tree2"), at("tree"), false},  // a longer name, not a child
        {at("tree/missing"), at("tree"), false},
        {at("tree"), "/", true},
    };
    // The answer goes by where the paths lead, not by their text: "tree/sub/../a.txt" begins with
    // "tree/sub" but is not in it, and "alias/sub" is in "tree". A folder counts as inside itself,
    // and an item that is missing is inside nothing.
    for (const auto& c : inside) {
        SCOPED_TRACE(c.a + " in " + c.b);
        EXPECT_EQ(fm::is_inside(T(c.a), T(c.b)), c.same);
    }
}

TEST_F(FileManager, NamesThatAreNotUtf8SurviveEveryOperation) {
    // The bytes ff and fe never occur in UTF-8, so the name survives only if no step decodes and
    // encodes it with loss.
    const std::string raw = "\xff\xfe.jpg";
    {
        const int fd = ::open(at(raw).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    const std::string renamed = "\xfe\xff\x80";
    folder(at("copies"));
    // Each step uses what the one before it left. The copy in "copies" goes to /dev/shm and comes
    // back under the new name, then is replaced by a fresh copy. The last move finds its
    // destination name free again and takes the original out of root_, so both names end up in
    // "copies".
    EXPECT_TRUE(fm::copy_item(T(at(raw)), T(at("copies/" + raw))));
    EXPECT_TRUE(fm::move_item(T(at("copies/" + raw)), T(shm() + "/" + raw)));
    EXPECT_TRUE(fm::move_item(T(shm() + "/" + raw), T(at("copies/" + renamed))));
    EXPECT_TRUE(fm::copy_item_replacing(T(at(raw)), T(at("copies/" + renamed))));
    EXPECT_TRUE(fm::move_item_replacing(T(at(raw)), T(at("copies/" + raw))));
    EXPECT_EQ(names_in(at("copies")), (std::set<std::string>{raw, renamed}));
    EXPECT_EQ(slurp(at("copies/" + raw)), "x");
    EXPECT_EQ(slurp(at("copies/" + renamed)), "x");
}

// ---- Replacing forms ---------------------------------------------------------

namespace {

// What lies at the destination before the operation runs.
enum class Old { None, File, DanglingLink, Folder };
// The two moves make the same call and differ in where the source folder is.
enum class Op { Copy, MoveSame, MoveAcross, Link };

const char* name_of(Old o) {
    switch (o) {
        case Old::None: return "nothing";
        case Old::File: return "a file";
        case Old::DanglingLink: return "a dangling link";
        case Old::Folder: return "a folder with contents";
    }
    return "";
}

// For Old::None nothing is made, and the destination name stays free.
void make_old(Old kind, const std::string& path) {
    switch (kind) {
        case Old::None: break;
        case Old::File: spit(path, "old file"); break;
        case Old::DanglingLink: ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); break;
        case Old::Folder: make_old_folder(path); break;
    }
}

}  // namespace

TEST_F(FileManager, ReplacingFormsPutTheNewItemInPlace) {
    int n = 0;
    for (Op op : {Op::Copy, Op::MoveSame, Op::MoveAcross, Op::Link}) {
        for (Old old : {Old::None, Old::File, Old::DanglingLink, Old::Folder}) {
            for (bool new_folder : {false, true}) {
                // A link is made from its text alone, so a folder as the new item would repeat the
                // same case. This leaves 28 cases: 24 for the copy and the moves, and 4 for the
                // link.
                if (op == Op::Link && new_folder) continue;
                SCOPED_TRACE(testing::Message() << int(op) << (new_folder ? " folder" : " file") << " over "
                                                << name_of(old));
                const std::string base = folder(at("case" + std::to_string(n)));
                // Only the source folder moves to /dev/shm for MoveAcross; the destination is in
                // /tmp in all cases. n goes up here, after base has used it, so both folders carry
                // the same number.
                const std::string src_dir = folder((op == Op::MoveAcross ? shm() : base) + "/src" + std::to_string(n++));
                const std::string dst_dir = folder(base + "/dst");
                const std::string src = src_dir + "/item", dst = dst_dir + "/item";
                if (new_folder) {
                    make_tree(src);
                } else {
                    spit(src, "new file", 0604);
                }
                make_old(old, dst);
                // An item beside the destination, which the replacement and its clean-up must
                // leave alone.
                spit(dst_dir + "/neighbour", "n");
                // Has to be taken before the operation, as a move leaves nothing at src.
                const Tree expected = snapshot(src);

                switch (op) {
                    case Op::Copy: EXPECT_TRUE(fm::copy_item_replacing(T(src), T(dst))); break;
                    case Op::MoveSame:
                    case Op::MoveAcross: EXPECT_TRUE(fm::move_item_replacing(T(src), T(dst))); break;
                    case Op::Link: EXPECT_TRUE(fm::create_symbolic_link_replacing(T(dst), u"../target")); break;
                }
                if (op == Op::Link) {
                    char buffer[64];
                    const ssize_t len = ::readlink(dst.c_str(), buffer, sizeof buffer);
                    // readlink returns -1 if there is no link. The lower bound of 0 turns that
                    // into an empty string and a normal test failure, not a huge length.
                    EXPECT_EQ(std::string(buffer, std::size_t(std::max<ssize_t>(len, 0))), "../target");
                } else {
                    EXPECT_EQ(snapshot(dst), expected);
                    // After a move src no longer exists, so its snapshot is the empty Tree.
                    EXPECT_EQ(snapshot(src), op == Op::Copy ? expected : Tree{});
                }
                EXPECT_EQ(names_in(dst_dir), (std::set<std::string>{"item", "neighbour"}));  // no leftovers
                // A move empties the source folder. A copy keeps its source, and for a link the
                // item made there is never used, so one name remains.
                EXPECT_EQ(names_in(src_dir).size(), op == Op::MoveSame || op == Op::MoveAcross ? 0u : 1u);
            }
        }
    }
}

TEST_F(FileManager, FailedReplacementLeavesBothSidesAsTheyWere) {
    using Run = std::function<bool(const std::string& src, const std::string& dst)>;
    struct Case {
        const char* what;
        bool source_on_shm;
        std::function<void(const std::string&)> make_source;
        Run run;
    };
    // The operations fail at different stages: before there is anything to put in place, part-way
    // through a copy, or when the link is made, since Linux refuses a link with an empty text.
    // Where the source is meant to be missing, make_source does nothing.
    const Case cases[] = {
        {"copy, source missing", false, [](auto&) {},
         [](auto& s, auto& d) { return fm::copy_item_replacing(T(s), T(d)); }},
        {"move, source missing", false, [](auto&) {},
         [](auto& s, auto& d) { return fm::move_item_replacing(T(s), T(d)); }},
        {"copy, source holds a socket", false, make_uncopyable_tree,
         [](auto& s, auto& d) { return fm::copy_item_replacing(T(s), T(d)); }},
        {"move across, source holds a socket", true, make_uncopyable_tree,
         [](auto& s, auto& d) { return fm::move_item_replacing(T(s), T(d)); }},
        {"link with an empty target", false, [](auto&) {},
         [](auto&, auto& d) { return fm::create_symbolic_link_replacing(T(d), u""); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (Old old : {Old::File, Old::Folder}) {
            SCOPED_TRACE(testing::Message() << c.what << ", over " << name_of(old));
            const std::string src_dir = folder((c.source_on_shm ? shm() : root_) + "/src" + std::to_string(n));
            const std::string dst_dir = folder(at("dst" + std::to_string(n++)));
            c.make_source(src_dir + "/item");
            make_old(old, dst_dir + "/item");
            const Tree source = contents(src_dir), destination = contents(dst_dir);
            EXPECT_FALSE(c.run(src_dir + "/item", dst_dir + "/item"));
            // The old item must be back, or never have left, with its mode, times and contents,
            // and with no temporary item beside it.
            EXPECT_EQ(contents(dst_dir), destination);
            EXPECT_EQ(contents(src_dir), source);
        }
    }
}

TEST_F(FileManager, ReplacingWithItselfOrAPartOfItself) {
    spit(at("file"), "one");
    // A plain rename between two names of one file does nothing and still reports success, leaving
    // both names. The move below therefore has to remove "hard" by other means.
    ASSERT_EQ(::link(at("file").c_str(), at("hard").c_str()), 0);
    EXPECT_TRUE(fm::move_item_replacing(T(at("file")), T(at("file"))));
    EXPECT_EQ(slurp(at("file")), "one");
    // Two names of one file: the move leaves the destination's name only.
    EXPECT_TRUE(fm::move_item_replacing(T(at("hard")), T(at("file"))));
    EXPECT_FALSE(present(at("hard")));
    EXPECT_EQ(slurp(at("file")), "one");

    // A folder replaced by what it holds.
    make_tree(at("copied"));
    make_tree(at("copied/inner"));
    const Tree inner = snapshot(at("copied/inner"));
    // The source lies inside the destination, so the old folder may not be deleted until the new
    // item has been made from it.
    EXPECT_TRUE(fm::copy_item_replacing(T(at("copied/inner")), T(at("copied"))));
    EXPECT_EQ(snapshot(at("copied")), inner);

    make_tree(at("moved"));
    make_tree(at("moved/inner"));
    const Tree moved = snapshot(at("moved/inner"));
    // As with the copy, but here the source itself has to leave the old folder before that folder
    // is deleted.
    EXPECT_TRUE(fm::move_item_replacing(T(at("moved/inner")), T(at("moved"))));
    EXPECT_EQ(snapshot(at("moved")), moved);
    // Neither an old folder set aside nor a temporary copy may be left.
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"copied", "file", "moved"}));
}

TEST_F(FileManager, MoveAcrossKeepsTheSourceWhenItCannotGo) {
    // The source is copied, then cannot be removed: the copy goes again and
    // the old destination comes back.
    spit(at("file"), "source");
    make_tree(at("folder"));
    // An immutable item can still be read, and so copied, but it can be neither renamed nor
    // unlinked. That makes the last step of a move across fail after the copy has succeeded.
    if (!make_immutable(at("file")) || !make_immutable(at("folder"))) GTEST_SKIP() << "cannot make items immutable here";
    spit(shm() + "/old-file", "old");
    make_old_folder(shm() + "/old-folder");
    const Tree here = contents(root_), there = contents(shm());

    EXPECT_FALSE(fm::move_item(T(at("file")), T(shm() + "/new")));
    EXPECT_FALSE(fm::move_item(T(at("folder")), T(shm() + "/new")));
    for (const char* old : {"/old-file", "/old-folder"}) {
        SCOPED_TRACE(old);
        // The source is never used up, because each move fails, so the same two sources serve both
        // old items.
        EXPECT_FALSE(fm::move_item_replacing(T(at("file")), T(shm() + old)));
        EXPECT_FALSE(fm::move_item_replacing(T(at("folder")), T(shm() + old)));
    }
    EXPECT_EQ(contents(root_), here);
    // "new" must not exist, although a complete copy was made on the way, and both old items must
    // be as they were.
    EXPECT_EQ(contents(shm()), there);
}

TEST_F(FileManager, MoveAcrossThatRemovedPartOfTheSourceKeepsTheCompleteCopy) {
    // Files of a folder go before its subfolders: "first" goes, "stuck/held" cannot.
    folder(at("folder"));
    spit(at("folder/first"), "1");
    folder(at("folder/stuck"));
    spit(at("folder/stuck/held"), "2");
    // The flag stops "held" from being unlinked, while "folder" itself can still be renamed and
    // "first" deleted. The removal of the source therefore fails half done.
    if (!make_immutable(at("folder/stuck"))) GTEST_SKIP() << "cannot make items immutable here";
    const Tree original = snapshot(at("folder"));

    // Reports failure although the copy is complete, because the source could not be removed
    // entirely. The copy has to stay, since "first" now exists nowhere else.
    EXPECT_FALSE(fm::move_item(T(at("folder")), T(shm() + "/moved")));
    EXPECT_EQ(snapshot(shm() + "/moved"), original);
    EXPECT_EQ(names_in(shm()), std::set<std::string>{"moved"});
    // The remainder left its name before its removal began: a second move
    // finds no source, instead of replacing the complete copy with it.
    const std::set<std::string> left = names_in(root_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(platform::temporary_files::is_temporary_name(*left.begin())) << *left.begin();
    // "first" is gone and "stuck" remains, so the removal had begun under the temporary name.
    EXPECT_EQ(names_in(at(*left.begin())), std::set<std::string>{"stuck"});
    EXPECT_FALSE(fm::move_item(T(at("folder")), T(shm() + "/moved")));
    // The replacing form is the dangerous one: if the remainder still had its old name, it would
    // take the place of the complete copy and "1" would be lost.
    EXPECT_FALSE(fm::move_item_replacing(T(at("folder")), T(shm() + "/moved")));
    EXPECT_EQ(snapshot(shm() + "/moved"), original);
}

TEST_F(FileManager, ReplacingAnItemWithTheLongestNameAllowed) {
    // The temporary name beside it must still fit.
    const std::string name(NAME_MAX, 'n');
    spit(at("source"), "new");
    spit(at(name), "old");
    EXPECT_TRUE(fm::copy_item_replacing(T(at("source")), T(at(name))));
    EXPECT_EQ(slurp(at(name)), "new");
    make_old_folder(at("folder"));
    // The same long name is replaced by a folder and then by a link, so the old item is a file the
    // first two times and a folder with contents the last time.
    EXPECT_TRUE(fm::move_item_replacing(T(at("folder")), T(at(name))));
    EXPECT_EQ(slurp(at(name + "/keep.txt")), "old contents");
    EXPECT_TRUE(fm::create_symbolic_link_replacing(T(at(name)), u"source"));
    // Reads through the link, whose text "source" leads to the file beside it.
    EXPECT_EQ(slurp(at(name)), "new");
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"source", name}));
}

// ---- Temporaries left by killed processes -----------------------------------

namespace {

// A temporary name for `name` as a process that has since ended made it.
std::string name_of_a_dead_process(const std::string& name) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    // The child sends the name through the pipe and leaves with _exit, so it runs none of the exit
    // handlers or the test code that it inherited.
    if (child == 0) {
        const std::string made = platform::temporary_files::make_name(name);
        [[maybe_unused]] ssize_t n = ::write(fds[1], made.data(), made.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[NAME_MAX + 1];
    // The name has at most NAME_MAX bytes and is written in one call, so one read gets it whole.
    // The parent has closed its own writing end by now, so if the child fails the read ends
    // instead of waiting for ever.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    // Waiting for the child also removes its entry from the process table. Until then its id would
    // still be in use, and the name might not count as stale.
    int status;
    ::waitpid(child, &status, 0);
    return std::string(buffer, std::size_t(std::max<ssize_t>(n, 0)));
}

}  // namespace

TEST_F(FileManager, TemporaryNamesHaveOneFormWithinTheNameLimit) {
    namespace tf = platform::temporary_files;
    for (const std::string& name : {std::string("photo.jpg"), std::string(NAME_MAX, 'n'), std::string("\xff\xfe")}) {
        const std::string made = tf::make_name(name);
        EXPECT_LE(made.size(), std::size_t(NAME_MAX));
        EXPECT_TRUE(tf::is_temporary_name(made)) << made;
        EXPECT_FALSE(tf::is_stale(made)) << "our own, while we run";
        // Two calls for the same name in the same process must differ, so that two operations do
        // not share one temporary item.
        EXPECT_NE(made, tf::make_name(name));
    }
    struct Case {
        const char* name;
        bool ours;
    };
    // The form is a dot, the original name, ".ib-", two numbers and six characters, joined by "-".
    // The original name may be empty, as in "..ib-1-2-aaaaaa". The refused names each miss one
    // part: the numbers, the sixth character, the leading dot, a number made of digits alone, or
    // the first number altogether.
    for (const Case& c : {Case{".a.jpg.ib-12-345-abcDE9", true}, Case{"..ib-1-2-aaaaaa", true},
                          Case{".a.jpg.ib-abcDE9", false}, Case{".a.jpg.ib-12-345-abcDE", false},
                          Case{"a.jpg.ib-12-345-abcDE9", false}, Case{".a.jpg.ib-12-x5-abcDE9", false},
                          Case{".ib-12-345-abcDE9", false}, Case{".a.jpg.ib--345-abcDE9", false}}) {
        EXPECT_EQ(tf::is_temporary_name(c.name), c.ours) << c.name;
    }
}

TEST_F(FileManager, StaleTemporariesGoWithTheNextOperationInTheirFolder) {
    namespace tf = platform::temporary_files;
    const std::string dir = folder(at("dest"));
    const std::string dead_file = name_of_a_dead_process("a.jpg");
    const std::string dead_folder = name_of_a_dead_process("folder");
    ASSERT_TRUE(tf::is_temporary_name(dead_file)) << dead_file;
    // The clean-up checks below mean something only if these names really count as left behind.
    ASSERT_TRUE(tf::is_stale(dead_file));
    spit(dir + "/" + dead_file, "half a copy");
    make_tree(dir + "/" + dead_folder);
    // Our own process id with another start time: the id was reused.
    std::string reused = ".b.jpg.ib-";
    // The process id is ours and running, so the number after it is what must give this name away
    // as stale.
    reused += std::to_string(::getpid());
    reused += "-1-aaaaaa";
    spit(dir + "/" + reused, "x");
    // Made by this running process, so it stands for an operation still under way and must be
    // kept.
    const std::string live = tf::make_name("c.jpg");
    spit(dir + "/" + live, "still being written");
    spit(dir + "/.a.jpg.ib-XYZ123", "an older form, or someone else's");
    spit(dir + "/kept.jpg", "a user's file");
    spit(at("source"), "new");

    // The destination "new.jpg" has nothing to do with the names left behind, so the clean-up
    // covers the whole folder and not just the leftovers of the same item. The stale folder goes
    // with all its contents.
    EXPECT_TRUE(fm::copy_item(T(at("source")), T(dir + "/new.jpg")));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{live, ".a.jpg.ib-XYZ123", "kept.jpg", "new.jpg"}));

    // Moves look in the source's folder too, where a moved folder's remainder waits.
    const std::string from = folder(at("from"));
    spit(from + "/" + dead_file, "remainder");
    spit(from + "/item", "moved");
    // The destination is in another folder, so the stale name in "from" can go only if the move
    // looks at the source's side as well.
    EXPECT_TRUE(fm::move_item(T(from + "/item"), T(shm() + "/item")));
    EXPECT_EQ(names_in(from), std::set<std::string>{});
}
