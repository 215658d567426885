// Child processes get exactly their argument vector and a clean start, and
// hCallShellScript: hands the image tool the same six arguments whatever the
// script passes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/url.h"
#include "tests/unit/test_files.h"

namespace {

namespace task = platform::task;
using platform::Object;
using platform::Text;
using test_files::slurp;
using test_files::spit;

// Used for arguments and shell scripts as well as paths. The argument with the bytes FF FE below
// depends on this conversion keeping bytes that are not UTF-8.
Text t(const std::string& s) { return platform::paths::from_fs(s); }

class Task : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/imagebatch-task.XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        work = dir;
    }
    void TearDown() override {
        // The hook lives outside the fixture and may hold a lambda that captured it, as
        // redirect_to does. It has to be cleared before the fixture object is gone.
        task::testing::set_before_start_hook({});
        std::system(("rm -rf '" + work + "'").c_str());
    }
    // A stand-in program that writes its arguments, each ended by NUL, to
    // `record`, then exits with `status`.
    std::string recorder(const std::string& record, int status = 0) {
        const std::string path = work + "/recorder";
        // The quoted "$@" keeps each argument whole, including empty ones, and NUL is the one byte
        // an argument cannot contain, so the record is unambiguous. The redirection truncates, so
        // a second run replaces the record instead of adding to it.
        spit(path,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record + "'\nexit " +
                 std::to_string(status) + "\n",
             0755);
        return path;
    }
    // Builds the bytes the recorder would write: {"a", ""} becomes a, NUL, NUL, so an empty
    // argument still counts.
    static std::string joined(const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& s : items) out += s + '\0';
        return out;
    }
    std::string work;
};

TEST_F(Task, ArgumentsArriveExactlyAsGiven) {
    const std::string record = work + "/args";
    // Nothing is interpreted: no shell, no globbing, no word splitting.
    const std::vector<std::string> args = {"plain", "two words", "", "*", "$(touch " + work + "/hit)",
                                           "'quoted' \"too\"", "new\nline", "-", "\xff\xfe not UTF-8"};
    std::vector<Text> texts;
    for (const std::string& a : args) texts.push_back(t(a));
    const task::Termination end = task::run(t(recorder(record)), texts);
    EXPECT_TRUE(end.succeeded());
    EXPECT_EQ(slurp(record), joined(args));
    // The file can exist only if a shell ran the command substitution in the argument.
    EXPECT_FALSE(::access((work + "/hit").c_str(), F_OK) == 0);
}

TEST_F(Task, AnswersHowTheChildEnded) {
    struct Case {
        const char* script;
        bool exited;
        int status;
        int signal;
    };
    // A normal exit carries its status and signal 0. A death by signal has exited false, status -1
    // and the signal's number, so -1 cannot be mistaken for an exit status, which lies in 0 to
    // 255.
    for (const Case& c : {Case{"exit 0", true, 0, 0}, Case{"exit 3", true, 3, 0}, Case{"exit 255", true, 255, 0},
                          Case{"kill -TERM $$", false, -1, SIGTERM}}) {
        SCOPED_TRACE(c.script);
        // In a script given with -c, $$ is the shell's own process id, so the last case kills the
        // very process that run waits for.
        const task::Termination end = task::run(u"/bin/sh", {u"-c", t(c.script)});
        EXPECT_TRUE(end.started());
        EXPECT_EQ(end.exited, c.exited);
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.signal, c.signal);
        EXPECT_EQ(end.succeeded(), c.exited && c.status == 0);
    }
}

// A failure to start is told apart from a child that ran and failed: started() is false and
// start_error holds the errno value.
TEST_F(Task, AProgramThatCannotStartIsReportedNotRun) {
    const std::string plain = work + "/not-executable";
    spit(plain, "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        const char* what;
        std::string program;
        int error;
    };
    // The last case would start if PATH were searched. The regular file without an execute bit is
    // refused even to root, so the result does not depend on who runs the tests.
    for (const Case& c : {Case{"missing", work + "/missing", ENOENT}, Case{"empty", "", ENOENT},
                          Case{"a folder", work, EACCES}, Case{"no execute bit", plain, EACCES},
                          Case{"under a regular file", plain + "/x", ENOTDIR}, Case{"relative, not looked up", "sh", ENOENT}}) {
        SCOPED_TRACE(c.what);
        const task::Termination end = task::run(t(c.program), {});
        EXPECT_FALSE(end.started());
        EXPECT_EQ(end.start_error, c.error);
        EXPECT_FALSE(end.succeeded());
    }
}

TEST_F(Task, TheChildStartsCleanInOurEnvironment) {
    // A descriptor opened without close-on-exec, SIGPIPE ignored and SIGTERM
    // blocked here must not reach the child; the environment must.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be one of the standard streams, which the child is meant to keep, and
    // the first case would then fail for the wrong reason.
    ASSERT_GE(leaked, 3);
    // Signal dispositions and the mask belong to the whole process. The old ones are saved here
    // and put back at the end, or later tests would inherit them.
    struct sigaction ignore {}, old_pipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, &old_mask);
    ::setenv("IMAGEBATCH_TASK_PROBE", "kept", 1);

    struct Case {
        const char* what;
        std::string script;
    };
    // Signal n is bit n-1 in the masks under /proc, so SIGPIPE, 13, is 0x1000. The grep case uses
    // exec so that /proc/self is the started process itself and not a child of the shell.
    for (const Case& c : {Case{"no stray descriptor", "test ! -e /proc/$$/fd/" + std::to_string(leaked)},
                          Case{"stdin, stdout and stderr kept", "test -e /proc/$$/fd/0 -a -e /proc/$$/fd/1 -a -e /proc/$$/fd/2"},
                          Case{"SIGPIPE not ignored", "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); test $((0x$m & 0x1000)) -eq 0"},
                          Case{"no signal blocked", "exec grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status"},
                          Case{"environment unchanged", "test \"$IMAGEBATCH_TASK_PROBE\" = kept"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(task::run(u"/bin/sh", {u"-c", t(c.script)}).succeeded());
    }

    ::unsetenv("IMAGEBATCH_TASK_PROBE");
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::close(leaked);
}

TEST_F(Task, OurBufferedOutputComesBeforeTheChilds) {
    const std::string out = work + "/stdout";
    // Empties the buffer first, so that earlier test output does not end up in the file.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    // Written before the descriptor is switched: the text sits in the stdio buffer and goes
    // wherever descriptor 1 points when it is flushed. Unless run flushes before starting the
    // child, "theirs" lands in the file first.
    std::fputs("ours,", stdout);  // still in the buffer, no newline
    ::dup2(file, STDOUT_FILENO);
    const bool ok = task::run(u"/bin/sh", {u"-c", u"printf theirs"}).succeeded();
    // Anything still buffered must reach the file before the real stdout returns. The checks come
    // after that, so their messages are not written into the file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(ok);
    EXPECT_EQ(slurp(out), "ours,theirs");
}

TEST_F(Task, AProgramBesideTheExecutable) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    // readlink does not end its result with NUL, so the length it answered is needed.
    const std::string exe(self, std::size_t(n));
    // Only the path is computed; no helper is created here. For /a/b/test the answer is
    // /a/b/helper.
    EXPECT_EQ(task::program_beside_executable(u"helper"), t(exe.substr(0, exe.rfind('/')) + "/helper"));
}

// hCallShellScript: with the tool path pointed at a stand-in.
class ImageTool : public Task {
protected:
    void SetUp() override {
        // The base class makes the folder, so it must run before HOME is pointed there.
        Task::SetUp();
        if (const char* h = std::getenv("HOME")) old_home = h;
        ::setenv("HOME", work.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", old_home.c_str(), 1);
        Task::TearDown();
    }
    // Calls the operation as a script does; it answers nothing.
    static void call(const Object& argument) {
        const auto& rt = platform::Runtime::shared();
        const platform::Argument args[1] = {{argument, 0}};
        const Object answer = rt.send(rt.class_object(*rt.find_class("cToolBox")), "hCallShellScript:", args);
        EXPECT_TRUE(answer.is_null());
    }
    // Starts `stand_in` instead of the tool; remembers what was asked for.
    void redirect_to(const std::string& stand_in) {
        // The program is passed by reference, so assigning to it changes what is started. The
        // original is noted first, and the arguments are left alone so the recorder sees what the
        // real tool would get.
        task::testing::set_before_start_hook([this, stand_in](Text& program, std::vector<Text>&) {
            asked_for.push_back(program);
            program = t(stand_in);
        });
    }
    std::string staging() const { return work + "/.var/app/imagebatch/Temp"; }
    std::string old_home;
    std::vector<Text> asked_for;
};

TEST_F(ImageTool, PassesTheSameSixArgumentsWhateverItIsGiven) {
    const std::string record = work + "/args";
    redirect_to(recorder(record));
    const std::string expected =
        joined({"-s", "format", "pdf", staging() + "/conversion.png", "--out", staging() + "/conversion.pdf"});
    struct Case {
        const char* what;
        Object argument;
    };
    for (const Case& c : {Case{"null", Object()}, Case{"a text", Object::text("/elsewhere/picture.png")},
                          Case{"a number", Object::integer(7)},
                          Case{"an array", Object::array({Object::text("-s"), Object::text("jpeg")})},
                          Case{"a URL", platform::url::file_url_with_path(u"/tmp/x.pdf")}}) {
        SCOPED_TRACE(c.what);
        ::unlink(record.c_str());
        call(c.argument);
        // The call has waited for the child: its record is complete.
        EXPECT_EQ(slurp(record), expected);
    }
    // One start for each of the five cases, each asking for the real tool before the hook swapped
    // it.
    ASSERT_EQ(asked_for.size(), 5u);
    for (const Text& program : asked_for) EXPECT_EQ(program, task::program_beside_executable(u"imagebatch-sips"));
}

TEST_F(ImageTool, ATroubledToolReportsNothing) {
    const std::string record = work + "/args";
    struct Case {
        const char* what;
        std::string stand_in;
    };
    for (const Case& c : {Case{"fails", recorder(record, 1)}, Case{"is missing", work + "/no-such-tool"},
                          Case{"is a folder", work}}) {
        SCOPED_TRACE(c.what);
        redirect_to(c.stand_in);
        // The staged input is not there either.
        call(Object::text("anything"));
    }
    // The hook runs before the start is attempted, so the two programs that cannot start are
    // counted too.
    EXPECT_EQ(asked_for.size(), 3u);
}

}  // namespace
