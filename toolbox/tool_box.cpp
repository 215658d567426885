/*
 * Builds an instance and hands it to the platform to be connected to the "formats" interface;
 * set_outlet stores objects by outlet name and answers false for a name it does not know.
 */
#include "toolbox/tool_box.h"

#include "platform/interface_resources.h"

namespace toolbox {

Object cToolBox::make(const platform::Class& cls) {
    Object instance(std::make_shared<cToolBox>(cls));
    platform::interface_resources::connect(instance, platform::interface_resources::path_of("formats"), "wwFormats");
    return instance;
}

bool cToolBox::set_outlet(std::string_view name, const Object& value) {
    if (name == "wwFormats") wwFormats = value;
    else if (name == "pubFileType") pubFileType = value;
    else if (name == "pubJPEGcompression") pubJPEGcompression = value;
    else return false;
    return true;
}

}  // namespace toolbox
