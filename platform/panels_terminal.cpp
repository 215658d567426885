// Panels asked on the terminal, for sessions without a display (over SSH,
// say). The panel states what may be chosen and reads paths with Tab
// completion; "cancel" or an empty answer cancels. Popups of an accessory
// view are offered as numbered choices before the path. Alerts show their
// texts and numbered buttons, asking for the field's text first.
#include <dirent.h>
#include <fcntl.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/panels.h"
#include "platform/paths.h"
#include "platform/url.h"
#include "platform/views.h"

namespace platform {

namespace {

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string extension_of(const std::string& path) {
    return lower_ascii(paths::to_fs(paths::path_extension(paths::from_fs(path))));
}

bool restricts_types(const PanelValue& panel) {
    return panel.allowed_file_types && !panel.allowed_file_types->empty();
}

bool matches_types(const PanelValue& panel, const std::string& path) {
    const std::string ext = extension_of(path);
    for (const Text& t : *panel.allowed_file_types)
        if (lower_ascii(paths::to_fs(t)) == ext) return true;
    return false;
}

std::string joined_types(const PanelValue& panel) {
    std::string out;
    for (const Text& t : *panel.allowed_file_types) out += (out.empty() ? "" : ", ") + paths::to_fs(t);
    return out;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string current_folder() {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The conversation with the user: the controlling terminal when there is
// one, else standard input and standard error. One for the whole process:
// the terminal library leaks a little at every line editor made after its
// first few.
class Terminal {
public:
    explicit Terminal(History* history) : history_(history) {
        const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        const int fd2 = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0 && fd2 >= 0) {
            in_ = ::fdopen(fd, "r");
            out_ = ::fdopen(fd2, "w");
        } else if (fd >= 0) {
            ::close(fd);
        }
        if (!in_ || !out_) {
            if (in_) std::fclose(in_);
            if (out_) std::fclose(out_);
            in_ = stdin;
            out_ = stderr;
            own_ = false;
        }
        el_ = el_init("imagebatch", in_, out_, out_);
        el_set(el_, EL_CLIENTDATA, this);
        el_set(el_, EL_EDITOR, "emacs");
        el_set(el_, EL_SIGNAL, 1);
        el_set(el_, EL_PROMPT, &Terminal::prompt_of);
        el_set(el_, EL_HIST, history, history_);
        // A completer of our own: the stock one ends a folder with a space.
        // The wide forms: the narrow EL_ADDFN copies its names and never frees them.
        el_wset(el_, EL_ADDFN, L"imagebatch-complete", L"Complete a path", &Terminal::complete);
        el_wset(el_, EL_BIND, L"^I", L"imagebatch-complete", nullptr);
    }
    ~Terminal() {
        el_end(el_);
        if (own_) {
            std::fclose(in_);
            std::fclose(out_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // What the next answers are about: paths relative to `base` (Tab
    // completes them), or, without a base, no paths at all.
    void begin(std::string base, bool show_hidden) {
        base_ = std::move(base);
        show_hidden_ = show_hidden;
    }

    void say(const std::string& line) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }

    // One answer without its line end; none at the end of input.
    std::optional<std::string> ask(const std::string& prompt) {
        prompt_ = prompt;
        int count = 0;
        const char* line = el_gets(el_, &count);
        if (!line || count <= 0) {
            say("");
            return std::nullopt;
        }
        std::string answer(line, std::size_t(count));
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        if (!answer.empty()) {
            HistEvent event;
            history(history_, &event, H_ENTER, answer.c_str());
        }
        return answer;
    }

    // An answer as an absolute path: "~" is the home folder, a relative
    // path starts in the panel's folder.
    std::string resolve(const std::string& answer) const {
        std::string path;
        if (answer == "~" || answer.rfind("~/", 0) == 0) {
            const char* home = std::getenv("HOME");
            path = std::string(home ? home : "") + answer.substr(1);
        } else if (!answer.empty() && answer.front() == '/') {
            path = answer;
        } else {
            path = base_ + "/" + answer;
        }
        // "." and empty components say nothing; ".." is left to the kernel,
        // which follows links the way the user sees them.
        std::string out;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string::npos) slash = path.size();
            const std::string part = path.substr(start, slash - start);
            if (!part.empty() && part != ".") out += "/" + part;
            start = slash + 1;
        }
        return out.empty() ? "/" : out;
    }

    const std::string& base() const { return base_; }

private:
    static Terminal* of(EditLine* el) {
        void* data = nullptr;
        el_get(el, EL_CLIENTDATA, &data);
        return static_cast<Terminal*>(data);
    }

    static char* prompt_of(EditLine* el) { return of(el)->prompt_.data(); }

    static unsigned char complete(EditLine* el, int) {
        Terminal& t = *of(el);
        const LineInfo* line = el_line(el);
        const std::string typed(line->buffer, std::size_t(line->cursor - line->buffer));
        const std::size_t slash = typed.rfind('/');
        const std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
        std::string folder;
        if (t.base_.empty()) return CC_ERROR;  // not a path that is asked for
        if (slash == std::string::npos) {
            folder = typed.rfind('~', 0) == 0 ? std::string() : t.base_;
            if (folder.empty()) return CC_ERROR;  // "~name" is not ours to complete
        } else {
            folder = t.resolve(typed.substr(0, slash + 1));
        }

        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (name.front() == '.' && !t.show_hidden_ && prefix.rfind('.', 0) != 0) continue;
                if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
            }
            ::closedir(dir);
        }
        if (names.empty()) return CC_ERROR;
        std::sort(names.begin(), names.end());
        std::string common = names.front();
        for (const std::string& n : names) {
            std::size_t k = 0;
            while (k < common.size() && k < n.size() && common[k] == n[k]) ++k;
            common.resize(k);
        }
        if (names.size() == 1 && is_directory(folder + "/" + common)) common += "/";
        if (common.size() > prefix.size()) {
            el_insertstr(el, common.substr(prefix.size()).c_str());
            return CC_REFRESH;
        }
        std::fprintf(t.out_, "\n");
        for (const std::string& n : names)
            std::fprintf(t.out_, "  %s%s\n", n.c_str(), is_directory(folder + "/" + n) ? "/" : "");
        std::fflush(t.out_);
        return CC_REDISPLAY;
    }

    History* history_;
    std::string base_;
    bool show_hidden_ = false;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool own_ = true;
    EditLine* el_ = nullptr;
    std::string prompt_;
};

bool is_cancel(const std::string& answer) { return answer.empty() || answer == "cancel"; }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

std::string what_to_open(const PanelValue& panel) {
    const bool several = panel.allows_multiple_selection;
    std::string what;
    if (panel.can_choose_files && panel.can_choose_directories)
        what = several ? "one or more files or folders" : "a file or a folder";
    else if (panel.can_choose_directories)
        what = several ? "one or more folders" : "a folder";
    else
        what = several ? "one or more files" : "a file";
    if (panel.can_choose_files && restricts_types(panel)) what += " (types: " + joined_types(panel) + ")";
    return what;
}

// Why a path may not be chosen in an open panel; empty when it may.
std::string open_refusal(const PanelValue& panel, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "There is no file or folder " + quoted(path) + ".";
    if (S_ISDIR(st.st_mode))
        return panel.can_choose_directories ? "" : quoted(path) + " is a folder; choose " + what_to_open(panel) + ".";
    if (!panel.can_choose_files) return quoted(path) + " is not a folder; choose " + what_to_open(panel) + ".";
    if (restricts_types(panel) && !matches_types(panel, path))
        return quoted(path) + " is not of a type that can be chosen (" + joined_types(panel) + ").";
    return "";
}

long run_open(Terminal& term, PanelValue& panel) {
    if (!panel.can_choose_files && !panel.can_choose_directories) {
        term.say("Open: nothing can be chosen here.");
        return 0;
    }
    term.say("Open: choose " + what_to_open(panel) + ".");
    term.say("Folder: " + term.base());
    term.say(std::string("Type a path (Tab completes)") + (panel.allows_multiple_selection ? ", one per line" : "") +
             "; Return on an empty line or \"cancel\" cancels.");
    std::vector<std::string> chosen;
    for (;;) {
        const bool more = panel.allows_multiple_selection && !chosen.empty();
        const auto answer = term.ask(more ? "Next path (empty line: done): " : "Path: ");
        if (!answer || *answer == "cancel") return 0;
        if (answer->empty()) {
            if (!more) return 0;
            break;
        }
        const std::string path = term.resolve(*answer);
        if (const std::string refusal = open_refusal(panel, path); !refusal.empty()) {
            term.say(refusal);
            continue;
        }
        chosen.push_back(path);
        if (!panel.allows_multiple_selection) break;
    }
    for (const std::string& path : chosen) panel.urls.push_back(url::file_url_with_path(paths::from_fs(path)));
    return 1;
}

// Each enabled popup as a numbered list; an empty answer keeps the choice.
// False when the user cancels.
bool offer_popups(Terminal& term, const PanelValue& panel) {
    auto* view = panel.accessory_view.as<ViewValue>();
    if (!view) return true;
    for (const Object& p : view->popups) {
        auto* popup = p.as<PopupButtonValue>();
        if (!popup || popup->titles.empty()) continue;
        const Object title = popup->title_of_selected_item();
        const std::string current = title ? paths::to_fs(*title.text_value()) : "";
        if (!popup->enabled) {
            term.say(popup->identifier + ": " + current + " (cannot be changed now)");
            continue;
        }
        term.say(popup->identifier + ":");
        for (std::size_t k = 0; k < popup->titles.size(); ++k)
            term.say("  " + std::to_string(k + 1) + ") " + paths::to_fs(popup->titles[k]) +
                     (int(k) == popup->selected ? "  (chosen)" : ""));
        for (;;) {
            const std::string keep = popup->selected >= 0 ? std::to_string(popup->selected + 1) : "none";
            const auto answer = term.ask("Choice [" + keep + "]: ");
            if (!answer || *answer == "cancel") return false;
            if (answer->empty()) break;
            char* end = nullptr;
            const long n = std::strtol(answer->c_str(), &end, 10);
            if (*end != '\0' || n < 1 || std::size_t(n) > popup->titles.size()) {
                term.say("Choose a number from 1 to " + std::to_string(popup->titles.size()) + ".");
                continue;
            }
            if (n - 1 != popup->selected) popup->select_by_user(popup->titles[std::size_t(n - 1)]);
            break;
        }
    }
    return true;
}

long run_save(Terminal& term, PanelValue& panel) {
    if (!offer_popups(term, panel)) return 0;
    // Stated after the popups, whose actions may have changed the types.
    const bool one_of = restricts_types(panel) && !panel.allows_other_file_types;
    term.say("Save: choose where to save" + (one_of ? " (types: " + joined_types(panel) + ")" : std::string()) + ".");
    term.say("Folder: " + term.base());
    const std::string suggested = paths::to_fs(panel.conform_save_name(panel.name_field));
    if (!panel.name_field.empty()) term.say("Name: " + suggested);
    term.say("Type a path or a name (Tab completes); a folder saves under the name above there.");
    term.say("Return on an empty line or \"cancel\" cancels.");
    for (;;) {
        const auto answer = term.ask("Save as: ");
        if (!answer || is_cancel(*answer)) return 0;
        std::string path = term.resolve(*answer);
        if (is_directory(path)) {
            if (panel.name_field.empty()) {
                term.say(quoted(path) + " is a folder; type a file name.");
                continue;
            }
            path = term.resolve(path + "/" + suggested);
        }
        path = paths::to_fs(panel.conform_save_name(paths::from_fs(path)));
        if (one_of && !matches_types(panel, path)) {
            term.say("The name must end in one of the types that can be saved (" + joined_types(panel) + ").");
            continue;
        }
        const std::string folder = paths::to_fs(paths::deleting_last_path_component(paths::from_fs(path)));
        if (!is_directory(folder)) {
            term.say("There is no folder " + quoted(folder) + ".");
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                term.say(quoted(path) + " is a folder; choose another name.");
                continue;
            }
            const auto yes = term.ask(quoted(path) + " already exists. Replace it? (yes/no) ");
            if (!yes) return 0;
            if (*yes != "yes" && *yes != "y") continue;
        }
        panel.urls.push_back(url::file_url_with_path(paths::from_fs(path)));
        return 1;
    }
}

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The button an answer names: its number, or its title ignoring ASCII case;
// -1 when it names none.
long button_named(const AlertValue& alert, const std::string& answer) {
    const std::string wanted = lower_ascii(answer);
    for (std::size_t k = 0; k < alert.buttons.size(); ++k)
        if (lower_ascii(utf8_from_text(alert.buttons[k])) == wanted) return long(k);
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (answer.empty() || *end != '\0' || n < 1 || std::size_t(n) > alert.buttons.size()) return -1;
    return n - 1;
}

long run_alert_on(Terminal& term, AlertValue& alert) {
    term.say("");
    if (!alert.message.empty()) term.say(utf8_from_text(alert.message));
    if (!alert.informative.empty()) term.say(utf8_from_text(alert.informative));
    if (alert.text_field) {
        const std::string current = utf8_from_text(*alert.text_field);
        const auto answer = term.ask(current.empty() ? "Text: " : "Text [" + current + "]: ");
        if (!answer || *answer == "cancel") return -1;
        if (!answer->empty()) alert.text_field = text_from_utf8(*answer);
        if (alert.buttons.size() == 1) return 0;
    }
    std::string choices;
    for (std::size_t k = 0; k < alert.buttons.size(); ++k)
        choices += (k ? "  " : "") + std::to_string(k + 1) + ") " + utf8_from_text(alert.buttons[k]);
    term.say(choices);
    for (;;) {
        const auto answer = term.ask("Choice [1]: ");
        if (!answer) return -1;
        const std::string a = trimmed(*answer);
        if (a.empty()) return 0;
        // A button titled "Cancel" is chosen rather than the alert dismissed.
        if (const long k = button_named(alert, a); k >= 0) return k;
        if (a == "cancel") return -1;
        term.say("Type a number from 1 to " + std::to_string(alert.buttons.size()) +
                 " or a button's title; \"cancel\" dismisses.");
    }
}

class TerminalDriver : public PanelDriver {
public:
    TerminalDriver() : history_(history_init()) {
        HistEvent event;
        history(history_, &event, H_SETSIZE, 200);
    }
    ~TerminalDriver() override {
        terminal_.reset();
        history_end(history_);
    }

    long run(PanelValue& panel) override {
        std::string base;
        if (auto* folder = panel.directory_url.as<URLValue>(); folder && folder->is_file_url())
            base = paths::to_fs(folder->path());
        if (base.empty() || !is_directory(base)) base = current_folder();
        Terminal& term = terminal();
        term.begin(base, panel.shows_hidden_files);
        return panel.type == PanelValue::Type::Save ? run_save(term, panel) : run_open(term, panel);
    }
    // Types are read from the panel at every answer: a change needs nothing here.

    long run_alert(AlertValue& alert) override {
        Terminal& term = terminal();
        term.begin("", false);
        return run_alert_on(term, alert);
    }

    const char* style() const override { return "terminal"; }

private:
    Terminal& terminal() {
        if (!terminal_) terminal_ = std::make_unique<Terminal>(history_);
        return *terminal_;
    }

    History* history_;
    std::unique_ptr<Terminal> terminal_;
};

}  // namespace

PanelDriver* panels::terminal_driver() {
    static TerminalDriver driver;
    return &driver;
}

}  // namespace platform
