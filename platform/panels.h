#pragma once
// Modal open and save panels. One panel object holds the settings a caller
// makes, runs modally through one of the implementations (GTK, terminal,
// replay), and then holds the user's choice as file URLs. Alerts
// (platform/alerts.h) run through the same implementations.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/objects.h"
#include "platform/views.h"

namespace platform {

class AlertValue;
class PanelValue;
class Runtime;

// What shows a panel to the user: it runs one panel until it closes and
// answers the response (1 = confirmed), leaving the choice in the panel.
class PanelDriver {
public:
    virtual ~PanelDriver() = default;
    virtual long run(PanelValue& panel) = 0;
    // The running panel's allowed types changed (a popup's action, say).
    virtual void allowed_types_changed(PanelValue&) {}
    // Runs one alert until it closes: the chosen button's index, leaving
    // what was typed in the alert's field; -1 when dismissed.
    virtual long run_alert(AlertValue&) { return -1; }
    // What interfaceStyle answers while this driver runs panels and alerts.
    virtual const char* style() const { return "custom"; }
};

class PanelValue : public Value {
public:
    enum class Type { Open, Save };
    explicit PanelValue(Type type) : type(type), can_create_directories(type == Type::Save) {}

    Kind kind() const override { return Kind::Native; }
    std::string class_name() const override { return type == Type::Open ? "NSOpenPanel" : "NSSavePanel"; }
    Text description() const override;

    const Type type;

    // Settings, with the panel's defaults.
    bool can_choose_files = true;
    bool can_choose_directories = false;
    bool allows_multiple_selection = false;
    bool can_create_directories;  // open panels: no; save panels: yes
    std::optional<std::vector<Text>> allowed_file_types;  // none: every type
    bool allows_other_file_types = false;
    Text name_field;
    bool shows_hidden_files = false;
    bool treats_file_packages_as_directories = false;
    Object directory_url;  // where the panel starts; null: its own default
    Object accessory_view;  // a ViewValue, or null
    // What the user is asked: the window's title, a line above the files and
    // the confirm button's title; empty: the panel's own (see shown_title).
    Text title;
    Text message;
    Text prompt;
    // The purpose the panel serves: the folder last used is remembered under
    // it, so the next panel for that purpose starts there. Empty: the kind
    // of panel (files, a folder, a save) is the purpose.
    std::string identifier;

    void set_allowed_file_types(std::optional<std::vector<Text>> types);

    // The one rule of which items may be chosen by type: in an open panel a
    // folder always may (whether folders may be chosen is another rule), a
    // file when no list restricts the types or its extension is one of them,
    // without regard to case; in a save panel, a name that ends in one of
    // them once conformed, or any name when other types are allowed.
    bool accepts(TextView path) const;
    // The extension part of that rule, for a list of types.
    static bool has_type(const std::vector<Text>& types, TextView path);
    // The allowed types as the user reads them ("jpg, jpeg"); empty when
    // every type is allowed.
    std::string allowed_types_text() const;
    // Whether an allowed-type list restricts anything (an empty list does not).
    bool restricts_types() const { return allowed_file_types && !allowed_file_types->empty(); }

    // The title shown: the caller's, else one that says what is chosen
    // ("Choose a folder", "Choose images", "Choose where to save").
    Text shown_title() const;
    // The purpose the start folder is remembered under.
    std::string purpose() const;
    // Where the panel starts: the caller's folder, else the one last used
    // for this purpose, else the user's pictures folder; empty when none of
    // them is there.
    std::string start_folder() const;

    // Shows the panel and blocks until it closes; 1 means confirmed.
    long run_modal();
    bool running() const { return driver_ != nullptr; }

    // The choice: the open panel's items (URLs) in its order; the save
    // panel's destination.
    std::vector<Object> urls;
    Object url() const { return urls.empty() ? Object() : urls.front(); }

    // A save panel whose only allowed type is one type, other types not
    // allowed, answers a path ending in that type's extension: appended when
    // the chosen name lacks it (compared ignoring case).
    Text conform_save_name(TextView path) const;

private:
    void remember_choice() const;
    PanelDriver* driver_ = nullptr;
};

namespace panels {

Object open_panel();
Object save_panel();

// The implementation panels run through: IMAGEBATCH_PANELS=gtk|terminal|replay,
// else GTK when a display opens, else the terminal when standard input is
// one, else none (every panel is cancelled).
PanelDriver* driver();
// For tests: run panels through this driver instead (null: the default).
void set_driver_for_testing(PanelDriver* driver);
// The name of driver()'s kind: "gtk", "terminal", "replay", or "none".
std::string interface_style();

// The implementations. gtk_driver() is null when no display opens.
PanelDriver* gtk_driver();
PanelDriver* terminal_driver();
PanelDriver* replay_driver();

// The title and purpose the next panel that runs takes when its caller set
// none (for panels that a toolbox operation makes); cleared as that panel
// runs. Empty texts clear them.
void set_next_panel(Text title, std::string identifier);

// The folder remembered for a purpose, from the application's home; empty
// when none is.
std::string remembered_folder(const std::string& purpose);
// Remembers the folder for the purpose; false when it cannot be stored.
bool remember_folder(const std::string& purpose, const std::string& folder);

// The application's main window (a GtkWindow*), which panels and alerts
// belong to while it is shown; null when it is gone. The window code sets
// it when it shows the window; a window destroyed later clears itself.
void set_parent_window(void* gtk_window);

// Appends the panel's line to the file IMAGEBATCH_PANEL_LOG names, if any.
void log_panel(const PanelValue& panel);
// Appends one line (its end added here) to that file, if any.
void append_to_log(std::string line);

}  // namespace panels

}  // namespace platform
