#pragma once
// The application main function and its loop. The loop runs while something
// is scheduled; a script ends the application by terminating it.
#include <functional>
#include <vector>

#include "platform/objects.h"

namespace platform::application {

// Calls the launch handler of the script delegate named in the main bundle,
// then runs the loop until the application is terminated or nothing is left
// to run. The result is the exit status.
int main(int argc, char** argv);

// The arguments as the process received them.
void set_arguments(int argc, char** argv);
const std::vector<Text>& arguments();

// Runs `work` on the loop after `seconds`; the loop stays alive until it ran.
void schedule(double seconds, std::function<void()> work);
// Keeps the loop alive while something (a window, say) is open.
void hold();
void release();
// Runs the loop until nothing is held or scheduled.
void run_until_idle();

// Ends the process with status 0, as the platform's terminate does.
[[noreturn]] void terminate();

}  // namespace platform::application
