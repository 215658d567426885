// New files written whole before they get their name: placing them without
// replacing or replacing, with unnamed files and with temporary names, and
// what a killed writer leaves for the next process to clean up.
#include "platform/temporary_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/file_manager.h"
#include "platform/utf8.h"
#include "test_files.h"

namespace {

namespace tf = platform::temporary_files;
using Place = tf::NewFile::Place;
using test_files::names_in;
using test_files::slurp;
using test_files::spit;

class NewFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/imagebatch-newfile.XXXXXX";
        dir = ::mkdtemp(tmpl);
        // Fixed so that the 0644 expected of a fresh file does not depend on the umask the tests
        // were started with.
        old_umask = ::umask(022);
    }
    void TearDown() override {
        // This switch is shared by the whole process, so a test that forced temporary names must
        // not leave it on for the next.
        tf::testing::set_named_only(false);
        ::umask(old_umask);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
    mode_t old_umask = 0;
};

TEST_F(NewFile, AppearsWholeUnderItsNameOnlyWhenCommitted) {
    struct Case {
        bool named_only;
        Place place;
        bool taken;  // a file of 0600 there before
        bool placed;
        // A file that replaces another keeps the old one's 0600; one placed where nothing was gets
        // 0644. When placing is refused, this is the untouched file's mode.
        mode_t mode;
    };
    // Place::New must refuse a taken name, and Place::Replacing must also work when there is
    // nothing to replace. Apart from that last situation, each is run both with and without forced
    // temporary names.
    const Case cases[] = {
        {false, Place::New, false, true, 0644},      {true, Place::New, false, true, 0644},
        {false, Place::New, true, false, 0600},      {true, Place::New, true, false, 0600},
        {false, Place::Replacing, true, true, 0600}, {true, Place::Replacing, true, true, 0600},
        {false, Place::Replacing, false, true, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "named " << c.named_only << " replacing " << (c.place == Place::Replacing)
                                          << " taken " << c.taken);
        tf::testing::set_named_only(c.named_only);
        const std::string target = dir + "/photo.png";
        ::unlink(target.c_str());
        if (c.taken) spit(target, "a user's file", 0600);
        {
            // The inner scope ends the object before the final checks, so they also cover what its
            // destructor removes after a refused commit.
            tf::NewFile file(target);
            ASSERT_TRUE(file.is_open());
            ASSERT_TRUE(file.write_all("new contents", 12));
            file.flush_behind();
            const std::set<std::string> meanwhile = names_in(dir);
            EXPECT_EQ(meanwhile.count("photo.png"), c.taken ? 1u : 0u) << "nothing under the name before the commit";
            // With an unnamed file the folder shows nothing new while writing. With forced names
            // it may show one, but only one that the clean-up would recognise as temporary.
            for (const std::string& name : meanwhile)
                EXPECT_TRUE(name == "photo.png" || (c.named_only && tf::is_temporary_name(name))) << name;
            EXPECT_EQ(file.commit(c.place), c.placed);
            if (!c.placed) {
                // The caller can tell a taken name from other failures by this value.
                EXPECT_EQ(file.error(), EEXIST);
            }
        }
        EXPECT_EQ(slurp(target), c.placed ? "new contents" : "a user's file");
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(names_in(dir), std::set<std::string>{"photo.png"}) << "no temporary left";
    }
}

// A writer that is destroyed without a commit, and targets that can never be placed, must both
// leave the folder empty.
TEST_F(NewFile, AbandonedOrImpossibleLeavesNothing) {
    for (bool named_only : {false, true}) {
        tf::testing::set_named_only(named_only);
        {
            tf::NewFile file(dir + "/abandoned.png");
            ASSERT_TRUE(file.write_all("half", 4));
        }
        // A parent that does not exist, a path with no file name, and a name of 300 bytes where
        // Linux file systems commonly allow 255.
        for (const std::string& target : {dir + "/missing/x.png", dir + "/", dir + "/" + std::string(300, 'n')}) {
            tf::NewFile file(target);
            // Which step fails is left open: && stops at the first one, and error() must be set
            // whichever it was.
            EXPECT_FALSE(file.is_open() && file.write_all("x", 1) && file.commit(Place::New)) << target;
            EXPECT_NE(file.error(), 0) << target;
        }
        EXPECT_TRUE(names_in(dir).empty()) << named_only;
    }
}

// A writer killed mid-file on a file system without unnamed files leaves a
// temporary name behind: the next process's clean-up knows it for a dead
// process's and removes it, and leaves a live writer's alone.
TEST_F(NewFile, WhatAKilledWriterLeavesIsCleanedUpLater) {
    tf::testing::set_named_only(true);
    // The child reports through this pipe once its bytes are written. Without that wait the kill
    // could come before there was any file to leave behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child stays in pause with this object alive, and SIGKILL runs no destructors, so the
        // temporary file remains.
        tf::NewFile file(dir + "/photo.png");
        const bool written = file.write_all("half a picture", 14);
        [[maybe_unused]] ssize_t n = ::write(ready[1], written ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    // The child has been reaped by now. Until waitpid it would be a zombie that still held its
    // process id.
    const std::set<std::string> left = names_in(dir);
    ASSERT_EQ(left.size(), 1u);
    const std::string name = *left.begin();
    EXPECT_TRUE(tf::is_temporary_name(name)) << name;
    // Only the bare name is passed, without its folder, so the name itself must tell whose file it
    // is.
    EXPECT_TRUE(tf::is_stale(name)) << name;

    // Temporary names are still forced, so this live file is visible in the folder and the
    // clean-up has to decide about it.
    tf::NewFile live(dir + "/other.png");
    ASSERT_TRUE(live.write_all("being written", 13));
    platform::file_manager::remove_stale_temporaries(platform::text_from_utf8(dir));
    const std::set<std::string> after = names_in(dir);
    EXPECT_EQ(after.size(), 1u);
    EXPECT_EQ(after.count(name), 0u) << "the dead writer's file is gone";
    // The commit succeeds only if the clean-up left this writer's temporary file in place.
    EXPECT_TRUE(live.commit(Place::New));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"other.png"});
}

}  // namespace
