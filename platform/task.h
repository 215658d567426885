#pragma once
// Child processes: a program started with an argument vector (no shell, so no
// argument is ever interpreted), waited for to the end.
#include <functional>
#include <vector>

#include "platform/utf8.h"

namespace platform::task {

// How a child ended, or why it never started.
struct Termination {
    int start_error = 0;  // errno of a failed start; 0 when the child ran
    bool exited = false;  // ended by exit: `status` holds its exit status
    int status = -1;
    int signal = 0;       // ended by this signal

    bool started() const { return start_error == 0; }
    bool succeeded() const { return started() && exited && status == 0; }
};

// Starts `program` (a path, not looked up in PATH) with `arguments` after its
// own name, in this process's environment and with its stdin, stdout and
// stderr, and blocks until it ends.
Termination run(TextView program, const std::vector<Text>& arguments);

// The path of a program installed in the same folder as the running
// executable; empty when that folder cannot be found.
Text program_beside_executable(TextView name);

namespace testing {
// Runs right before a child is started, with the program and arguments that
// it is about to get; the hook may change either (to start a stand-in, for
// instance). Empty: none.
void set_before_start_hook(std::function<void(Text& program, std::vector<Text>& arguments)> hook);
}  // namespace testing

}  // namespace platform::task
