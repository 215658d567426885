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

// Loads the view `root_id` of the file and connects it to `owner` (an
// Instance) as interface resources do: the view and each popup go to the
// owner's outlets of their ids, and each popup's action sends its selector
// to the owner, with the popup as the sender. The owner is held weakly, so
// its own view does not keep it alive. Nothing happens without the file.
void connect(const Object& owner, const std::string& file, const std::string& root_id);

}  // namespace platform::interface_resources
