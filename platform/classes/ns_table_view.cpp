// NSTableView: a list of rows of texts, set all at once, with a thumbnail
// per row made while the row is in view. Scripts and tests read the rows
// back from the table itself.
#include "platform/classes/platform_classes.h"
#include "platform/window_model.h"

namespace platform::classes {

namespace {

// Turns the arrays a script passes into plain texts for a table control and hands its rows back as
// arrays. items_of checks one argument, texts_of converts one array through it, and the setters
// give the finished vectors to the ControlValue, which holds all the state. A nil array yields
// nullptr and so counts as empty, while another kind of value throws with the selector and the
// argument's name. The returned pointer leads into the array itself, so it must not outlive that
// array.
const std::vector<Object>* items_of(const Object& array, const char* selector, const char* what) {
    if (!array) return nullptr;
    if (array.kind() != Kind::Array)
        throw Exception(kInvalidArgumentException, std::string(selector) + ": " + what + " is not an array");
    return &static_cast<const ArrayValue*>(array.get())->items;
}

// Gives one text per item in the same order, so a nil item keeps its place and later cells do not
// shift.
std::vector<Text> texts_of(const Object& array, const char* selector, const char* what) {
    std::vector<Text> texts;
    if (const auto* items = items_of(array, selector, what)) {
        texts.reserve(items->size());
        // A number or nil in a row shows as its description, or empty.
        for (const Object& item : *items) texts.push_back(item ? item.get()->description() : Text());
    }
    return texts;
}

struct NSTableViewClass {
    static void setColumnTitles(ControlValue& self, const Object& titles) {
        self.set_columns(texts_of(titles, "setColumnTitles:", "the titles"));
    }
    // Everything is converted before set_rows is called, so an argument of the wrong kind throws
    // while the table still has its old rows. Rows of {{"a", nil}, nil} become {{"a", ""}, {}}: a
    // nil row stays as an empty one.
    static void setRowsThumbnailFiles(ControlValue& self, const Object& rows, const Object& files) {
        std::vector<std::vector<Text>> all;
        if (const auto* items = items_of(rows, "setRows:thumbnailFiles:", "the rows")) {
            all.reserve(items->size());
            for (const Object& row : *items) all.push_back(texts_of(row, "setRows:thumbnailFiles:", "a row"));
        }
        self.set_rows(all, texts_of(files, "setRows:thumbnailFiles:", "the files"));
    }
    static std::int64_t numberOfRows(ControlValue& self) { return std::int64_t(self.row_count()); }
    static Object textsOfRow(ControlValue& self, std::int32_t row) {
        // Must come before the cast, since -1 as a size_t would be the largest index there is. An
        // index past the end is left to row_texts, whose empty answer also becomes nil.
        if (row < 0) return {};
        auto texts = self.row_texts(std::size_t(row));
        if (!texts) return {};
        std::vector<Object> items;
        for (Text& t : *texts) items.push_back(Object::text(std::move(t)));
        return Object(std::make_shared<ArrayValue>(std::move(items)));
    }
    static void setHidden(ControlValue& self, bool hidden) { self.set_hidden(hidden); }
    static void setDropAction(ControlValue& self, const Text& selector) {
        self.accept_dropped_files(utf8_from_text(selector));
    }
};

}  // namespace

void register_ns_table_view(Runtime& rt) {
    Class& c = rt.define_class("NSTableView");
    c.add(instance_op("setColumnTitles:", &NSTableViewClass::setColumnTitles));
    c.add(instance_op("setRows:thumbnailFiles:", &NSTableViewClass::setRowsThumbnailFiles));
    c.add(instance_op("numberOfRows", &NSTableViewClass::numberOfRows));
    c.add(instance_op("textsOfRow:", &NSTableViewClass::textsOfRow));
    c.add(instance_op("setHidden:", &NSTableViewClass::setHidden));
    c.add(instance_op("setDropAction:", &NSTableViewClass::setDropAction));
}

}  // namespace platform::classes
