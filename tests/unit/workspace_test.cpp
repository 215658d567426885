/*
 * Checks that recycling moves items into the trash folder under HOME with a record of where they
 * came from, and refuses what cannot go there. Each recycle runs in a second process started from
 * this same program: the fixture passes the folder and the names in environment variables, and the
 * child's exit code carries the answer back. The tests then inspect the folders from outside. The
 * static initializer must therefore see those variables before main runs, and a normal test run
 * must not have them set.
 */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/workspace.h"
#include "tests/unit/test_files.h"

extern char** environ;

namespace {

// GLib reads HOME and XDG_DATA_HOME once per process, so every recycle runs
// in a fresh copy of this program that has its own. The copy does its work
// here, before any test and before GLib has looked at the environment.
constexpr const char* kDirVariable = "IMAGEBATCH_TEST_RECYCLE_DIR";
// One string holds all the names, each ended by a newline, so a name containing a newline cannot
// be passed.
constexpr const char* kNamesVariable = "IMAGEBATCH_TEST_RECYCLE_NAMES";
constexpr int kRecycled = 40, kRefused = 41;  // not what a test run answers

// Runs during static initialization. Without both variables it answers false and the tests
// proceed; with them the process ends here and never reaches main.
[[maybe_unused]] const bool kRecycleChild = [] {
    const char* dir = std::getenv(kDirVariable);
    const char* names = std::getenv(kNamesVariable);
    if (!dir || !names) return false;
    std::vector<platform::Text> files;
    // Empty names survive this loop: the string "\n" yields one empty name, and "a\nb\n" yields a
    // and b. A last name without a newline runs to the end of the string.
    for (const char* p = names; *p;) {
        const char* end = std::strchr(p, '\n');
        if (!end) end = p + std::strlen(p);
        files.push_back(platform::paths::from_fs(std::string(p, end)));
        p = *end ? end + 1 : end;
    }
    std::exit(platform::workspace::recycle(platform::paths::from_fs(dir), files) ? kRecycled : kRefused);
}();

using test_files::names_in;
using test_files::slurp;
using test_files::spit;

std::string make_temp(const std::string& base) {
    std::string pattern = base + "/ib-ws-XXXXXX";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that answers one.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// A "DeletionDate=YYYY-MM-DDThh:mm:ss" line.
bool is_deletion_date_line(const std::string& info) {
    // The leading newline makes the key match only at the start of a line.
    const std::string key = "\nDeletionDate=";
    const auto at = info.find(key);
    if (at == std::string::npos) return false;
    // The date and time take 19 characters, and the twentieth must be the newline, so nothing may
    // follow them on the line.
    const std::string value = info.substr(at + key.size(), 20);
    const std::string shape = "dddd-dd-ddTdd:dd:dd\n";
    // Also keeps the loop below from reading past the end of a value that was cut short.
    if (value.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(value[i])) : value[i] != shape[i]) return false;
    return true;
}

void remove_tree(const std::string& dir) {
    [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
}

class Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp("/tmp");
        home_ = root_ + "/home";
        src_ = root_ + "/src";
        ASSERT_EQ(::mkdir(home_.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(src_.c_str(), 0755), 0);
    }
    void TearDown() override {
        remove_tree(root_);
        // Only the test that needs a second file system sets this. It lies outside root_ and needs
        // its own removal.
        if (!shm_.empty()) remove_tree(shm_);
    }

    // Must agree with the XDG_DATA_HOME that recycle gives the child.
    std::string trash(const std::string& part) const { return home_ + "/.local/share/Trash/" + part; }

    // True when recycle answered true, in a process with this test's HOME.
    bool recycle(const std::string& dir, const std::vector<std::string>& names) {
        std::string joined;
        for (const auto& n : names) joined += n + "\n";  // each name ends in a newline
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            // The inherited values are dropped, not just followed by new ones, because a lookup
            // may find the first of two entries with the same name.
            if (!v.starts_with("HOME=") && !v.starts_with("XDG_DATA_HOME=")) env.emplace_back(v);
        }
        env.push_back("HOME=" + home_);
        env.push_back("XDG_DATA_HOME=" + home_ + "/.local/share");
        // Together with the local VFS setting, this keeps GLib from handing the work to desktop
        // services, so the result depends only on the folders made here.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        env.push_back("GIO_USE_VFS=local");
        env.push_back("G_SLICE=always-malloc");  // so that a leak checker sees every GLib object
        env.push_back(std::string(kDirVariable) + "=" + dir);
        env.push_back(std::string(kNamesVariable) + "=" + joined);
        // These pointers lead into the strings of env, so env must be complete first: adding to it
        // later could move them. The list itself ends with a null pointer.
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=-*";  // should the child reach main after all
        char* argv[] = {self, filter, nullptr};
        pid_t pid;
        EXPECT_EQ(::posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        // Any other code means the child crashed or ran as a test program, which must not pass for
        // a refusal.
        EXPECT_TRUE(code == kRecycled || code == kRefused) << "child exit " << code;
        return code == kRecycled;
    }

    std::string root_, home_, src_, shm_;
};

}  // namespace

TEST_F(Workspace, ItemsGoToTheTrashWithTheirOrigin) {
    // The second name is not valid UTF-8, so it shows that names travel as bytes the whole way.
    const std::string spaced = "my photo \xC3\xA9.jpg", raw = "\xff\xfe.jpg";
    spit(src_ + "/" + spaced, "one");
    spit(src_ + "/" + raw, "two");
    spit(src_ + "/stays.jpg", "three");

    ASSERT_TRUE(recycle(src_, {spaced, raw}));
    EXPECT_EQ(names_in(src_), std::set<std::string>{"stays.jpg"});
    EXPECT_EQ(slurp(trash("files/" + spaced)), "one");
    EXPECT_EQ(slurp(trash("files/" + raw)), "two");

    const std::string info = slurp(trash("info/" + spaced + ".trashinfo"));
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    // The origin is percent-encoded byte by byte: the space becomes %20 and the two bytes of the
    // accented letter %C3%A9, while slashes stay as they are.
    EXPECT_NE(info.find("\nPath=" + src_ + "/my%20photo%20%C3%A9.jpg\n"), std::string::npos) << info;
    EXPECT_TRUE(is_deletion_date_line(info)) << info;
    EXPECT_NE(slurp(trash("info/" + raw + ".trashinfo")).find("\nPath=" + src_ + "/%FF%FE.jpg\n"), std::string::npos);
}

TEST_F(Workspace, SameNameTwiceKeepsBoth) {
    spit(src_ + "/photo.jpg", "first");
    ASSERT_TRUE(recycle(src_, {"photo.jpg"}));
    spit(src_ + "/photo.jpg", "second");
    ASSERT_TRUE(recycle(src_, {"photo.jpg"}));

    const auto files = names_in(trash("files"));
    ASSERT_EQ(files.size(), 2u);
    // The first item keeps its plain name. What the second is called is left open, so the contents
    // are compared as a set.
    EXPECT_EQ(slurp(trash("files/photo.jpg")), "first");
    std::set<std::string> contents;
    for (const auto& f : files) contents.insert(slurp(trash("files/" + f)));
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    // Each trashed item needs its own info record, or one origin would be lost.
    EXPECT_EQ(names_in(trash("info")).size(), 2u);
}

TEST_F(Workspace, ItemsThatCannotBeTrashedAnswerFalse) {
    spit(src_ + "/present.jpg", "p");
    spit(src_ + "/kept.jpg", "k");
    EXPECT_FALSE(recycle(src_, {"missing.jpg"}));
    // The others are still trashed.
    EXPECT_FALSE(recycle(src_, {"missing.jpg", "present.jpg"}));
    EXPECT_EQ(slurp(trash("files/present.jpg")), "p");
    // Names that would take the folder itself, or the one above it.
    for (const char* name : {"", ".", "..", "kept.jpg/.."}) {
        SCOPED_TRACE(name);
        // Refusal alone is not enough; the listings below show that neither src nor its parent was
        // moved.
        EXPECT_FALSE(recycle(src_, {name}));
    }
    EXPECT_EQ(names_in(src_), std::set<std::string>{"kept.jpg"});
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"home", "src"}));

    // A tmpfs that HOME is not on has no trash.
    shm_ = make_temp("/dev/shm");
    spit(shm_ + "/elsewhere.jpg", "e");
    EXPECT_FALSE(recycle(shm_, {"elsewhere.jpg"}));
    // A refused item stays where it was with its contents, and is not deleted instead.
    EXPECT_EQ(slurp(shm_ + "/elsewhere.jpg"), "e");
}
