#pragma once
// Services whose libraries are loaded on first use. The build links a
// program with entry points made from a module's objects (see
// tools/lazy_stubs.cmake) instead of the objects themselves; the first call
// of any of them loads the module from the bundle's lib folder and binds
// them all. The service interfaces stay as they are: callers cannot tell.
#include <cstddef>

namespace platform::lazy_module {

// What the build writes for one module.
struct Module {
    const char* file;  // in the bundle's Contents/lib
    std::size_t count;
    void** table;
    const char* const* names;
};

}  // namespace platform::lazy_module

// Called by an entry point on its first call: the address of function
// `index` of the module. A module that cannot be loaded ends the process
// with status 127 after saying why: the installation is broken.
extern "C" void* imagebatch_lazy_resolve(platform::lazy_module::Module* module, std::size_t index);
