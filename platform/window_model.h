#pragma once
// Windows loaded from the bundle's interface resources and the controls in
// them, as scripts see them, whatever shows them. The GTK half
// (platform/windows.cpp) is the one toolkit today; without a display there
// is none, and loading a window answers nothing.
//
// The owner of a window is a script object: every object of the file with an
// id becomes the owner's field of that name, and each signal handler named in
// the file is a selector sent to the owner with the object as sender. A
// shown window keeps the application's loop alive until it is destroyed.
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace platform {

// One control of a window. A control whose widget is gone (the user closed
// its window), or that is of another kind than an operation needs, does
// nothing and answers nothing.
class ControlValue : public Instance {
public:
    using Instance::Instance;

    // Windows.
    virtual void set_title(const Text&) {}
    virtual void present() {}
    virtual void close() {}
    virtual bool visible() const { return false; }
    // Buttons: the title as shown, mnemonic marks left out.
    virtual std::optional<Text> title() const { return std::nullopt; }
    virtual bool enabled() const { return false; }
    virtual void set_enabled(bool) {}
    virtual bool state() const { return false; }
    virtual void set_state(bool) {}
    // Progress indicators show double_value / max_value.
    double max_value = 100;
    double double_value = 0;
    virtual void show_progress() {}
    // Text views and text fields.
    virtual void set_string(const Text&) {}
    virtual void append_string(const Text&) {}
    virtual std::optional<Text> string() const { return std::nullopt; }

    // Every control.
    virtual void set_hidden(bool) {}
    // Boxes show one of the views given to them at a time; a view given
    // again comes back as it was left.
    virtual void set_content_view(ControlValue&) {}
    // Files dropped from a file manager: the owner of the window hears
    // `selector` with the dropped Paths.
    virtual void accept_dropped_files(const std::string& /*selector*/) {}

    // Tables. Each row has a text per column, and may have one more: the
    // colour its texts are shown in ("" the usual one). thumbnails: a file
    // per row (or none) whose thumbnail shows in the first column, made
    // while the row is in view.
    virtual void set_columns(const std::vector<Text>&) {}
    virtual void set_rows(const std::vector<std::vector<Text>>&, const std::vector<Text>& /*thumbnails*/) {}
    virtual std::size_t row_count() const { return 0; }
    virtual std::optional<std::vector<Text>> row_texts(std::size_t) const { return std::nullopt; }
};

class WindowToolkit {
public:
    virtual ~WindowToolkit() = default;
    // The first window of the interface resource file, connected to `owner`
    // (a script object, or null); null when the file cannot be loaded.
    virtual Object load(const std::string& file, const Object& owner) = 0;
    // Runs what the loop has pending, without waiting, so windows redraw and
    // take input while a script works.
    virtual void process_pending_events() = 0;
};

namespace windows {

// The toolkit windows are shown with; null when no display opens. The
// composition root names where it comes from; asked only when a window is
// first needed, so a script that shows none never opens a display.
WindowToolkit* toolkit();
void use_toolkit(WindowToolkit* (*provider)());

}  // namespace windows

}  // namespace platform
