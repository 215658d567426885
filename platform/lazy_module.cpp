#include "platform/lazy_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::lazy_module {

namespace {

// Recursive: a module's initialisers may call into another module.
std::recursive_mutex g_mutex;

[[noreturn]] void broken(const char* file, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "imagebatch: cannot load %s: %s\n", file, what ? what : "unknown error");
    std::_Exit(127);
}

}  // namespace

bool loaded(const char* file) {
    // RTLD_NOLOAD answers without loading anything.
    void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

}  // namespace platform::lazy_module

extern "C" void* imagebatch_lazy_resolve(platform::lazy_module::Module* module, std::size_t index) {
    using platform::lazy_module::broken;
    // Worker threads may reach a module first: one of them loads it.
    std::lock_guard lock(platform::lazy_module::g_mutex);
    if (void* f = __atomic_load_n(&module->table[index], __ATOMIC_ACQUIRE)) return f;
    // Found through the run path the build gives the program, relative to
    // its own location, so the installed tree can move. Never unloaded.
    void* handle = dlopen(module->file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) broken(module->file, dlerror());
    for (std::size_t k = 0; k < module->count; ++k) {
        void* f = dlsym(handle, module->names[k]);
        if (!f) broken(module->file, dlerror());
        __atomic_store_n(&module->table[k], f, __ATOMIC_RELEASE);
    }
    return module->table[index];
}
