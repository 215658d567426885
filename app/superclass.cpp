/*
 * Defines the sheet protocol first, because the superclass, a child of NSObject, adopts it by
 * pointer.
 */
#include "app/superclass.h"

#include "platform/runtime.h"

namespace imagebatch {

void register_superclass(platform::Runtime& rt) {
    const platform::Protocol& sheet = rt.define_protocol({kSheetProtocolName, {}, {"sheetDidEnd:returnCode:contextInfo:"}});
    rt.define_class(kSuperclassName, "NSObject").adopt(&sheet);
}

}  // namespace imagebatch
