#include "platform/display.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::display {

namespace {

bool open_once(int argc, char** argv) {
    static const bool opened = [argc, argv] {
        const char* forced = std::getenv("IMAGEBATCH_PANELS");
        if (forced && *forced && std::strcmp(forced, "gtk") != 0) return false;
        const char* x = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        if (!(x && *x) && !(w && *w)) return false;
        // GTK takes its own options out of the vector it is given: hand it a
        // copy so the program's arguments stay as they came.
        std::vector<char*> copy(argv, argv + argc);
        copy.push_back(nullptr);
        int n = argc;
        char** v = copy.data();
        if (gtk_init_check(&n, &v)) return true;
        // Said once: without it every panel would quietly answer Cancel.
        std::fprintf(stderr, "imagebatch: cannot open the display %s; no windows or panels can be shown\n",
                     x && *x ? x : w);
        return false;
    }();
    return opened;
}

}  // namespace

bool available() { return open_once(0, nullptr); }

bool open(int argc, char** argv) { return open_once(argc, argv); }

}  // namespace platform::display
