#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/directory_walk.h"
#include "platform/paths.h"
#include "tests/unit/test_files.h"

namespace walk = platform::directory_walk;

namespace {

// Relative path -> directory flag, in walk order.
using Walked = std::vector<std::pair<std::string, bool>>;

class DirectoryWalk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/ib-walk-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    // rm copes with trees deeper than PATH_MAX.
    void TearDown() override { [[maybe_unused]] int rc = std::system(("rm -rf '" + root_ + "'").c_str()); }

    // "dir/" makes a folder, "name->target" a symbolic link, anything else a file.
    void make(const std::vector<std::string>& items) {
        for (const std::string& item : items) {
            const std::string path = root_ + "/" + item;
            if (const auto arrow = item.find("->"); arrow != std::string::npos) {
                ASSERT_EQ(::symlink(item.substr(arrow + 2).c_str(), (root_ + "/" + item.substr(0, arrow)).c_str()), 0) << item;
            } else if (item.back() == '/') {
                ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << item;
            } else {
                test_files::spit(path, "x");
            }
        }
    }

    Walked run(const walk::Options& options, const std::function<void(const walk::Entry&)>& also = {}) {
        Walked out;
        walk::walk(platform::paths::from_fs(root_), options, [&](const walk::Entry& e) {
            EXPECT_EQ(e.path.substr(0, root_.size() + 1), root_ + "/") << e.path;
            EXPECT_EQ(e.name, e.path.substr(e.path.rfind('/') + 1));
            out.emplace_back(std::string(e.path.substr(root_.size() + 1)), e.is_directory);
            if (also) also(e);
        });
        return out;
    }

    std::string root_;
};

std::map<std::string, bool> as_map(const Walked& walked) {
    std::map<std::string, bool> out;
    for (const auto& [path, dir] : walked) EXPECT_TRUE(out.emplace(path, dir).second) << "yielded twice: " << path;
    return out;
}

// Each entry's folder was yielded, as a directory, before it.
void expect_folders_first(const Walked& walked) {
    std::set<std::string> folders;
    for (const auto& [path, dir] : walked) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            EXPECT_TRUE(folders.count(path.substr(0, slash))) << path;
        }
        if (dir) folders.insert(path);
    }
}

TEST_F(DirectoryWalk, YieldsEveryEntryOnceFoldersFirstLinksNotFollowed) {
    make({"a/", "a/b/", "a/b/c/", "a/b/c/deep.jpg", "a/one.txt", "empty/", "top.png", "a/b/up->../..", "to-file->top.png",
          "dangling->nowhere"});
    ASSERT_EQ(::mkfifo((root_ + "/a/fifo").c_str(), 0644), 0);
    const std::map<std::string, bool> expected = {
        {"a", true},           {"a/b", true},       {"a/b/c", true},     {"a/b/c/deep.jpg", false},
        {"a/one.txt", false},  {"a/fifo", false},   {"empty", true},     {"top.png", false},
        {"a/b/up", false},     {"to-file", false},  {"dangling", false},
    };
    for (const bool ignore_types : {false, true}) {
        SCOPED_TRACE(ignore_types ? "looked up" : "entry types");
        const Walked walked = run({.ignore_entry_types = ignore_types});
        EXPECT_EQ(as_map(walked), expected);
        expect_folders_first(walked);
    }
}

TEST_F(DirectoryWalk, HiddenEntriesAndPackagesPerOption) {
    make({".hidden.jpg", ".h/", ".h/in.jpg", "v/", "v/.x", "Photos.app/", "Photos.app/in.jpg", "k.bundle/", "k.bundle/in",
          "f.framework/", "f.framework/in", "p.plugin/", "p.plugin/in", "L.photoslibrary/", "L.photoslibrary/in",
          "notpkg.apps/", "notpkg.apps/in", "App/", "App/in", "file.app", ".hid.app/", ".hid.app/in"});
    const std::set<std::string> always = {"v", "Photos.app", "k.bundle", "f.framework", "p.plugin", "L.photoslibrary",
                                          "notpkg.apps", "notpkg.apps/in", "App", "App/in", "file.app"};
    const std::set<std::string> hidden = {".hidden.jpg", ".h", ".h/in.jpg", "v/.x", ".hid.app"};
    const std::set<std::string> package_contents = {"Photos.app/in.jpg", "k.bundle/in", "f.framework/in", "p.plugin/in",
                                                    "L.photoslibrary/in"};
    struct Case {
        walk::Options options;
        bool hidden, package_contents;
    } cases[] = {
        {{}, true, true},
        {{.skip_hidden = true}, false, true},
        {{.skip_package_contents = true}, true, false},
        {{.skip_hidden = true, .skip_package_contents = true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.skip_hidden) + std::to_string(c.options.skip_package_contents));
        std::set<std::string> expected = always;
        if (c.hidden) expected.insert(hidden.begin(), hidden.end());
        if (c.package_contents) expected.insert(package_contents.begin(), package_contents.end());
        if (c.hidden && c.package_contents) expected.insert(".hid.app/in");
        std::set<std::string> got;
        for (const auto& [path, dir] : run(c.options)) got.insert(path);
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DirectoryWalk, FoldersThatCannotBeEnteredArePassedOver) {
    // Listed, then gone or replaced by a file before the walk enters them.
    make({"gone/", "gone/lost.jpg", "replaced/", "replaced/lost.jpg", "kept/", "kept/found.jpg", "z.jpg"});
    const Walked walked = run({}, [&](const walk::Entry& e) {
        if (e.name == "gone") {
            ASSERT_EQ(std::system(("rm -rf '" + root_ + "/gone'").c_str()), 0);
        }
        if (e.name == "replaced") {
            ASSERT_EQ(std::system(("rm -rf '" + root_ + "/replaced'").c_str()), 0);
            test_files::spit(root_ + "/replaced", "now a file");
        }
    });
    EXPECT_EQ(as_map(walked), (std::map<std::string, bool>{
                                  {"gone", true}, {"replaced", true}, {"kept", true}, {"kept/found.jpg", false}, {"z.jpg", false}}));
}

TEST_F(DirectoryWalk, RootsThatCannotBeWalkedYieldNothing) {
    make({"file.jpg", "link->file.jpg"});
    const std::string long_name(NAME_MAX + 1, 'n');
    for (const std::string& root : {root_ + "/missing", root_ + "/file.jpg", root_ + "/file.jpg/below", root_ + "/link",
                                    root_ + "/" + long_name, std::string()}) {
        int count = 0;
        walk::walk(platform::paths::from_fs(root), {}, [&](const walk::Entry&) { ++count; });
        EXPECT_EQ(count, 0) << root;
    }
}

TEST_F(DirectoryWalk, RootWithTrailingSlashGivesPlainPaths) {
    make({"a/", "a/b.jpg"});
    std::vector<std::string> paths;
    walk::walk(platform::paths::from_fs(root_ + "//"), {}, [&](const walk::Entry& e) { paths.emplace_back(e.path); });
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{root_ + "/a", root_ + "/a/b.jpg"}));
}

// A chain `depth` levels deep of folders named `step`. Level i holds a file
// and a folder "s<i>" with a file "f"; the names differ per level so that in
// some levels the walk enters "s<i>" only after coming back up from `step`.
// The last level holds "bottom.jpg".
void make_chain(const std::string& root, int depth, const std::string& step) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        std::string side = "s";  // appended: GCC 12 at -O3 misreads "s" + to_string(i) as overlapping copies
        side += std::to_string(i);
        ASSERT_EQ(::mkdirat(fd, step.c_str(), 0755), 0) << i;
        ASSERT_EQ(::mkdirat(fd, side.c_str(), 0755), 0) << i;
        ::close(::openat(fd, (side + "/f").c_str(), O_WRONLY | O_CREAT, 0644));
        ::close(::openat(fd, "f.jpg", O_WRONLY | O_CREAT, 0644));
        const int next = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    ::close(::openat(fd, "bottom.jpg", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
}

TEST_F(DirectoryWalk, TenThousandLevelsUnderFewDescriptors) {
    constexpr int kDepth = 10000;
    const std::string step = "level";
    make_chain(root_, kDepth, step);

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::size_t entries = 0, leaf_files = 0, longest = 0;
    walk::walk(platform::paths::from_fs(root_), {}, [&](const walk::Entry& e) {
        ++entries;
        longest = std::max(longest, e.path.size());
        if (e.name == "f") ++leaf_files;
    });
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(entries, std::size_t(kDepth) * 4 + 1);
    EXPECT_EQ(leaf_files, std::size_t(kDepth));
    EXPECT_EQ(longest, root_.size() + std::size_t(kDepth) * (step.size() + 1) + std::strlen("/bottom.jpg"));
    EXPECT_GT(longest, std::size_t(PATH_MAX) * 10);
}

TEST_F(DirectoryWalk, AncestorMovedDuringTheWalkIsNotConfusedWithAnother) {
    // Deeper than the descriptors kept open, so the way back up reopens
    // folders through "..": after the move, ".." of the moved folder is the
    // root, which must not be taken for the folder it left.
    constexpr int kDepth = 120, kMovedAt = 60;
    make_chain(root_, kDepth, "d");
    std::string moved_from = root_;
    for (int i = 0; i < kMovedAt; ++i) moved_from += "/d";
    std::string deep_entry = moved_from;
    for (int i = kMovedAt; i < kDepth - 1; ++i) deep_entry += "/d";
    deep_entry += "/f.jpg";

    bool moved = false;
    std::multiset<std::string> seen;
    walk::walk(platform::paths::from_fs(root_), {}, [&](const walk::Entry& e) {
        seen.emplace(e.path);
        if (e.path == deep_entry) moved = ::rename(moved_from.c_str(), (root_ + "/moved").c_str()) == 0;
    });
    ASSERT_TRUE(moved);
    for (const auto& path : seen) {
        EXPECT_EQ(seen.count(path), 1u) << path;
    }
    // Every level above the moved folder is still walked in full.
    std::string level = root_;
    for (int i = 0; i < kMovedAt; ++i) {
        EXPECT_EQ(seen.count(level + "/s" + std::to_string(i) + "/f"), 1u) << i;
        EXPECT_EQ(seen.count(level + "/f.jpg"), 1u) << i;
        level += "/d";
    }
}

TEST_F(DirectoryWalk, NamesComeBackByteForByte) {
    const std::string latin1 = "caf\xe9.jpg", utf8 = "caf\xc3\xa9.jpg", broken = "x\xff\xfe/";
    make({latin1, utf8, broken, "x\xff\xfe/in\x80.tif"});
    std::set<std::string> got;
    for (const auto& [path, dir] : run({})) got.insert(path);
    EXPECT_EQ(got, (std::set<std::string>{latin1, utf8, "x\xff\xfe", "x\xff\xfe/in\x80.tif"}));
}

}  // namespace

// The names in a folder's ".hidden" file are left out with the hidden
// entries, in that folder only, wherever ".hidden" falls in the folder's
// order; a ".hidden" that is not a regular file hides nothing and does not
// block the walk.
TEST_F(DirectoryWalk, TheHiddenFileHidesItsNamesInItsOwnFolder) {
    std::vector<std::string> items = {"secretdir/", "secretdir/in.jpg", "sub/", "sub/deep.jpg", "sub/ok.jpg", "sub/secret.jpg",
                                      "fifo/", "fifo/a.jpg", "link/", "link/a.jpg"};
    std::string hidden_list = "secretdir\n\nsecret.jpg\nnot-there\n";
    std::set<std::string> shown = {"sub", "sub/ok.jpg", "sub/secret.jpg", "fifo", "fifo/a.jpg", "link", "link/a.jpg"};
    // Enough names that some come before ".hidden" in the folder's order.
    for (int k = 0; k < 40; ++k) {
        std::string name = "f";
        name += std::to_string(k);
        name += ".jpg";
        items.push_back(name);
        if (k % 2) hidden_list += name + "\n";
        else shown.insert(name);
    }
    make(items);
    test_files::spit(root_ + "/.hidden", hidden_list);
    test_files::spit(root_ + "/sub/.hidden", "deep.jpg");
    ASSERT_EQ(::mkfifo((root_ + "/fifo/.hidden").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("../.hidden", (root_ + "/link/.hidden").c_str()), 0);

    for (const bool ignore_types : {false, true}) {
        std::set<std::string> got;
        for (const auto& [path, dir] : run({.skip_hidden = true, .ignore_entry_types = ignore_types})) got.insert(path);
        EXPECT_EQ(got, shown);
    }
    // Without the option nothing is hidden.
    EXPECT_EQ(run({}).size(), items.size() + 4);
}

// ---- the walk in parts ----

struct Seen {
    std::string path;
    bool is_directory, hidden;
    std::uint64_t inode, device;
    bool operator==(const Seen&) const = default;
};

struct Collected final : walk::PartVisitor {
    void visit(const walk::Entry& e) override {
        // Counted over all parts: which part holds the n-th entry depends on the threads.
        if (throw_at && ++*count == throw_at) throw std::runtime_error("visitor failed");
        seen.push_back({std::string(e.path), e.is_directory, e.hidden, e.inode, e.device});
    }
    std::vector<Seen> seen;
    std::size_t throw_at = 0;
    std::atomic<std::size_t>* count = nullptr;
};

std::vector<Seen> single_walk(const std::string& root, const walk::Options& options) {
    Collected all;
    walk::walk(platform::paths::from_fs(root), options, [&](const walk::Entry& e) { all.visit(e); });
    return all.seen;
}

std::vector<Seen> parted_walk(const std::string& root, const walk::Options& options, unsigned threads,
                              std::size_t throw_at = 0) {
    std::atomic<std::size_t> count = 0;
    const auto parts = walk::walk_in_parts(platform::paths::from_fs(root), options, threads, [throw_at, &count] {
        auto part = std::make_unique<Collected>();
        part->throw_at = throw_at;
        part->count = &count;
        return part;
    });
    std::vector<Seen> joined;
    for (const auto& part : parts) {
        const auto& seen = static_cast<const Collected&>(*part).seen;
        joined.insert(joined.end(), seen.begin(), seen.end());
    }
    return joined;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// Whatever the threads and however the tree is cut, the parts joined are the
// single walk, entry for entry and in its order.
TEST_F(DirectoryWalk, PartsJoinedAreTheSingleWalk) {
    std::vector<std::string> items = {"top.jpg", ".dot/", ".dot/in.jpg", "App.app/", "App.app/in.jpg", "empty/",
                                      "loop->.", "gone->nowhere", "secret/", "secret/in.jpg"};
    for (int a = 0; a < 6; ++a) {
        const std::string A = "y" + std::to_string(a) + "/";
        items.push_back(A);
        items.push_back(A + "f.jpg");
        for (int b = 0; b < 4; ++b) {
            const std::string B = A + "m" + std::to_string(b) + "/";
            items.push_back(B);
            for (int c = 0; c < 3; ++c) items.push_back(B + "e" + std::to_string(c) + ".jpg");
            if (b == 1) items.insert(items.end(), {B + "deep/", B + "deep/er/", B + "deep/er/x.png", B + "deep/.h/"});
        }
    }
    make(items);
    make_chain(root_ + "/y2/m3", 20, "lvl");
    test_files::spit(root_ + "/.hidden", "secret\n");
    test_files::spit(root_ + "/y4/.hidden", "m0\nf.jpg\n");

    const walk::Options cases[] = {
        {},
        {.skip_hidden = true},
        {.skip_hidden = true, .skip_package_contents = true},
        {.skip_hidden = true, .report_hidden = true, .folder_devices = true},
        {.skip_package_contents = true, .ignore_entry_types = true},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const std::vector<Seen> expected = single_walk(root_, cases[k]);
        ASSERT_GT(expected.size(), 100u);
        for (const unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            SCOPED_TRACE("options " + std::to_string(k) + ", threads " + std::to_string(threads));
            EXPECT_EQ(parted_walk(root_, cases[k], threads), expected);
        }
    }
    // A root given with a trailing "/" and "/" alone walk as in a single walk.
    EXPECT_EQ(parted_walk(root_ + "//", {}, 4), single_walk(root_ + "//", {}));
    EXPECT_TRUE(parted_walk(root_ + "/not-there", {}, 4).empty());
}

// Threads that find no descriptor left walk their piece again alone at the
// end: nothing is passed over for want of descriptors that a single walk has.
TEST_F(DirectoryWalk, PartsOutOfDescriptorsAreWalkedAgain) {
    for (int a = 0; a < 8; ++a) {
        const std::string A = root_ + "/c" + std::to_string(a);
        ASSERT_EQ(::mkdir(A.c_str(), 0755), 0);
        make_chain(A, 60, "d");
    }
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Take all but a few of the descriptors: enough for one walk, not eight.
    std::vector<int> taken;
    for (std::size_t n = open_descriptors(); n < 1024 - 40; ++n) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    const std::vector<Seen> expected = single_walk(root_, {});
    const std::vector<Seen> got = parted_walk(root_, {}, 8);
    for (const int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(expected.size(), 8u * (60 * 4 + 2));
    EXPECT_EQ(got, expected);
}

// A visitor's exception ends the walk and is raised to the caller, with every
// descriptor closed and every thread joined.
TEST_F(DirectoryWalk, AVisitorsExceptionEndsTheWalkInParts) {
    for (int a = 0; a < 12; ++a) {
        const std::string A = root_ + "/c" + std::to_string(a);
        ASSERT_EQ(::mkdir(A.c_str(), 0755), 0);
        make_chain(A, 10, "d");
    }
    const std::size_t before = open_descriptors();
    for (const std::size_t at : {1u, 5u, 300u}) {
        EXPECT_THROW(parted_walk(root_, {}, 8, at), std::runtime_error) << at;
        EXPECT_EQ(open_descriptors(), before) << at;
    }
}
