// Panels asked on the terminal, for sessions without a display (over SSH,
// say). The panel states what may be chosen and reads paths with Tab
// completion, quoted or pasted as a file URL too; "cancel" or an empty
// answer cancels. Popups of an accessory view are offered by their labels
// as numbered choices before the path. Alerts show their texts and
// numbered buttons (a list's items first, one per line), asking for the
// field's text first.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <histedit.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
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

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Columns a UTF-8 text takes on the terminal; bytes that are not UTF-8 take
// one each.
std::size_t columns_of(const std::string& s) {
    std::size_t width = 0;
    std::mbstate_t state{};
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, p, std::size_t(end - p), &state);
        if (n == 0 || n == std::size_t(-1) || n == std::size_t(-2)) {
            state = std::mbstate_t{};
            ++p;
            ++width;
            continue;
        }
        const int w = ::wcwidth(wc);
        width += w < 0 ? 1 : std::size_t(w);
        p += n;
    }
    return width;
}

// The length of the longest start of `s` that ends on a character boundary
// and is no longer than `n` bytes.
std::size_t utf8_boundary(const std::string& s, std::size_t n) {
    n = std::min(n, s.size());
    while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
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
// A typed or pasted path as the user means it: white space around it
// dropped, a file URL's path, and shell quoting undone ('…', "…", "\ ") as
// a file manager or a shell pastes it. Spaces typed unquoted stay part of
// the name: names hold spaces.
std::string unquoted_path(const std::string& typed) {
    const std::string t = trimmed(typed);
    if (t.rfind("file://", 0) == 0) {
        gchar* p = g_filename_from_uri(t.c_str(), nullptr, nullptr);
        std::string out = p ? p : t;
        g_free(p);
        return out;
    }
    if (t.find_first_of("'\"\\") == std::string::npos) return t;
    std::string out;
    char quote = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const char c = t[k];
        if (quote == '\'') {
            if (c == '\'') quote = 0; else out += c;
        } else if (quote == '"') {
            if (c == '"') quote = 0;
            else if (c == '\\' && k + 1 < t.size() && std::strchr("\"\\$`", t[k + 1])) out += t[++k];
            else out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && k + 1 < t.size()) {
            out += t[++k];
        } else {
            out += c;
        }
    }
    // An open quote is no quoting: the text was meant as it is.
    return quote ? t : out;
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

    // Anything the application printed on standard output (a progress
    // line, say) goes out before the question, not over it.
    void say(const std::string& line) {
        std::fflush(stdout);
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }

    // Long texts broken at spaces to fit the terminal's width.
    void say_wrapped(const std::string& text) {
        const std::size_t width = columns();
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            while (columns_of(line) > width) {
                std::size_t cut = line.rfind(' ', byte_at_column(line, width));
                if (cut == std::string::npos || cut == 0) break;  // one long word: the terminal breaks it
                say(line.substr(0, cut));
                line = line.substr(cut + 1);
            }
            say(line);
            start = end + 1;
        }
    }

    // Choices on one line when they fit, else one per line.
    void say_choices(const std::vector<std::string>& choices) {
        std::string line;
        for (const std::string& c : choices) line += (line.empty() ? "" : "  ") + c;
        if (columns_of(line) < columns()) {
            say(line);
            return;
        }
        for (const std::string& c : choices) say("  " + c);
    }

    // One answer without its line end; none at the end of input.
    std::optional<std::string> ask(const std::string& prompt) {
        std::fflush(stdout);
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

    // Yes or no, in either case and in full or by the first letter; asked
    // again on anything else. None at the end of input.
    std::optional<bool> ask_yes_no(const std::string& question) {
        for (;;) {
            const auto answer = ask(question + " (yes/no) ");
            if (!answer) return std::nullopt;
            const std::string a = lower_ascii(trimmed(*answer));
            if (a == "yes" || a == "y") return true;
            if (a == "no" || a == "n") return false;
            say("Please answer yes or no.");
        }
    }

    // An answer as an absolute path: "~" is the home folder, a relative
    // path starts in the panel's folder.
    std::string resolve(const std::string& typed) const {
        const std::string answer = unquoted_path(typed);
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
    std::size_t columns() const {
        winsize ws{};
        if (::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
        if (const char* c = std::getenv("COLUMNS"); c && std::atoi(c) > 0) return std::size_t(std::atoi(c));
        return 80;
    }

    // The byte where the text reaches `column` columns.
    static std::size_t byte_at_column(const std::string& s, std::size_t column) {
        std::size_t k = 0;
        while (k < s.size() && columns_of(s.substr(0, k + 1)) <= column) ++k;
        return k;
    }

    static Terminal* of(EditLine* el) {
        void* data = nullptr;
        el_get(el, EL_CLIENTDATA, &data);
        return static_cast<Terminal*>(data);
    }

    static char* prompt_of(EditLine* el) { return of(el)->prompt_.data(); }

    static unsigned char complete(EditLine* el, int) {
        Terminal& t = *of(el);
        if (t.base_.empty()) return CC_ERROR;  // not a path that is asked for
        const LineInfo* line = el_line(el);
        std::string typed(line->buffer, std::size_t(line->cursor - line->buffer));
        // Completion goes on inside an opening quote, a URL or "\ ".
        if (!typed.empty() && (typed.front() == '\'' || typed.front() == '"')) typed = typed.substr(1);
        typed = unquoted_path(typed + "x");
        typed.pop_back();
        const std::size_t slash = typed.rfind('/');
        const std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
        std::string folder;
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
        // Never half a character: "é" and "è" share their first byte.
        common.resize(utf8_boundary(common, common.size()));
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

bool is_cancel(const std::string& answer) {
    const std::string a = trimmed(answer);
    return a.empty() || a == "cancel";
}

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
    if (panel.can_choose_files && panel.restricts_types()) what += " (types: " + panel.allowed_types_text() + ")";
    return what;
}

// Why a path may not be chosen in an open panel; empty when it may.
std::string open_refusal(const PanelValue& panel, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "There is no file or folder " + quoted(path) + ".";
    if (S_ISDIR(st.st_mode))
        return panel.can_choose_directories ? "" : quoted(path) + " is a folder; choose " + what_to_open(panel) + ".";
    if (!panel.can_choose_files) return quoted(path) + " is not a folder; choose " + what_to_open(panel) + ".";
    if (!panel.accepts(paths::from_fs(path)))
        return quoted(path) + " is not of a type that can be chosen (" + panel.allowed_types_text() + ").";
    return "";
}

// The caller's own words for the panel, when it gave any.
void say_texts(Terminal& term, const PanelValue& panel) {
    if (!panel.title.empty()) term.say_wrapped(utf8_from_text(panel.title));
    if (!panel.message.empty()) term.say_wrapped(utf8_from_text(panel.message));
}

long run_open(Terminal& term, PanelValue& panel) {
    if (!panel.can_choose_files && !panel.can_choose_directories) {
        term.say("Open: nothing can be chosen here.");
        return 0;
    }
    term.say("");
    say_texts(term, panel);
    term.say("Open: choose " + what_to_open(panel) + ".");
    term.say("Folder: " + term.base());
    term.say(std::string("Type a path (Tab completes)") + (panel.allows_multiple_selection ? ", one per line" : "") +
             "; Return on an empty line or \"cancel\" cancels.");
    std::vector<std::string> chosen;
    for (;;) {
        const bool more = panel.allows_multiple_selection && !chosen.empty();
        const auto answer = term.ask(more ? "Next path (empty line: done): " : "Path: ");
        if (!answer || trimmed(*answer) == "cancel") return 0;
        if (trimmed(*answer).empty()) {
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

// The labels of a view's popups, by the popup's id: the text of the label
// the interface resource names as the popup's mnemonic widget, without
// its "_" mnemonic marks.
struct LabelParser {
    std::map<std::string, std::string> labels;
    std::string label, target, property, text;
    bool in_label = false;
};

void label_start(GMarkupParseContext*, const char* name, const char** names, const char** values, gpointer data, GError**) {
    auto& p = *static_cast<LabelParser*>(data);
    if (std::strcmp(name, "object") == 0) {
        const char* cls = nullptr;
        for (std::size_t k = 0; names[k]; ++k)
            if (std::strcmp(names[k], "class") == 0) cls = values[k];
        p.in_label = cls && std::strcmp(cls, "GtkLabel") == 0;
        p.label.clear();
        p.target.clear();
    } else if (std::strcmp(name, "property") == 0 && p.in_label) {
        p.property.clear();
        for (std::size_t k = 0; names[k]; ++k)
            if (std::strcmp(names[k], "name") == 0) p.property = values[k];
        std::replace(p.property.begin(), p.property.end(), '-', '_');
        p.text.clear();
    }
}

void label_text(GMarkupParseContext*, const char* text, gsize len, gpointer data, GError**) {
    static_cast<LabelParser*>(data)->text.append(text, len);
}

void label_end(GMarkupParseContext*, const char* name, gpointer data, GError**) {
    auto& p = *static_cast<LabelParser*>(data);
    if (std::strcmp(name, "property") == 0 && p.in_label) {
        if (p.property == "label") p.label = p.text;
        if (p.property == "mnemonic_widget") p.target = trimmed(p.text);
        p.property.clear();
    } else if (std::strcmp(name, "object") == 0 && p.in_label) {
        if (!p.label.empty() && !p.target.empty()) {
            std::string shown;
            for (std::size_t k = 0; k < p.label.size(); ++k) {
                if (p.label[k] == '_' && k + 1 < p.label.size() && p.label[k + 1] != '_') continue;
                shown += p.label[k];
                if (p.label[k] == '_') ++k;  // "__" is one "_"
            }
            while (!shown.empty() && shown.back() == ':') shown.pop_back();
            p.labels[p.target] = shown;
        }
        p.in_label = false;
    }
}

std::map<std::string, std::string> popup_labels(const std::string& file) {
    LabelParser parser;
    gchar* contents = nullptr;
    gsize length = 0;
    if (file.empty() || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return {};
    static const GMarkupParser callbacks = {label_start, label_end, label_text, nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&callbacks, GMarkupParseFlags(0), &parser, nullptr);
    g_markup_parse_context_parse(context, contents, gssize(length), nullptr);
    g_markup_parse_context_free(context);
    g_free(contents);
    return parser.labels;
}

// Each enabled popup as a numbered list; an empty answer keeps the choice.
// False when the user cancels.
bool offer_popups(Terminal& term, const PanelValue& panel) {
    auto* view = panel.accessory_view.as<ViewValue>();
    if (!view) return true;
    const std::map<std::string, std::string> labels = popup_labels(view->resource_file);
    for (const Object& p : view->popups) {
        auto* popup = p.as<PopupButtonValue>();
        if (!popup || popup->titles.empty()) continue;
        const auto label = labels.find(popup->identifier);
        const std::string name = label != labels.end() ? label->second : popup->identifier;
        const Object title = popup->title_of_selected_item();
        const std::string current = title ? paths::to_fs(*title.text_value()) : "";
        if (!popup->enabled) {
            term.say(name + ": " + current + " (cannot be changed now)");
            continue;
        }
        term.say(name + ":");
        std::vector<std::string> choices;
        for (std::size_t k = 0; k < popup->titles.size(); ++k)
            choices.push_back(std::to_string(k + 1) + ") " + paths::to_fs(popup->titles[k]) +
                              (int(k) == popup->selected ? " (chosen)" : ""));
        term.say_choices(choices);
        for (;;) {
            const std::string keep = popup->selected >= 0 ? std::to_string(popup->selected + 1) : "none";
            const auto answer = term.ask("Choice [" + keep + "]: ");
            if (!answer || trimmed(*answer) == "cancel") return false;
            const std::string a = trimmed(*answer);
            if (a.empty()) break;
            char* end = nullptr;
            const long n = std::strtol(a.c_str(), &end, 10);
            long chosen = *end == '\0' ? n : 0;
            // The item's own title picks it too ("jpeg").
            for (std::size_t k = 0; k < popup->titles.size() && chosen == 0; ++k)
                if (lower_ascii(paths::to_fs(popup->titles[k])) == lower_ascii(a)) chosen = long(k + 1);
            if (chosen < 1 || std::size_t(chosen) > popup->titles.size()) {
                term.say("Choose a number from 1 to " + std::to_string(popup->titles.size()) + ".");
                continue;
            }
            if (chosen - 1 != popup->selected) popup->select_by_user(popup->titles[std::size_t(chosen - 1)]);
            break;
        }
    }
    return true;
}

long run_save(Terminal& term, PanelValue& panel) {
    term.say("");
    say_texts(term, panel);
    if (!offer_popups(term, panel)) return 0;
    // Stated after the popups, whose actions may have changed the types.
    const bool one_of = panel.restricts_types() && !panel.allows_other_file_types;
    term.say("Save: choose where to save" + (one_of ? " (types: " + panel.allowed_types_text() + ")" : std::string()) + ".");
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
        if (!panel.accepts(paths::from_fs(path))) {
            term.say("The name must end in one of the types that can be saved (" + panel.allowed_types_text() + ").");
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
            const auto replace = term.ask_yes_no(quoted(path) + " already exists. Replace it?");
            if (!replace) return 0;
            if (!*replace) continue;
        }
        panel.urls.push_back(url::file_url_with_path(paths::from_fs(path)));
        return 1;
    }
}

// What an answer names: a choice's number, or a title ignoring ASCII case;
// -1 when it names none.
long choice_named(const std::vector<std::string>& titles, const std::string& answer) {
    const std::string wanted = lower_ascii(answer);
    for (std::size_t k = 0; k < titles.size(); ++k)
        if (lower_ascii(titles[k]) == wanted) return long(k);
    char* end = nullptr;
    const long n = std::strtol(answer.c_str(), &end, 10);
    if (answer.empty() || *end != '\0' || n < 1 || std::size_t(n) > titles.size()) return -1;
    return n - 1;
}

long run_alert_on(Terminal& term, AlertValue& alert) {
    term.say("");
    if (!alert.message.empty()) term.say_wrapped(utf8_from_text(alert.message));
    if (!alert.informative.empty()) term.say_wrapped(utf8_from_text(alert.informative));
    if (alert.text_field) {
        const std::string current = utf8_from_text(*alert.text_field);
        const auto answer = term.ask(current.empty() ? "Text: " : "Text [" + current + "]: ");
        if (!answer || *answer == "cancel") return -1;
        if (!answer->empty()) alert.text_field = text_from_utf8(*answer);
        if (alert.buttons.size() == 1) return 0;
    }
    // A list's items come first, each standing for the first button with
    // that item; the other buttons follow them.
    const std::size_t items = alert.list_items.size();
    const std::size_t first_other = items ? 1 : 0;
    std::vector<std::string> titles;
    for (const Text& t : alert.list_items) titles.push_back(utf8_from_text(t));
    for (std::size_t k = first_other; k < alert.buttons.size(); ++k) titles.push_back(utf8_from_text(alert.buttons[k]));
    std::vector<std::string> choices;
    for (std::size_t k = 0; k < titles.size(); ++k) choices.push_back(std::to_string(k + 1) + ") " + titles[k]);
    // Items are listed one per line: they are paths and the like.
    if (items) {
        for (const std::string& c : choices) term.say("  " + c);
    } else {
        term.say_choices(choices);
    }
    const std::string suggested = items ? std::to_string(std::max<long>(alert.list_selection, 0) + 1) : "1";
    for (;;) {
        const auto answer = term.ask("Choice [" + suggested + "]: ");
        if (!answer) return -1;
        const std::string a = trimmed(*answer);
        long k = a.empty() ? std::atol(suggested.c_str()) - 1 : choice_named(titles, a);
        // The first button by its title acts on the chosen item.
        if (k < 0 && items && !a.empty() && lower_ascii(a) == lower_ascii(utf8_from_text(alert.buttons[0]))) return 0;
        if (k >= 0) {
            if (std::size_t(k) < items) {
                alert.list_selection = k;
                return 0;
            }
            return long(std::size_t(k) - items + first_other);
        }
        // A button titled "Cancel" is chosen rather than the alert dismissed.
        if (a == "cancel") return -1;
        term.say("Type a number from 1 to " + std::to_string(titles.size()) +
                 (items ? " or a title" : " or a button's title") + "; \"cancel\" dismisses.");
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
        std::string base = panel.start_folder();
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
