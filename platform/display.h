#pragma once
// Whether windows and panels can be shown on a display: the one answer for
// the application's loop, its windows and its panels.
namespace platform::display {

// True when a display is named (DISPLAY or WAYLAND_DISPLAY), panels are not
// forced to another driver (IMAGEBATCH_PANELS), and the toolkit opens it.
// The toolkit is initialised on the first call only; a display that is named
// but cannot be opened is said once on stderr.
bool available();
// The same, handing the toolkit the program's arguments when this is the
// first call; the arguments themselves are left as they are.
bool open(int argc, char** argv);

}  // namespace platform::display
