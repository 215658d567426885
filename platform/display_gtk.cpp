#include <gtk/gtk.h>

#include <vector>

#include "platform/display.h"

namespace platform::display {

bool open_toolkit(int argc, char** argv) {
    // GTK takes its own options out of the vector it is given: hand it a
    // copy so the program's arguments stay as they came.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    int n = argc;
    char** v = copy.data();
    // main has set the locale already, numbers kept as Lua writes them;
    // GTK would take the user's locale whole again.
    gtk_disable_setlocale();
    return gtk_init_check(&n, &v);
}

}  // namespace platform::display
