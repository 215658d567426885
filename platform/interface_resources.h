#pragma once
// Interface resources: views described in the bundle's .ui files (GtkBuilder
// XML). Loading one gives the view with its popups, their titles, selection
// and enabled state, and the name of each popup's action ("changed" signal
// handler, a selector such as "hChooseFileType:").
#include <string>

#include "platform/objects.h"

namespace platform::interface_resources {

// The .ui file of the main bundle's Resources/ui folder, by name ("formats").
std::string path_of(const std::string& name);

struct Connection {
    std::string popup;     // the popup's id
    std::string selector;  // its action
};

// The object `root_id` of the file as a ViewValue, or null when the file or
// the object is not there. Actions are listed in `connections`; the caller
// decides whom they reach.
Object load_view(const std::string& file, const std::string& root_id, std::vector<Connection>* connections = nullptr);

}  // namespace platform::interface_resources
