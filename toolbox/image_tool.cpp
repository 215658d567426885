// The image tool: the staged PNG converted into a PDF by a child process, with
// fixed arguments whatever the script hands over.
#include "platform/home.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/task.h"
#include "toolbox/staging_folder.h"
#include "toolbox/tool_box.h"

namespace toolbox {

namespace {

namespace paths = platform::paths;
using platform::Text;


Text conversionInputPath() {
    return paths::appending_path_component(staging_folder(), platform::settings::kConversionInputName);
}

Text conversionOutputPath() {
    return paths::appending_path_component(staging_folder(), platform::settings::kConversionOutputName);
}

// Installed beside the host, so a build tree and a bundle each run their own.
Text image_tool_path() {
    return platform::task::program_beside_executable(paths::from_fs(platform::settings::kImageToolName));
}

}  // namespace

void cToolBox::hCallShellScript(const Object& /*unused*/) {
    // A tool that fails, or never starts, shows only in a status nobody reads.
    platform::task::run(image_tool_path(),
                        {u"-s", u"format", u"pdf", conversionInputPath(), u"--out", conversionOutputPath()});
}

}  // namespace toolbox
