// imagebatch-script FILE.lua [ARGS...]: runs one script with the bridge and
// the platform of the application, without the bundle's scripts.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/composition.h"
#include "platform/application.h"
#include "platform/script_bridge.h"

namespace {

constexpr const char* kHelp =
    "usage: imagebatch-script FILE.lua [ARG...]\n"
    "       imagebatch-script --help | --version\n"
    "Runs one Lua script with the imagebatch toolbox, without the application's own scripts.\n"
    "  --help     prints this and ends\n"
    "  --version  prints the version and ends\n"
    "Exit status: 0 the script ran to its end, 1 it raised an error, 2 no script was named.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // The user's locale, so typed UTF-8 reaches the prompts; numbers keep the text Lua makes.
    std::setlocale(LC_ALL, ""); std::setlocale(LC_NUMERIC, "C");
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // Options come before the script; everything after it is the script's.
    if (std::string(argv[1]) == "--help") return std::fputs(kHelp, stdout) < 0;
    if (std::string(argv[1]) == "--version") return std::printf("imagebatch-script %s\n", IMAGEBATCH_VERSION) < 0;
    // Into a pipe or a file stdout is fully buffered anyway; a buffer the size
    // of a pipe's spares a script that prints line by line most of its writes.
    // A terminal keeps its line buffering.
    if (!isatty(STDOUT_FILENO)) {
        static char out_buffer[1 << 16];
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    }
    imagebatch::register_classes();
    platform::application::set_arguments(argc, argv);
    platform::ScriptBridge& bridge = platform::ScriptBridge::shared();
    const std::vector<std::string> all(argv, argv + argc);
    bridge.set_arg_table(all, 1);
    std::string error;
    if (!bridge.run_file(argv[1], {all.begin() + 2, all.end()}, error)) {
        std::fprintf(stderr, "imagebatch-script: %s\n", error.c_str());
        return 1;
    }
    platform::application::run_until_idle();
    return 0;
}
