#include "app/superclass.h"

#include "platform/runtime.h"

namespace imagebatch {

namespace {

void register_superclass() {
    platform::Runtime& rt = platform::Runtime::shared();
    const platform::Protocol& sheet = rt.define_protocol({kSheetProtocolName, {}, {"sheetDidEnd:returnCode:contextInfo:"}});
    rt.define_class(kSuperclassName, "NSObject").adopt(&sheet);
}

[[maybe_unused]] const bool registered = (register_superclass(), true);

}  // namespace

}  // namespace imagebatch
