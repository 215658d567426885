#pragma once
// The composition root: every class scripts can reach is registered here,
// by calling its registration, before the bridge makes its script state.
namespace imagebatch {

void register_classes();

}  // namespace imagebatch
