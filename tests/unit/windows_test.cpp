// What the window classes do without a display: the popup's items as
// scripts change them, and no window at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/views.h"

using platform::Argument;
using platform::Object;
using platform::PopupButtonValue;
using platform::Text;

namespace {

// Goes through the runtime by selector, as a script's call would, instead of calling the value
// classes directly.
Object send(const Object& receiver, std::string_view selector, std::vector<Argument> args = {}) {
    return platform::Runtime::shared().send(receiver, selector, args);
}

Argument text(const char* s) { return Argument{Object::text(s), 0}; }
// An argument has an object and an integer part. Selectors that take an index read the integer, so
// the object stays empty.
Argument index(std::int32_t i) { return Argument{Object(), i}; }

// The change callback captures this object's address, so a Popup must stay where it was built and
// not be copied or moved.
struct Popup {
    std::shared_ptr<PopupButtonValue> value = std::make_shared<PopupButtonValue>();
    Object object{value};
    int changes = 0;  // the widget follows each change
    // The fields are set directly, not by messages, so building a popup counts no change and may
    // set a selection that is out of range.
    explicit Popup(std::vector<Text> titles, int selected) {
        value->titles = std::move(titles);
        value->selected = selected;
        value->self = value;
        value->changed = [this] { ++changes; };
    }
    std::int64_t selected() const {
        std::int64_t i = 0;
        // Asked by message because the answer can differ from the stored field: a stored 4 with
        // one title reads as -1.
        send(object, "indexOfSelectedItem").as<platform::NumberValue>()->as_int64(i);
        return i;
    }
};

TEST(WindowPopups, ItemsChangeAsThePlatformKeepsThem) {
    struct Step {
        const char* what;
        const char* selector;
        std::vector<Argument> args;
        std::vector<Text> titles;
        std::int64_t selected;
    };
    // The steps run in order on one popup, each starting from the result of the one before. In the
    // second, the selected "b" moves from index 1 to 0 when "a" leaves the front, and the
    // selection follows the item, not the number.
    const Step steps[] = {
        {"a new title goes last, the selection stays", "addItemWithTitle:", {text("c")}, {u"a", u"b", u"c"}, 1},
        {"a title added again moves to the end", "addItemWithTitle:", {text("a")}, {u"b", u"c", u"a"}, 0},
        {"a selection by index", "selectItemAtIndex:", {index(2)}, {u"b", u"c", u"a"}, 2},
        {"-1 selects nothing", "selectItemAtIndex:", {index(-1)}, {u"b", u"c", u"a"}, -1},
        {"removing every item", "removeAllItems", {}, {}, -1},
        {"the first item of an empty popup is selected", "addItemWithTitle:", {text("x")}, {u"x"}, 0},
    };
    Popup popup({u"a", u"b"}, 1);
    int changes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        send(popup.object, step.selector, step.args);
        EXPECT_EQ(popup.value->titles, step.titles);
        EXPECT_EQ(popup.selected(), step.selected);
        // Each step must notify exactly once, including the one that selects nothing.
        EXPECT_EQ(popup.changes, ++changes);
        // Starts at a value no count can have, so an answer that was never filled in cannot pass.
        std::int64_t n = -1;
        send(popup.object, "numberOfItems").as<platform::NumberValue>()->as_int64(n);
        EXPECT_EQ(n, std::int64_t(step.titles.size()));
    }
}

TEST(WindowPopups, BadIndexesAndTitlesRaiseAndChangeNothing) {
    struct Case {
        const char* selector;
        Argument arg;
        const char* exception;
    };
    // With two titles the accepted indexes run from -1, which selects nothing, to 1, so 2 and -2
    // are the nearest bad ones. A title must be a text: neither an absent object nor a number will
    // do.
    const Case cases[] = {
        {"selectItemAtIndex:", index(2), "NSRangeException"},
        {"selectItemAtIndex:", index(-2), "NSRangeException"},
        {"addItemWithTitle:", Argument{}, "NSInvalidArgumentException"},
        {"addItemWithTitle:", Argument{Object::integer(3), 0}, "NSInvalidArgumentException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        // A new popup for each case, so a partial change made before the exception would show
        // below.
        Popup popup({u"a", u"b"}, 1);
        try {
            send(popup.object, c.selector, {c.arg});
            // Reached only when send returned normally; without it, a case that raises nothing
            // would pass.
            ADD_FAILURE() << "nothing raised";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(e.name(), c.exception);
        }
        EXPECT_EQ(popup.value->titles, (std::vector<Text>{u"a", u"b"}));
        EXPECT_EQ(popup.selected(), 1);
        EXPECT_EQ(popup.changes, 0);
    }
}

TEST(WindowPopups, AnOutOfRangeSelectionReadsAsNone) {
    // The constructor does not check the index, so 4 is really stored and the reading side must
    // turn it into -1.
    Popup popup({u"a"}, 4);
    EXPECT_EQ(popup.selected(), -1);
}

TEST(Windows, WithoutADisplayNoWindowIsLoaded) {
    // The tests run with the replay panels, as a machine without a display does.
    const Object bundle = send(platform::Runtime::shared().class_object(*platform::Runtime::shared().find_class("NSBundle")),
                               "mainBundle");
    ASSERT_TRUE(bundle);
    // An answer that counts as false, not an exception, is how a script learns that no window was
    // loaded.
    EXPECT_FALSE(send(bundle, "loadNibNamed:owner:", {text("main_window"), Argument{}}));
    // Pumping events is harmless there.
    const Object app = send(platform::Runtime::shared().class_object(*platform::Runtime::shared().find_class("NSApplication")),
                            "sharedApplication");
    send(app, "processPendingEvents");
}

}  // namespace
