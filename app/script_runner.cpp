// imagebatch-script FILE.lua [ARGS...]: runs one script with the bridge and
// the platform of the application, without the bundle's scripts.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/script_bridge.h"

int main(int argc, char* argv[]) {
    // The user's locale, so typed UTF-8 reaches the prompts; numbers keep the text Lua makes.
    std::setlocale(LC_ALL, ""); std::setlocale(LC_NUMERIC, "C");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.lua [ARGS...]\n", argv[0]);
        return 2;
    }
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
