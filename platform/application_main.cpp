// The application main function: the script delegate's launch handlers,
// then the loop.
#include <cstdio>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/display.h"
#include "platform/script_bridge.h"

namespace platform::application {

int main(int argc, char** argv) {
    // Set before the delegate is made, so that its script can already see the arguments.
    set_arguments(argc, argv);
    display::use_arguments(argc, argv);

    const Bundle* bundle = Bundle::main();
    // Without a bundle or this entry there is no delegate, and control goes straight to the loop.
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
            // Called in launch order on the same instance, each with a single nil argument. An
            // error in the first is printed and the second is still called.
            for (const char* handler : {"applicationWillFinishLaunching:", "applicationDidFinishLaunching:"})
                if (!bridge.call_handler(handle, handler, {Object()}, had, error))
                    std::fprintf(stderr, "imagebatch: %s\n", error.c_str());
        }
    }
    // Work the handlers scheduled runs here; with nothing pending this returns at once. The status
    // is 0 even after a delegate error.
    run_until_idle();
    return 0;
}

}  // namespace platform::application
