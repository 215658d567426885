#include "platform/panels.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/url.h"

namespace platform {

namespace {

PanelDriver* g_testing_driver = nullptr;

Text lower_ascii(TextView t) {
    Text out(t);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return out;
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

std::string types_field(const std::optional<std::vector<Text>>& types) {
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

void PanelValue::set_allowed_file_types(std::optional<std::vector<Text>> types) {
    allowed_file_types = std::move(types);
    if (driver_) driver_->allowed_types_changed(*this);
}

Text PanelValue::conform_save_name(TextView path) const {
    if (type != Type::Save || allows_other_file_types || !allowed_file_types || allowed_file_types->size() != 1)
        return Text(path);
    const Text& ext = allowed_file_types->front();
    if (ext.empty() || lower_ascii(paths::path_extension(path)) == lower_ascii(ext)) return Text(path);
    Text out(path);
    out += u'.';
    out += ext;
    return out;
}

long PanelValue::run_modal() {
    panels::log_panel(*this);
    urls.clear();
    PanelDriver* driver = panels::driver();
    if (!driver) return 0;
    driver_ = driver;
    long response = 0;
    try {
        response = driver->run(*this);
    } catch (...) {
        driver_ = nullptr;
        throw;
    }
    driver_ = nullptr;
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
    return response;
}

namespace panels {

Object open_panel() { return Object(std::make_shared<PanelValue>(PanelValue::Type::Open)); }
Object save_panel() { return Object(std::make_shared<PanelValue>(PanelValue::Type::Save)); }

void set_driver_for_testing(PanelDriver* driver) { g_testing_driver = driver; }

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
    const PanelDriver* d = driver();
    return d ? d->style() : "none";
}

void log_panel(const PanelValue& panel) {
    const char* log = std::getenv("IMAGEBATCH_PANEL_LOG");
    if (!log || !*log) return;
    std::string line;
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
    append_to_log(std::move(line));
}

void append_to_log(std::string line) {
    const char* log = std::getenv("IMAGEBATCH_PANEL_LOG");
    if (!log || !*log) return;
    line += '\n';
    // One write on an O_APPEND file: lines of several processes never mix.
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace panels

}  // namespace platform
