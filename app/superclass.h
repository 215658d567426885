#pragma once
// ASSuperclass: the class that script classes inherit from. It has no fields
// and no operations of its own, and adopts ASSheetProtocol, whose one
// operation, sheetDidEnd:returnCode:contextInfo:, is optional.
#include "platform/runtime.h"

namespace imagebatch {

inline constexpr const char* kSuperclassName = "ASSuperclass";
inline constexpr const char* kSheetProtocolName = "ASSheetProtocol";

void register_superclass(platform::Runtime& rt);

}  // namespace imagebatch
