#include "platform/application.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bundle.h"
#include "platform/script_bridge.h"

namespace platform::application {

namespace {

std::vector<Text> g_arguments;
int g_pending = 0;
GMainLoop* g_loop = nullptr;

struct Scheduled {
    std::function<void()> work;
};

gboolean run_scheduled(gpointer data) {
    auto* item = static_cast<Scheduled*>(data);
    item->work();
    delete item;
    release();
    return G_SOURCE_REMOVE;
}

bool display_available() {
    const char* panels = std::getenv("IMAGEBATCH_PANELS");
    if (panels && std::strcmp(panels, "gtk") != 0) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// GTK takes its own options out of the vector it is given: hand it a copy so
// the application's arguments stay as they came.
void init_toolkit(int argc, char** argv) {
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    int n = argc;
    char** v = copy.data();
    gtk_init_check(&n, &v);
}

}  // namespace

void set_arguments(int argc, char** argv) {
    g_arguments.clear();
    for (int k = 0; k < argc; ++k) g_arguments.push_back(text_from_utf8(argv[k]));
}

const std::vector<Text>& arguments() { return g_arguments; }

void hold() { ++g_pending; }

void release() {
    if (--g_pending <= 0 && g_loop) g_main_loop_quit(g_loop);
}

void schedule(double seconds, std::function<void()> work) {
    hold();
    const guint ms = seconds > 0 ? guint(seconds * 1000.0 + 0.5) : 0;
    g_timeout_add(ms, run_scheduled, new Scheduled{std::move(work)});
}

void run_until_idle() {
    if (g_pending <= 0 || g_loop) return;
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(g_loop);
    g_main_loop_unref(g_loop);
    g_loop = nullptr;
}

void terminate() {
    std::fflush(nullptr);
    std::exit(0);
}

int main(int argc, char** argv) {
    set_arguments(argc, argv);
    if (display_available()) init_toolkit(argc, argv);

    const Bundle* bundle = Bundle::main();
    const auto delegate = bundle ? bundle->info_text("ScriptDelegateClass") : std::nullopt;
    if (delegate) {
        ScriptBridge& bridge = ScriptBridge::shared();
        int handle = 0;
        std::string error;
        bool had = false;
        const std::string name = utf8_from_text(*delegate);
        if (!bridge.make_script_instance(name, handle, error)) {
            std::fprintf(stderr, "imagebatch: cannot make the application delegate: %s\n", error.c_str());
        } else {
            for (const char* handler : {"applicationWillFinishLaunching:", "applicationDidFinishLaunching:"})
                if (!bridge.call_handler(handle, handler, {Object()}, had, error))
                    std::fprintf(stderr, "imagebatch: %s\n", error.c_str());
        }
    }
    run_until_idle();
    return 0;
}

}  // namespace platform::application
