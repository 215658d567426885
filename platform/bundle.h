#pragma once
// The application bundle: a folder "imagebatch.app" holding Contents/Info.plist,
// Contents/Resources/scripts/*.lua, Contents/Resources/ui/*.ui and
// Contents/bin/imagebatch. It is found from the executable's own location,
// links followed, so an installed bin/imagebatch that links into the bundle
// finds it wherever the installed tree was moved.
#include <optional>
#include <string>

#include "platform/utf8.h"

namespace platform {

class Bundle {
public:
    // The bundle of the running executable: the one it lives in, or
    // "imagebatch.app" beside it. Absent when there is none.
    static const Bundle* main();
    static std::optional<Bundle> at(const std::string& folder);

    const std::string& path() const { return path_; }
    std::string resource_path() const { return path_ + "/Contents/Resources"; }
    // A text value of Info.plist, absent when missing.
    std::optional<Text> info_text(const std::string& key) const;

    // Loads the bundle's scripts into the script bridge: Resources/scripts/
    // main.lua, with that folder as the one place `require` looks for
    // modules; without a main.lua, every *.lua there in name order. A script
    // that fails is reported on stderr. Nothing is answered.
    void load_scripts() const;

private:
    explicit Bundle(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace platform
