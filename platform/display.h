#pragma once
// Whether windows and panels can be shown on a display: the one answer for
// the application's loop, its windows and its panels.
namespace platform::display {

// True when a display is named (DISPLAY or WAYLAND_DISPLAY), panels are not
// forced to another driver (IMAGEBATCH_PANELS), and the toolkit opens it.
// The toolkit is loaded and initialised on the first call only, so a program
// that never shows anything never pays for it; a display that is named but
// cannot be opened is said once on stderr.
bool available();
// The program's arguments, handed to the toolkit when it is initialised
// (it takes its own options from a copy); the arguments stay as they are.
void use_arguments(int argc, char** argv);

// The toolkit's half (display_gtk.cpp): initialises it on the display.
bool open_toolkit(int argc, char** argv);

}  // namespace platform::display
