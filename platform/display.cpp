/*
 * Settles once per process whether a display can be used, handing the toolkit the arguments stored
 * earlier, so use_arguments must run before the first call of available.
 */
#include "platform/display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::display {

namespace {

int g_argc = 0;
// Only the pointer is kept, so the array must still be alive when the toolkit opens.
char** g_argv = nullptr;

}  // namespace

void use_arguments(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
}

bool available() {
    static const bool opened = [] {
        const char* forced = std::getenv("IMAGEBATCH_PANELS");
        // Unset or empty counts as no choice; "gtk" still needs a named display.
        if (forced && *forced && std::strcmp(forced, "gtk") != 0) return false;
        const char* x = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        if (!(x && *x) && !(w && *w)) return false;
        if (open_toolkit(g_argc, g_argv)) return true;
        // Said once: without it every panel would quietly answer Cancel.
        std::fprintf(stderr, "imagebatch: cannot open the display %s; no windows or panels can be shown\n",
                     x && *x ? x : w);
        return false;
    }();
    return opened;
}

}  // namespace platform::display
