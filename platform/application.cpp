/*
 * Keeps the process arguments and runs a GLib main loop while a count of pending work is above
 * zero. hold and schedule raise the count, release and each finished timer lower it, and reaching
 * zero quits the loop.
 */
#include "platform/application.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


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
    // Released only after the work ran, so work that schedules more takes the count from 1 to 2
    // and back to 1, and the loop goes on.
    release();
    return G_SOURCE_REMOVE;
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
    // Rounded to the nearest millisecond: 0.0126 s gives 13.
    const guint ms = seconds > 0 ? guint(seconds * 1000.0 + 0.5) : 0;
    g_timeout_add(ms, run_scheduled, new Scheduled{std::move(work)});
}

void run_until_idle() {
    // A call made from inside the running loop returns at once instead of nesting a second one.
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

}  // namespace platform::application
