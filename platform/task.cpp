#include "platform/task.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/paths.h"

extern char** environ;

namespace platform::task {

namespace {

std::function<void(Text&, std::vector<Text>&)>& before_start_hook() {
    static std::function<void(Text&, std::vector<Text>&)> hook;
    return hook;
}

// Owns the spawn attributes and file actions, so every return frees them.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = 0;

    SpawnSettings() {
        error = posix_spawn_file_actions_init(&actions);
        if (error) return;
        error = posix_spawnattr_init(&attributes);
        if (error) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        // The child gets stdin, stdout and stderr and nothing else of ours,
        // even descriptors that some library opened without close-on-exec.
        error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // A blocked or ignored signal would be inherited through exec; the
        // tool expects the defaults.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
        if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
        if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

Termination not_started(int error) {
    Termination t;
    t.start_error = error;
    return t;
}

}  // namespace

Termination run(TextView program_text, const std::vector<Text>& argument_texts) {
    Text program(program_text);
    std::vector<Text> arguments = argument_texts;
    if (const auto& hook = before_start_hook()) hook(program, arguments);

    const std::string path = paths::to_fs(program);
    if (path.empty()) return not_started(ENOENT);
    std::vector<std::string> bytes;
    bytes.reserve(arguments.size() + 1);
    bytes.push_back(path);
    for (const Text& a : arguments) bytes.push_back(paths::to_fs(a));
    std::vector<char*> argv;
    argv.reserve(bytes.size() + 1);
    for (std::string& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);

    SpawnSettings settings;
    if (settings.error) return not_started(settings.error);
    // Whatever we buffered must come out before anything the child writes.
    std::fflush(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
    if (error) return not_started(error);

    Termination t;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // Without a status (SIGCHLD ignored, say) the child ran but its end is unknown.
    if (waited != pid) return t;
    if (WIFEXITED(status)) {
        t.exited = true;
        t.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        t.signal = WTERMSIG(status);
    }
    return t;
}

Text program_beside_executable(TextView name) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return {};
        if (std::size_t(n) < buffer.size()) {
            buffer.resize(std::size_t(n));
            break;
        }
        buffer.resize(buffer.size() * 2);  // a longer path than fitted
    }
    return paths::appending_path_component(paths::deleting_last_path_component(paths::from_fs(buffer)), name);
}

namespace testing {
void set_before_start_hook(std::function<void(Text&, std::vector<Text>&)> hook) { before_start_hook() = std::move(hook); }
}  // namespace testing

}  // namespace platform::task
