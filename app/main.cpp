#include "app/composition.h"
#include "platform/application.h"
#include "platform/bundle.h"

int main(int argc, char* argv[]) {
    imagebatch::register_classes();
    // Nothing is checked: without a bundle or its scripts the application
    // starts all the same.
    if (const platform::Bundle* bundle = platform::Bundle::main()) bundle->load_scripts();
    return platform::application::main(argc, argv);
}
