#include <clocale>

#include "app/composition.h"
#include "platform/application.h"
#include "platform/bundle.h"

int main(int argc, char* argv[]) {
    // The user's locale, so typed UTF-8 reaches the prompts; numbers keep the text Lua makes.
    std::setlocale(LC_ALL, ""); std::setlocale(LC_NUMERIC, "C");
    imagebatch::register_classes();
    // Nothing is checked: without a bundle or its scripts the application
    // starts all the same.
    if (const platform::Bundle* bundle = platform::Bundle::main()) bundle->load_scripts();
    return platform::application::main(argc, argv);
}
