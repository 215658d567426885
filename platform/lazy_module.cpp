#include "platform/lazy_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform::lazy_module {

namespace {

// Recursive: a module's initialisers may call into another module.
std::recursive_mutex g_mutex;

[[noreturn]] void broken(const char* file, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "imagebatch: cannot load %s: %s\n", file, what ? what : "unknown error");
    std::_Exit(127);
}

// The bundle's lib folder, from the program's real location: Contents/bin
// beside Contents/lib once installed; in a build folder the program sits
// beside the bundle. No run path, so no other library is looked up there.
void* open_module(const char* file, std::string& error) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        error = "the program's own location is unknown";
        return nullptr;
    }
    std::string folder(buf, std::size_t(n));
    folder.erase(folder.rfind('/') + 1);
    for (const char* relative : {"../lib/", "imagebatch.app/Contents/lib/"}) {
        const std::string path = folder + relative + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = dlerror();
        error = why ? why : path;
        return nullptr;
    }
    error = "neither " + folder + "../lib/ nor " + folder + "imagebatch.app/Contents/lib/ holds it";
    return nullptr;
}

}  // namespace


}  // namespace platform::lazy_module

extern "C" void* imagebatch_lazy_resolve(platform::lazy_module::Module* module, std::size_t index) {
    using platform::lazy_module::broken;
    // Worker threads may reach a module first: one of them loads it.
    std::lock_guard lock(platform::lazy_module::g_mutex);
    if (void* f = __atomic_load_n(&module->table[index], __ATOMIC_ACQUIRE)) return f;
    // Never unloaded: its functions may be called until the process ends.
    std::string error;
    void* handle = platform::lazy_module::open_module(module->file, error);
    if (!handle) broken(module->file, error.c_str());
    for (std::size_t k = 0; k < module->count; ++k) {
        void* f = dlsym(handle, module->names[k]);
        if (!f) broken(module->file, dlerror());
        __atomic_store_n(&module->table[k], f, __ATOMIC_RELEASE);
    }
    return module->table[index];
}
