/*
 * Ctrl-C becomes a flag that the handler sets, a new watch clears, and scripts and native loops
 * poll between items.
 */
#include "platform/classes/ib_terminal.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
    // A second Ctrl-C ends the process the usual way.
    if (g_interrupted) {
        signal(SIGINT, SIG_DFL);
        // SIGINT is blocked while its handler runs, so this one stays pending and ends the process
        // once the handler returns.
        raise(SIGINT);
    }
    g_interrupted = 1;
}

Object watch() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls resume after the first Ctrl-C instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    // A press left from an earlier watch must not stop the new run.
    g_interrupted = 0;
    return {};
}

Object requested() { return Object::boolean(g_interrupted != 0); }

Object input_is_terminal() { return Object::boolean(isatty(STDIN_FILENO) == 1); }

}  // namespace

bool interrupt_requested() { return g_interrupted != 0; }

void register_terminal_class(Runtime& rt) {
    Class& c = rt.define_class("IBTerminal");
    c.add(class_op("watchInterrupt", &watch));
    c.add(class_op("interrupted", &requested));
    c.add(class_op("inputIsTerminal", &input_is_terminal));
}

}  // namespace platform
