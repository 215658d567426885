#pragma once
// Windows built from the bundle's interface resources (.ui files read by
// GtkBuilder) and the controls in them, as scripts see them:
//   NSBundle            mainBundle, loadNibNamed:owner:
//   NSWindow            setTitle:, makeKeyAndOrderFront:, close, isVisible
//   NSButton            title, setTitle:, isEnabled, setEnabled:, state, setState:
//   NSProgressIndicator setMaxValue:, setDoubleValue:, doubleValue
//   NSTextView          setString:, appendString:, string
//   NSTextField         setStringValue:, stringValue
//   NSPopUpButton       removeAllItems, addItemWithTitle:, numberOfItems,
//                       indexOfSelectedItem, selectItemAtIndex: (beside the
//                       selectors of the save dialog's popups)
//   NSApplication       processPendingEvents
// The owner of a window is a script object: every object of the file with an
// id becomes the owner's field of that name, and each signal handler named in
// the file is a selector sent to the owner with the object as sender. A
// shown window keeps the application's loop alive until it is destroyed.
#include "platform/runtime.h"

namespace platform {

void register_window_classes(Runtime& runtime);

}  // namespace platform
