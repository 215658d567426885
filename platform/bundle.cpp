/*
 * Finds the application's folder from the running executable and serves its contents: paths,
 * Info.plist texts and scripts. main() searches once and keeps the answer for the life of the
 * process, while info_text() reads the property list again on each call. Scripts are run through
 * the shared ScriptBridge.
 */
#include "platform/bundle.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "platform/property_list.h"
#include "platform/script_bridge.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string executable_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink() does not end the text with a NUL, so the string is built from the count.
    if (n <= 0) return {};
    return fs::path(std::string(buf, std::size_t(n))).parent_path().string();
}

bool is_bundle(const fs::path& p) {
    std::error_code ec;
    // The error code overload answers false for a folder that is missing or unreadable, where the
    // other would throw.
    return fs::is_regular_file(p / "Contents" / "Info.plist", ec);
}

}  // namespace

std::optional<Bundle> Bundle::at(const std::string& folder) {
    if (!is_bundle(folder)) return std::nullopt;
    return Bundle(folder);
}

const Bundle* Bundle::main() {
    // Set on the first call, and a failed search is kept as well. The pointer handed out stays
    // valid because the object is static.
    static const std::optional<Bundle> bundle = []() -> std::optional<Bundle> {
        const fs::path exe = executable_folder();
        if (exe.empty()) return std::nullopt;
        // Inside a bundle: <bundle>/Contents/bin/imagebatch.
        if (exe.filename() == "bin" && exe.parent_path().filename() == "Contents") {
            // From /opt/imagebatch.app/Contents/bin, two parents up is /opt/imagebatch.app.
            // Without an Info.plist there, the search goes on beside the executable.
            if (auto b = at(exe.parent_path().parent_path().string())) return b;
        }
        // In a build tree: the bundle beside the executable.
        return at((exe / "imagebatch.app").string());
    }();
    return bundle ? &*bundle : nullptr;
}

std::optional<Text> Bundle::info_text(const std::string& key) const {
    const Object root = property_list::read_dictionary(text_from_utf8(path_ + "/Contents/Info.plist"));
    const auto* dict = root.as<DictionaryValue>();
    if (!dict) return std::nullopt;
    const Object value = dict->find(Object::text(text_from_utf8(key)));
    const Text* text = value.is(Kind::Text) ? value.text_value() : nullptr;
    if (!text) return std::nullopt;
    return *text;
}

void Bundle::load_scripts() const {
    const std::string folder = resource_path() + "/scripts";
    ScriptBridge& bridge = ScriptBridge::shared();
    std::string error;
    // A bundle with main.lua is made of modules: main.lua requires the others
    // from this folder and nowhere else.
    std::error_code ec;
    if (fs::is_regular_file(folder + "/main.lua", ec)) {
        // Must come before main.lua runs, since its first lines may already call require.
        bridge.set_module_folder(folder);
        if (!bridge.run_file(folder + "/main.lua", {}, error)) std::fprintf(stderr, "imagebatch: %s\n", error.c_str());
        return;
    }
    // Otherwise every script, in name order.
    std::vector<std::string> scripts;
    // If the folder cannot be opened, the iterator equals the end and no script is run.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".lua") scripts.push_back(entry.path().string());
    // Directory order is unspecified. The sort compares characters, so "10.lua" runs before
    // "2.lua".
    std::sort(scripts.begin(), scripts.end());
    for (const auto& script : scripts)
        if (!bridge.run_file(script, {}, error)) std::fprintf(stderr, "imagebatch: %s\n", error.c_str());
}

}  // namespace platform
