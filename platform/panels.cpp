/*
 * Turns a panel's settings into the user's choice of files and keeps the folder worked in for the
 * next panel. A caller makes a panel, sets its fields and calls run_modal, which takes any title
 * and identifier given ahead, logs the panel, has the driver from panels::driver() fill urls, then
 * fixes a save name's extension and stores the folder. That folder comes back through start_folder
 * under the same purpose(), so both sides must derive the purpose from the same settings. The
 * testing driver and the values given ahead are process-wide and have no lock.
 */
#include "platform/panels.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/home.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/url.h"

namespace platform {

namespace {

// Borrowed: nothing here deletes it, so whoever sets it keeps it alive until it is replaced or set
// back to null.
PanelDriver* g_testing_driver = nullptr;

// What a panel that a toolbox operation makes is about, given ahead by the script.
Text g_next_title;
std::string g_next_identifier;

constexpr const char* kFoldersFile = "PanelFolders.ini";
constexpr const char* kFoldersGroup = "Folders";

// stat follows symbolic links, so a link to a folder counts as one. An empty path, a missing item
// or a failed stat all answer false.
bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
    return paths::to_fs(paths::deleting_last_path_component(paths::from_fs(path)));
}

// Extensions whose files the titles call images (the image lists hold PDF).
bool is_image_type(const Text& type) {
    static const char16_t* const kImages[] = {u"jpg", u"jpeg", u"jpe", u"png", u"tif", u"tiff", u"gif", u"bmp", u"jp2",
                                              u"j2k", u"jpf", u"jpx", u"webp", u"heic", u"heif", u"avif", u"pdf"};
    const Text folded = text::case_folded(type);
    for (const char16_t* t : kImages)
        if (folded == t) return true;
    return false;
}

// A key file key: its own syntax characters would end the key.
std::string key_of(const std::string& purpose) {
    // An empty purpose is filed under "panel". Replacing maps "my panel" and "my=panel" both to
    // "my-panel", so such purposes share one remembered folder.
    std::string key = purpose.empty() ? "panel" : purpose;
    for (char& c : key)
        if (c == '=' || c == '[' || c == ']' || c == '\n' || c == '\r' || c == ' ') c = '-';
    return key;
}

std::string folders_file() { return paths::to_fs(home::container_path(text_from_utf8(kFoldersFile))); }

const char* yes_no(bool b) { return b ? "yes" : "no"; }

std::string types_field(const std::optional<std::vector<Text>>& types) {
    // The log tells no list ("*") from an empty list (nothing after "types="), although
    // restricts_types treats both as unrestricted. A list of jpg and png gives "jpg,png".
    if (!types) return "*";
    std::string out;
    for (const Text& t : *types) {
        if (!out.empty()) out += ',';
        out += utf8_from_text(t);
    }
    return out;
}

}  // namespace

Text PanelValue::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    std::string out = "<";
    out += class_name();
    out += ": ";
    out += buf;
    out += '>';
    return text_from_utf8(out);
}

// The list is stored before the driver is told, since the driver reads the new types from the
// panel itself. Outside a run driver_ is null and the list is just kept.
void PanelValue::set_allowed_file_types(std::optional<std::vector<Text>> types) {
    allowed_file_types = std::move(types);
    if (driver_) driver_->allowed_types_changed(*this);
}

// The first return also guarantees that the list exists where it is dereferenced below. In a save
// panel allowing jpg alone, "a" is tested as "a.jpg" and passes; with jpg and png allowed it stays
// "a" and is refused.
bool PanelValue::accepts(TextView path) const {
    if (!restricts_types()) return true;
    if (type == Type::Save) {
        if (allows_other_file_types) return true;
    } else if (is_folder(paths::to_fs(path))) {
        return true;
    }
    return has_type(*allowed_file_types, type == Type::Save ? conform_save_name(path) : Text(path));
}

bool PanelValue::has_type(const std::vector<Text>& types, TextView path) {
    const Text ext = text::case_folded(paths::path_extension(path));
    // Empty entries are skipped, as one would otherwise match a path that has no extension.
    for (const Text& t : types)
        if (!t.empty() && text::case_folded(t) == ext) return true;
    return false;
}

std::string PanelValue::allowed_types_text() const {
    std::string out;
    if (!restricts_types()) return out;
    for (const Text& t : *allowed_file_types) {
        if (t.empty()) continue;
        if (!out.empty()) out += ", ";
        out += utf8_from_text(t);
    }
    return out;
}

Text PanelValue::shown_title() const {
    if (!title.empty()) return title;
    if (type == Type::Save) return u"Choose where to save";
    const bool several = allows_multiple_selection;
    if (can_choose_directories && !can_choose_files) return several ? u"Choose folders" : u"Choose a folder";
    // Starts false without a restricting list, so a panel open to every type speaks of files. One
    // other type is enough to do the same: jpg and txt give "Choose a file".
    bool images = restricts_types();
    if (images)
        for (const Text& t : *allowed_file_types) images = images && is_image_type(t);
    if (can_choose_directories)
        return images ? (several ? u"Choose images or folders" : u"Choose an image or a folder")
                      : (several ? u"Choose files or folders" : u"Choose a file or a folder");
    return images ? (several ? u"Choose images" : u"Choose an image") : (several ? u"Choose files" : u"Choose a file");
}

std::string PanelValue::purpose() const {
    if (!identifier.empty()) return identifier;
    if (type == Type::Save) return "save";
    if (can_choose_directories && !can_choose_files) return "open-folder";
    return can_choose_directories ? "open-any" : "open-files";
}

std::string PanelValue::start_folder() const {
    // A caller's folder that is not a file URL, or is no longer there, falls through to the
    // remembered one instead of ending the search.
    if (auto* folder = directory_url.as<URLValue>(); folder && folder->is_file_url()) {
        const std::string path = paths::to_fs(folder->path());
        if (is_folder(path)) return path;
    }
    const std::string remembered = panels::remembered_folder(purpose());
    if (is_folder(remembered)) return remembered;
    // A folder since removed: where it was.
    if (!remembered.empty() && is_folder(parent_of(remembered))) return parent_of(remembered);
    // GLib owns this string, so it is not freed, and it is null when the user has no such folder
    // configured.
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (pictures && is_folder(pictures)) return pictures;
    return "";
}

// The extension is appended, never swapped: with jpg allowed, "a.png" becomes "a.png.jpg", while
// "a.JPG" stays as it is. With several types there is no telling which to add, so the path is
// returned unchanged.
Text PanelValue::conform_save_name(TextView path) const {
    if (type != Type::Save || allows_other_file_types || !allowed_file_types || allowed_file_types->size() != 1)
        return Text(path);
    const Text& ext = allowed_file_types->front();
    if (ext.empty() || text::case_folded(paths::path_extension(path)) == text::case_folded(ext)) return Text(path);
    Text out(path);
    out += u'.';
    out += ext;
    return out;
}

long PanelValue::run_modal() {
    // Given ahead for this panel: taken by the next one that runs, whatever it answers.
    if (title.empty()) title = std::move(g_next_title);
    if (identifier.empty()) identifier = std::move(g_next_identifier);
    // Cleared even when the panel had its own values, or they would reach a later panel. A
    // moved-from string has no guaranteed content either.
    g_next_title.clear();
    g_next_identifier.clear();
    // Logged after the values given ahead are taken, so they show in the line, and before the
    // driver is looked up, so a panel that nothing can show is logged too.
    panels::log_panel(*this);
    // A panel can run again, and a driver may append to urls, as the GTK one does; an earlier
    // choice must not remain.
    urls.clear();
    PanelDriver* driver = panels::driver();
    if (!driver) return 0;
    // Set just for the length of the run: running() and set_allowed_file_types rely on it.
    driver_ = driver;
    long response = 0;
    try {
        response = driver->run(*this);
    } catch (...) {
        // Without this reset a panel whose action threw would still count as running and pass type
        // changes to the driver.
        driver_ = nullptr;
        throw;
    }
    driver_ = nullptr;
    // Any response but 1 counts as not confirmed, so whatever a driver left in urls is dropped.
    if (response != 1) {
        urls.clear();
        return response;
    }
    if (type == Type::Save && !urls.empty()) {
        // The destination always carries the one allowed type's extension.
        if (auto* u = urls.front().as<URLValue>(); u && u->is_file_url()) {
            const Text path = u->path();
            const Text conformed = conform_save_name(path);
            if (conformed != path) urls.front() = url::file_url_with_path(conformed);
        }
        urls.resize(1);
    }
    remember_choice();
    return response;
}

// The folder the user worked in: where the files were, the folder chosen.
void PanelValue::remember_choice() const {
    auto* first = urls.empty() ? nullptr : urls.front().as<URLValue>();
    if (!first || !first->is_file_url()) return;
    const std::string path = paths::to_fs(first->path());
    // Choosing the folder /a/b remembers /a/b itself; choosing the file /a/b/c.jpg remembers /a/b.
    // With several items the first one decides.
    const bool chose_folder = type == Type::Open && can_choose_directories && is_folder(path);
    const std::string folder = chose_folder ? path : parent_of(path);
    if (!is_folder(folder)) return;
    // Not being able to keep it only costs the next panel its start.
    panels::remember_folder(purpose(), folder);
}

namespace panels {

Object open_panel() { return Object(std::make_shared<PanelValue>(PanelValue::Type::Open)); }
Object save_panel() { return Object(std::make_shared<PanelValue>(PanelValue::Type::Save)); }

void set_driver_for_testing(PanelDriver* driver) { g_testing_driver = driver; }

// Replaces both pending values at once; a pair that no panel has taken yet is lost.
void set_next_panel(Text title, std::string identifier) {
    g_next_title = std::move(title);
    g_next_identifier = std::move(identifier);
}

std::string remembered_folder(const std::string& purpose) {
    GKeyFile* file = g_key_file_new();
    std::string out;
    if (g_key_file_load_from_file(file, folders_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
        // A missing key gives null, which leaves the result empty; g_free accepts null, so both
        // strings are released on every path.
        gchar* uri = g_key_file_get_string(file, kFoldersGroup, key_of(purpose).c_str(), nullptr);
        gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
        if (path) out = path;
        g_free(path);
        g_free(uri);
    }
    g_key_file_free(file);
    return out;
}

bool remember_folder(const std::string& purpose, const std::string& folder) {
    // Stored as a URI because a key file holds UTF-8 text and a folder name may hold other bytes,
    // which the URI escapes. GLib refuses a relative path here, and the answer is then false.
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return false;
    const std::string path = folders_file();
    GKeyFile* file = g_key_file_new();
    // A missing or damaged file starts afresh; only this one line changes.
    g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(file, kFoldersGroup, key_of(purpose).c_str(), uri);
    g_free(uri);
    // Written to a temporary file and renamed over the old one.
    const bool ok = g_key_file_save_to_file(file, path.c_str(), nullptr);
    g_key_file_free(file);
    return ok;
}

// Looked up afresh on each call, with the testing driver ahead of the environment. A forced name
// has no fallback: "gtk" without a display gives null even in a terminal, and so does an unknown
// name. An empty variable counts as unset.
PanelDriver* driver() {
    if (g_testing_driver) return g_testing_driver;
    const char* forced = std::getenv("IMAGEBATCH_PANELS");
    if (forced && *forced) {
        if (std::strcmp(forced, "replay") == 0) return replay_driver();
        if (std::strcmp(forced, "terminal") == 0) return terminal_driver();
        if (std::strcmp(forced, "gtk") == 0) return gtk_driver();
        return nullptr;
    }
    if (PanelDriver* gtk = gtk_driver()) return gtk;
    if (::isatty(STDIN_FILENO)) return terminal_driver();
    return nullptr;
}

std::string interface_style() {
    // A testing driver answers with its own style, which is "custom" unless it overrides it.
    const PanelDriver* d = driver();
    return d ? d->style() : "none";
}

void log_panel(const PanelValue& panel) {
    const char* log = std::getenv("IMAGEBATCH_PANEL_LOG");
    if (!log || !*log) return;
    std::string line;
    // Fields are separated by tabs, and each kind logs its own set: the start folder appears for
    // save panels, the multiple choice for open ones.
    if (panel.type == PanelValue::Type::Open) {
        line = std::string("open\tfiles=") + yes_no(panel.can_choose_files) + "\tfolders=" +
               yes_no(panel.can_choose_directories) + "\tmultiple=" + yes_no(panel.allows_multiple_selection) +
               "\tcreateFolders=" + yes_no(panel.can_create_directories) + "\ttypes=" + types_field(panel.allowed_file_types);
    } else {
        const auto* folder = panel.directory_url.as<URLValue>();
        line = "save\ttypes=" + types_field(panel.allowed_file_types) + "\tothers=" + yes_no(panel.allows_other_file_types) +
               "\tname=" + utf8_from_text(panel.name_field) + "\tfolder=" + (folder ? utf8_from_text(folder->path()) : "") +
               "\taccessory=" + yes_no(bool(panel.accessory_view));
    }
    // Only what a caller gave: lines of panels without them stay as they were.
    if (!panel.title.empty()) line += "\ttitle=" + utf8_from_text(panel.title);
    if (!panel.identifier.empty()) line += "\tpurpose=" + panel.identifier;
    append_to_log(std::move(line));
}

void append_to_log(std::string line) {
    const char* log = std::getenv("IMAGEBATCH_PANEL_LOG");
    if (!log || !*log) return;
    // The line end goes in before the write, so that text and end travel in the same call.
    line += '\n';
    // One write on an O_APPEND file: lines of several processes never mix.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A log that cannot be opened or written is ignored, so logging does not change how a panel
    // runs.
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace panels

}  // namespace platform
