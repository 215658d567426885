// Panels answered from a file of scripted user actions, one per line, fields
// separated by one TAB, consumed in order as panels run:
//   confirm<TAB>PATH[<TAB>PATH...]   the panel ends confirmed with these items;
//                                   refused, as a user's choice is, when one
//                                   is not of an allowed type: the panel reads on
//   cancel                          the panel ends cancelled
//   select<TAB>POPUP<TAB>TITLE      while the panel runs, the user picks TITLE in POPUP
// and for alerts, from the same file and place:
//   select<TAB>ITEM                 the user picks ITEM in the alert's list
//   button<TAB>TITLE[<TAB>TEXT]     TEXT typed in the alert's field, then the button TITLE;
//                                   a TITLE that is an item of the list picks it
//                                   and takes the first button (a double click)
//   cancel                          the alert is dismissed
// A panel or an alert that finds no line left is cancelled. The file is read
// again at every panel and alert, so lines appended between two are seen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/views.h"

namespace platform {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

class ReplayDriver : public PanelDriver {
public:
    long run(PanelValue& panel) override {
        std::string line;
        while (next_line(line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::vector<std::string> f = split_tabs(line);
            if (f[0] == "confirm") {
                if (!all_accepted(panel, f)) continue;
                for (std::size_t k = 1; k < f.size(); ++k) panel.urls.push_back(url::file_url_with_path(paths::from_fs(f[k])));
                return 1;
            }
            if (f[0] == "cancel") return 0;
            if (f[0] == "select" && f.size() == 3) {
                select(panel, f[1], f[2]);
                continue;
            }
            std::fprintf(stderr, "imagebatch: replay: not an action: %s\n", line.c_str());
            return 0;
        }
        return 0;
    }

    long run_alert(AlertValue& alert) override {
        std::string line;
        while (next_line(line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::vector<std::string> f = split_tabs(line);
            if (f[0] == "cancel") return -1;
            if (f[0] == "select" && f.size() == 2) {
                const long item = item_named(alert, f[1]);
                if (item < 0) {
                    std::fprintf(stderr, "imagebatch: replay: the alert's list has no item %s\n", f[1].c_str());
                    return -1;
                }
                alert.list_selection = item;
                continue;
            }
            if (f[0] != "button" || f.size() < 2 || f.size() > 3) {
                std::fprintf(stderr, "imagebatch: replay: not an alert's action: %s\n", line.c_str());
                return -1;
            }
            if (f.size() == 3) {
                if (alert.text_field)
                    alert.text_field = text_from_utf8(f[2]);
                else
                    std::fprintf(stderr, "imagebatch: replay: the alert has no text field for %s\n", f[2].c_str());
            }
            const Text title = text_from_utf8(f[1]);
            for (std::size_t k = 0; k < alert.buttons.size(); ++k)
                if (alert.buttons[k] == title) return long(k);
            if (const long item = item_named(alert, f[1]); item >= 0) {
                alert.list_selection = item;
                return 0;
            }
            std::fprintf(stderr, "imagebatch: replay: the alert has no button %s\n", f[1].c_str());
            return -1;
        }
        return -1;
    }

    const char* style() const override { return "replay"; }

private:
    static long item_named(const AlertValue& alert, const std::string& name) {
        const Text wanted = text_from_utf8(name);
        for (std::size_t k = 0; k < alert.list_items.size(); ++k)
            if (alert.list_items[k] == wanted) return long(k);
        return -1;
    }

    // The panel's own type rule, said on standard error when it refuses.
    static bool all_accepted(const PanelValue& panel, const std::vector<std::string>& f) {
        for (std::size_t k = 1; k < f.size(); ++k) {
            if (panel.accepts(paths::from_fs(f[k]))) continue;
            std::fprintf(stderr, "imagebatch: replay: %s is not of a type that can be chosen (%s)\n", f[k].c_str(),
                         panel.allowed_types_text().c_str());
            return false;
        }
        return true;
    }

    bool next_line(std::string& line) {
        const char* file = std::getenv("IMAGEBATCH_PANEL_REPLAY");
        if (!file || !*file) return false;
        // The place read to belongs to one file: another file starts at its top.
        if (file_ != file) {
            file_ = file;
            offset_ = 0;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in || !in.seekg(offset_)) return false;
        if (!std::getline(in, line)) return false;
        // A line still being written (no end yet) is taken as it stands.
        offset_ = in.eof() ? offset_ + std::streamoff(line.size()) : std::streamoff(in.tellg());
        return true;
    }

    static void select(PanelValue& panel, const std::string& popup_id, const std::string& title) {
        auto* view = panel.accessory_view.as<ViewValue>();
        auto* popup = view ? view->popup(popup_id).as<PopupButtonValue>() : nullptr;
        if (!popup || !popup->select_by_user(text_from_utf8(title)))
            std::fprintf(stderr, "imagebatch: replay: cannot select %s in %s\n", title.c_str(), popup_id.c_str());
    }

    std::string file_;
    std::streamoff offset_ = 0;
};

}  // namespace

PanelDriver* panels::replay_driver() {
    static ReplayDriver driver;
    return &driver;
}

}  // namespace platform
