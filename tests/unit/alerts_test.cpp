/*
 * Runs modal alerts without a person to answer them and checks what comes back. Replay tests queue
 * text lines with append, then compare run_modal's result, the text field, the list selection and
 * what was written to stderr. The log tests compare whole records, and the AlertClass tests drive
 * the same AlertValue through NSAlert messages sent to the runtime. Environment variables choose
 * the driver and the log file, so tests that set them first create an EnvGuard to put the old
 * values back.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/panels.h"
#include "platform/url.h"
#include "tests/unit/replay_test.h"
#include "tests/unit/test_files.h"

using namespace platform;

namespace {

using Field = std::optional<std::string>;

using test_files::TempFolder;

// A `field` of nullopt leaves the alert without a text field, while an empty string gives it an
// empty one; field_of keeps the same difference when reading back.
AlertValue make_alert(const std::vector<std::string>& buttons, Field field, std::string message = "Copy or move?") {
    AlertValue alert;
    alert.message = text_from_utf8(message);
    for (const std::string& b : buttons) alert.buttons.push_back(text_from_utf8(b));
    if (field) alert.text_field = text_from_utf8(*field);
    return alert;
}

Field field_of(const AlertValue& alert) {
    return alert.text_field ? Field(utf8_from_text(*alert.text_field)) : std::nullopt;
}

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
    // Keeps the pointer to the name, so pass a literal or something that outlives the guard. The
    // value is copied, because a later setenv may invalidate what getenv returned. A variable that
    // was unset stays nullopt and is unset again at the end, not set to an empty text.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        if (v) saved_ = v;
    }
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class AlertReplay : public test_files::ReplayTest {
protected:
    // As a member it is built before gtest calls SetUp and destroyed after TearDown, so a change
    // made anywhere between them is undone.
    EnvGuard replay_{"IMAGEBATCH_PANEL_REPLAY"};
};

// `expected` is 1000 plus the index of the button, or -1 for a dismissed alert. With the buttons
// Copy and Move, "Move" is index 1 and gives 1001. `line` has no line end; the test adds it.
struct ReplayCase {
    std::string line;
    std::vector<std::string> buttons;
    Field field;
    long expected;
    Field field_after;
    std::string warning;  // found in what stderr gets; empty: stderr gets nothing
};

TEST_F(AlertReplay, OneLineAnswersOneAlert) {
    const ReplayCase cases[] = {
        {"button\tMove", {"Copy", "Move"}, std::nullopt, 1001, std::nullopt, ""},
        {"button\tRename\tbeach-", {"Rename", "Cancel"}, "holiday-", 1000, "beach-", ""},
        {"button\tCancel\t", {"Rename", "Cancel"}, "holiday-", 1001, "", ""},  // an empty text is a text
        {"button\tCopy\r", {"Copy", "Move"}, std::nullopt, 1000, std::nullopt, ""},
        {"button\tOK", {}, std::nullopt, 1000, std::nullopt, ""},  // the button an alert without any gets
        {"cancel", {"Rename", "Cancel"}, "holiday-", -1, "holiday-", ""},
        // Titles are exact: the text of a line that chooses no button is not typed.
        {"button\tmove", {"Copy", "Move"}, std::nullopt, -1, std::nullopt, "no button move"},
        {"button\tNope\tbeach-", {"Rename", "Cancel"}, "holiday-", -1, "holiday-", "no button Nope"},
        {"button", {"Copy"}, std::nullopt, -1, std::nullopt, "not an alert's action: button"},
        {"button\tOK\tbeach-\tmore", {"OK"}, "x", -1, "x", "not an alert's action"},
        {"confirm\t/a/b.png", {"Copy"}, std::nullopt, -1, std::nullopt, "not an alert's action: confirm"},
        {"button\tOK\tbeach-", {"OK"}, std::nullopt, 1000, std::nullopt, "no text field"},
    };
    for (const ReplayCase& c : cases) {
        // Each line is added just before the alert that reads it, so reading has to go on from
        // where the last alert stopped. Starting over would give the second case "Move" again,
        // which is not among its buttons Rename and Cancel.
        append(c.line + "\n");
        AlertValue alert = make_alert(c.buttons, c.field);
        ::testing::internal::CaptureStderr();
        const long r = alert.run_modal();
        // Ends the capture before the next case starts one; gtest allows a single stderr capture
        // at a time.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expected) << c.line;
        EXPECT_EQ(field_of(alert), c.field_after) << c.line;
        if (c.warning.empty())
            EXPECT_EQ(err, "") << c.line;
        else
            EXPECT_NE(err.find(c.warning), std::string::npos) << c.line << ": " << err;
    }
}

// A line of the wrong kind is used up, not left for the next reader. The first alert takes
// "confirm /a/1.png" and returns -1, the panel takes the first "button Copy" and returns 0, the
// second alert takes the other "button Copy" and returns 1000, and the panel then confirms
// /a/2.png.
TEST_F(AlertReplay, PanelsAndAlertsReadOnFromOnePlace) {
    append("confirm\t/a/1.png\nbutton\tCopy\nbutton\tCopy\nconfirm\t/a/2.png\n");
    Object open = panels::open_panel();
    // Refers into the object `open` holds, so `open` has to live as long as `panel` is used.
    auto& panel = *open.as<PanelValue>();
    ::testing::internal::CaptureStderr();
    AlertValue first = make_alert({"Copy", "Move"}, std::nullopt);
    EXPECT_EQ(first.run_modal(), -1) << "an alert meets a panel's line";
    EXPECT_EQ(panel.run_modal(), 0) << "a panel meets an alert's line";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not an alert's action: confirm\t/a/1.png"), std::string::npos) << err;
    EXPECT_NE(err.find("not an action: button\tCopy"), std::string::npos) << err;

    AlertValue second = make_alert({"Copy", "Move"}, std::nullopt);
    EXPECT_EQ(second.run_modal(), 1000);
    // An ASSERT, since the URL read next depends on the panel having been confirmed.
    ASSERT_EQ(panel.run_modal(), 1);
    EXPECT_EQ(utf8_from_text(panel.url().as<URLValue>()->path()), "/a/2.png");

    ::testing::internal::CaptureStderr();
    // Running out of lines dismisses the alert quietly: -1, the field as it was and nothing on
    // stderr.
    AlertValue last = make_alert({"Rename"}, "holiday-");
    EXPECT_EQ(last.run_modal(), -1) << "no line left";
    EXPECT_EQ(field_of(last), "holiday-");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AlertLog, EveryRunIsLoggedBeforeItShows) {
    // Both guards must exist before the setenv calls, or they would save the test's own values.
    EnvGuard log_guard("IMAGEBATCH_PANEL_LOG"), panels_guard("IMAGEBATCH_PANELS");
    TempFolder tmp;
    const std::string log = tmp.path + "/panels.log";
    ::setenv("IMAGEBATCH_PANEL_LOG", log.c_str(), 1);
    ::setenv("IMAGEBATCH_PANELS", "nothing-such", 1);  // no driver: every alert is dismissed

    AlertValue choice = make_alert({"Copy", "Move"}, std::nullopt, "Copy or move the images?");
    EXPECT_EQ(choice.run_modal(), -1);
    AlertValue text = make_alert({"Rename", "Cancel"}, "holiday-", "Prefix:\tnew\nnames");
    EXPECT_EQ(text.run_modal(), -1);
    EXPECT_EQ(field_of(text), "holiday-");
    // Without buttons the record says OK, the same default button that a replayed "button OK" line
    // answers with 1000.
    AlertValue bare = make_alert({}, std::nullopt, "Done");
    EXPECT_EQ(bare.run_modal(), -1);

    // A message's TAB or line end would break the record: each becomes a space.
    EXPECT_EQ(test_files::slurp(log),
              "alert\tmessage=Copy or move the images?\tbuttons=Copy,Move\tfield=no\n"
              "alert\tmessage=Prefix: new names\tbuttons=Rename,Cancel\tfield=yes\n"
              "alert\tmessage=Done\tbuttons=OK\tfield=no\n");
}

TEST(AlertInterfaceStyle, NamesTheDriverPanelsAndAlertsUse) {
    EnvGuard guard("IMAGEBATCH_PANELS");
    const struct {
        const char* forced;
        const char* style;
    } cases[] = {{"replay", "replay"}, {"terminal", "terminal"}, {"nothing-such", "none"}};
    // An unknown name gives "none" and does not fall back to another driver.
    for (const auto& c : cases) {
        ::setenv("IMAGEBATCH_PANELS", c.forced, 1);
        EXPECT_EQ(panels::interface_style(), c.style) << c.forced;
    }
}

// ---- NSAlert as scripts see it ----

class AlertClass : public ::testing::Test {
protected:
    // Takes the arguments by value so that they can be moved into the Argument list, which lives
    // until the send returns.
    Object send(const Object& receiver, const char* selector, std::vector<Object> args = {}) {
        std::vector<Argument> a;
        for (Object& o : args) a.push_back(Argument{std::move(o)});
        return rt.send(receiver, selector, a);
    }
    // Must stay above `cls`: members are initialised in the order they are declared, and `cls` is
    // looked up through `rt`.
    Runtime& rt = Runtime::shared();
    Object cls = rt.class_object(*rt.find_class("NSAlert"));
};

TEST_F(AlertClass, SettersReachTheAlertAndNilIsTheEmptyText) {
    Object alert = send(send(cls, "alloc"), "init");
    ASSERT_NE(alert.as<AlertValue>(), nullptr);
    EXPECT_TRUE(send(alert, "textFieldValue").is_null()) << "no field until one is set";
    send(alert, "setMessageText:", {Object::text("Copy?")});
    send(alert, "addButtonWithTitle:", {Object::text("Copy")});
    send(alert, "addButtonWithTitle:", {Object::text("Move")});
    // A null object is passed here. Before this call textFieldValue is null, afterwards it is an
    // empty text, so setting nil creates the field and does not remove it.
    send(alert, "setTextFieldValue:", {Object()});
    EXPECT_EQ(describe(send(alert, "messageText")), u"Copy?");
    EXPECT_TRUE(send(alert, "buttonTitles").equals(Object::array({Object::text("Copy"), Object::text("Move")})));
    EXPECT_EQ(describe(send(alert, "textFieldValue")), u"") << "a nil value still shows a field";
    send(alert, "setMessageText:", {Object()});
    EXPECT_EQ(describe(send(alert, "messageText")), u"");
}

// Nil is refused as a button title although it is accepted as a field value; a number is refused
// for both and not turned into text. The last check shows that the refused calls added no button.
TEST_F(AlertClass, ATitleMustBeText) {
    Object alert = send(cls, "new");
    EXPECT_THROW(send(alert, "addButtonWithTitle:", {Object()}), Exception);
    EXPECT_THROW(send(alert, "addButtonWithTitle:", {Object::integer(3)}), Exception);
    EXPECT_THROW(send(alert, "setTextFieldValue:", {Object::integer(3)}), Exception);
    EXPECT_TRUE(alert.as<AlertValue>()->buttons.empty());
}

}  // namespace

namespace {

// Unlike ReplayCase, `lines` carries its own line ends, because one alert may read several.
// `selection_after` is an index into the list, with -1 for no choice.
struct ListCase {
    std::string lines;
    long expected;
    long selection_after;
    std::string warning;
};

// An alert with a list: the item picked by a select line, or by a button
// line naming the item (the first button with it); a dismissed alert keeps
// the choice it had.
TEST_F(AlertReplay, ListItemsArePickedBySelectOrByName) {
    // A select line moves the choice but does not end the run: "select /b" sets index 1, then
    // "button Done" returns 1001. "button /c" matches no title, so it picks item 2 and answers
    // with the first button, 1000. After "select /c" a cancel drops the pick and the selection is
    // -1 again.
    const ListCase cases[] = {
        {"button\tShow\n", 1000, 0, ""},  // the first item unless another is picked
        {"select\t/b\nbutton\tShow\n", 1000, 1, ""},
        {"select\t/b\nbutton\tDone\n", 1001, 1, ""},
        {"button\t/c\n", 1000, 2, ""},
        {"select\t/c\ncancel\n", -1, -1, ""},
        {"select\t/nowhere\n", -1, -1, "no item /nowhere"},
    };
    for (const ListCase& c : cases) {
        append(c.lines);
        AlertValue alert = make_alert({"Show", "Done"}, std::nullopt);
        alert.list_items = {u"/a", u"/b", u"/c"};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(alert.run_modal(), c.expected) << c.lines;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(alert.list_selection, c.selection_after) << c.lines;
        if (c.warning.empty())
            EXPECT_EQ(err, "") << c.lines;
        else
            EXPECT_NE(err.find(c.warning), std::string::npos) << c.lines << ": " << err;
    }
}

// Calls log_line directly, so no run, driver or log file is involved. The list is added at the
// end, which leaves a record without one unchanged, and a TAB inside an item becomes a space as in
// a message: "/b\tc" is logged as "/b c".
TEST(AlertLog, TheListIsLoggedOnlyWhenThereIsOne) {
    AlertValue alert = make_alert({"Use this folder", "Choose another…"}, std::nullopt);
    alert.message = u"Sort into which folder?";
    EXPECT_EQ(alerts::log_line(alert), "alert\tmessage=Sort into which folder?\tbuttons=Use this folder,Choose another…\tfield=no");
    alert.list_items = {u"/a", u"/b\tc"};
    EXPECT_EQ(alerts::log_line(alert),
              "alert\tmessage=Sort into which folder?\tbuttons=Use this folder,Choose another…\tfield=no\tlist=/a,/b c");
}

}  // namespace
