/*
 * Runs open and save panels without a screen, by putting another driver behind them. A test sets
 * up a panel and calls run_modal, which hands the panel to the driver; the driver adds URLs and
 * returns a response, and the panel then keeps, trims or drops those URLs. The Panels fixture uses
 * a driver scripted in memory, while the Replay tests feed lines of text to the replay driver.
 * Other tests call the naming, type and title rules directly on a panel value. Environment
 * variables are shared by the whole process, so tests that borrow one for a while put it back or
 * unset it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/panels.h"
#include "platform/url.h"
#include "platform/views.h"
#include "tests/unit/replay_test.h"
#include "tests/unit/test_files.h"

using namespace platform;

namespace {

using Types = std::optional<std::vector<Text>>;

// The reference points into the object, so the Object must outlive its use; o must hold a panel.
PanelValue& panel_of(const Object& o) { return *o.as<PanelValue>(); }

// A missing URL gives a marker text, so a failed comparison prints it instead of reading through
// nothing.
std::string path_of(const Object& url) { return url ? utf8_from_text(url.as<URLValue>()->path()) : "<none>"; }

using test_files::TempFolder;

// Answers every panel as told, and remembers what it was told while running.
class ScriptedDriver : public PanelDriver {
public:
    // The order matters to the tests: the URLs are added first, then the callback runs, and only
    // then comes the throw or the response. A cancelled or failing run has therefore already put
    // its answer in the panel.
    long run(PanelValue& panel) override {
        ++runs;
        was_running = panel.running();
        for (const std::string& p : answer) panel.urls.push_back(url::file_url_with_path(text_from_utf8(p)));
        if (during) during(panel);
        if (fail) throw std::runtime_error("driver failed");
        return response;
    }
    // Copies the types at the moment of the call, so later changes to the panel do not alter what
    // was seen.
    void allowed_types_changed(PanelValue& panel) override { seen_types.push_back(panel.allowed_file_types); }

    // 1 is the confirming response; any other value tried here leaves the panel without a choice.
    long response = 1;
    // UTF-8 paths, added again on each run until a test replaces them.
    std::vector<std::string> answer;
    // Called in the middle of a run, standing in for a user or an accessory view that changes the
    // panel while it is open.
    std::function<void(PanelValue&)> during;
    bool fail = false;
    int runs = 0;
    // Taken inside run, the only time the panel should say it is running.
    bool was_running = false;
    std::vector<Types> seen_types;
};

// The panels hold only a pointer to the driver, which is a member here, so it is withdrawn in
// TearDown before the fixture is destroyed. Each test gets a new fixture and thus a driver with
// default answers and zero counts.
class Panels : public ::testing::Test {
protected:
    void SetUp() override { panels::set_driver_for_testing(&driver); }
    void TearDown() override { panels::set_driver_for_testing(nullptr); }
    ScriptedDriver driver;
};

struct SaveNameCase {
    PanelValue::Type type;
    Types types;
    bool others;
    std::string path, expected;
};

// The extension is added only when the panel saves, exactly one type is allowed and other types
// are not. It is appended, not swapped for an existing one: scan.jpg becomes scan.jpg.png, because
// the part after the last dot may belong to the name, as in dump.tar.
TEST(PanelSaveName, OneAllowedTypeIsTheExtension) {
    using T = PanelValue::Type;
    const SaveNameCase cases[] = {
        {T::Save, std::vector<Text>{u"png"}, false, "/a/scan", "/a/scan.png"},
        {T::Save, std::vector<Text>{u"png"}, false, "/a/scan.png", "/a/scan.png"},
        {T::Save, std::vector<Text>{u"png"}, false, "/a/scan.PNG", "/a/scan.PNG"},  // case is not a new type
        {T::Save, std::vector<Text>{u"png"}, false, "/a/scan.jpg", "/a/scan.jpg.png"},
        {T::Save, std::vector<Text>{u"gz"}, false, "/a/dump.tar", "/a/dump.tar.gz"},
        {T::Save, std::vector<Text>{u"png"}, true, "/a/scan", "/a/scan"},  // other types allowed
        {T::Save, std::vector<Text>{u"png", u"jpeg"}, false, "/a/scan", "/a/scan"},
        {T::Save, std::nullopt, false, "/a/scan", "/a/scan"},
        {T::Open, std::vector<Text>{u"png"}, false, "/a/scan", "/a/scan"},
    };
    for (const SaveNameCase& c : cases) {
        PanelValue panel(c.type);
        panel.allowed_file_types = c.types;
        panel.allows_other_file_types = c.others;
        EXPECT_EQ(utf8_from_text(panel.conform_save_name(text_from_utf8(c.path))), c.expected) << c.path;
    }
}

TEST_F(Panels, ConfirmedSaveAnswersOneURLWithTheExtension) {
    Object save = panels::save_panel();
    panel_of(save).set_allowed_file_types(std::vector<Text>{u"jpeg"});
    // Two answers to a save panel: only the first is kept, and it gains the extension, so
    // /out/scan becomes /out/scan.jpeg.
    driver.answer = {"/out/scan", "/out/other"};
    EXPECT_EQ(panel_of(save).run_modal(), 1);
    // The running flag is up while the driver works and down once run_modal has returned.
    EXPECT_TRUE(driver.was_running);
    EXPECT_FALSE(panel_of(save).running());
    ASSERT_EQ(panel_of(save).urls.size(), 1u);
    EXPECT_EQ(path_of(panel_of(save).url()), "/out/scan.jpeg");
}

TEST_F(Panels, EveryResponseButOneLeavesNoChoice) {
    // The driver adds a URL whatever it responds, so the panel itself has to discard it. The
    // response still reaches the caller unchanged, even 2 or -1.
    for (long response : {0L, 2L, -1L}) {
        Object open = panels::open_panel();
        driver.response = response;
        driver.answer = {"/a/b.png"};
        EXPECT_EQ(panel_of(open).run_modal(), response);
        EXPECT_TRUE(panel_of(open).urls.empty()) << response;
        EXPECT_TRUE(panel_of(open).url().is_null()) << response;
    }
}

TEST_F(Panels, AChoiceFromAnEarlierRunIsGoneWhenTheNextIsCancelled) {
    Object open = panels::open_panel();
    driver.answer = {"/a/1.png", "/a/2.png"};
    ASSERT_EQ(panel_of(open).run_modal(), 1);
    EXPECT_EQ(panel_of(open).urls.size(), 2u);  // open panels keep every item, in order
    driver.response = 0;
    // With nothing to answer, the driver adds no URL, so anything found afterwards would be left
    // from the first run.
    driver.answer = {};
    EXPECT_EQ(panel_of(open).run_modal(), 0);
    EXPECT_TRUE(panel_of(open).urls.empty());
}

TEST_F(Panels, TypesChangedWhileRunningReachTheDriverAtOnce) {
    Object save = panels::save_panel();
    panel_of(save).set_allowed_file_types(std::vector<Text>{u"png"});  // not running: nothing to tell
    EXPECT_TRUE(driver.seen_types.empty());
    // Changes the types from inside the run, after the driver has added its URL. The final name
    // ends in .jpeg, not .png, which shows that the extension is chosen from the types in force
    // when the run ends.
    driver.during = [](PanelValue& p) { p.set_allowed_file_types(std::vector<Text>{u"jpeg"}); };
    driver.answer = {"/out/scan"};
    ASSERT_EQ(panel_of(save).run_modal(), 1);
    ASSERT_EQ(driver.seen_types.size(), 1u);
    EXPECT_EQ(driver.seen_types[0], (Types{std::vector<Text>{u"jpeg"}}));
    EXPECT_EQ(path_of(panel_of(save).url()), "/out/scan.jpeg");
}

TEST_F(Panels, ADriverErrorPassesToTheCallerAndEndsTheRun) {
    Object open = panels::open_panel();
    driver.fail = true;
    EXPECT_THROW(panel_of(open).run_modal(), std::runtime_error);
    EXPECT_FALSE(panel_of(open).running());
    // Were the panel still marked as running after the throw, this change would reach the driver
    // and show up in seen_types.
    panel_of(open).set_allowed_file_types(std::nullopt);
    EXPECT_TRUE(driver.seen_types.empty());
}

TEST_F(Panels, EveryRunIsLoggedWithItsSettings) {
    TempFolder tmp;
    // The log lies in the temporary folder, and the variable is set only around the three runs.
    const std::string log = tmp.path + "/panels.log";
    ::setenv("IMAGEBATCH_PANEL_LOG", log.c_str(), 1);

    Object open = panels::open_panel();
    panel_of(open).allows_multiple_selection = true;
    panel_of(open).set_allowed_file_types(std::vector<Text>{u"jpg", u"jpeg"});
    panel_of(open).run_modal();
    Object folders = panels::open_panel();
    panel_of(folders).can_choose_files = false;
    panel_of(folders).can_choose_directories = true;
    panel_of(folders).can_create_directories = true;
    panel_of(folders).run_modal();
    Object save = panels::save_panel();
    panel_of(save).set_allowed_file_types(std::vector<Text>{u"png"});
    panel_of(save).name_field = u"scan";
    panel_of(save).directory_url = url::file_url_with_path(u"/home/me/Desktop");
    // An empty view is enough: the log says only whether there is an accessory.
    panel_of(save).accessory_view = Object(std::make_shared<ViewValue>());
    panel_of(save).run_modal();
    ::unsetenv("IMAGEBATCH_PANEL_LOG");

    // One line per run, in order, with tabs between fields. No type list is written as a star, and
    // the save name appears as typed in the field, before any extension is added. Open and save
    // panels log different settings.
    EXPECT_EQ(test_files::slurp(log),
              "open\tfiles=yes\tfolders=no\tmultiple=yes\tcreateFolders=no\ttypes=jpg,jpeg\n"
              "open\tfiles=no\tfolders=yes\tmultiple=no\tcreateFolders=yes\ttypes=*\n"
              "save\ttypes=png\tothers=no\tname=scan\tfolder=/home/me/Desktop\taccessory=yes\n");
    // Logging comes on top of the driver's work and does not replace it: each panel still ran.
    EXPECT_EQ(driver.runs, 3);
}

TEST(PanelDriverChoice, TheVariableNamesTheImplementation) {
    const char* saved = std::getenv("IMAGEBATCH_PANELS");
    // Copied because setenv may invalidate the pointer that getenv returned. The pointer itself is
    // later tested only for null, to tell a variable that was unset from one that was empty.
    const std::string keep = saved ? saved : "";
    const struct {
        const char* value;
        PanelDriver* expected;
    } cases[] = {
        {"replay", panels::replay_driver()},
        {"terminal", panels::terminal_driver()},
        {"nothing-such", nullptr},  // every panel is cancelled
    };
    for (const auto& c : cases) {
        ::setenv("IMAGEBATCH_PANELS", c.value, 1);
        EXPECT_EQ(panels::driver(), c.expected) << c.value;
    }
    ::setenv("IMAGEBATCH_PANELS", "nothing-such", 1);
    // With no driver to run it, the panel answers 0, just as if it had been cancelled.
    Object open = panels::open_panel();
    EXPECT_EQ(panel_of(open).run_modal(), 0);
    if (saved)
        ::setenv("IMAGEBATCH_PANELS", keep.c_str(), 1);
    else
        ::unsetenv("IMAGEBATCH_PANELS");
}

// One variable names an X11 display and the other a Wayland one, so both have to go before GTK has
// nowhere to open a window.
TEST(PanelDriverChoice, NoGtkPanelsWithoutADisplay) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(panels::gtk_driver(), nullptr);
}

// ---- replayed panels ----

class Replay : public test_files::ReplayTest {
protected:
    // A view like the save dialog's: a format popup whose action records its
    // sender, and a disabled quality popup.
    static Object formats_view(std::vector<std::string>& fired) {
        auto view = std::make_shared<ViewValue>();
        view->identifier = "wwFormats";
        auto format = std::make_shared<PopupButtonValue>();
        format->identifier = "pubFileType";
        format->titles = {u"png", u"jpeg"};
        format->selected = 0;
        format->self = format;
        // The list is captured by reference, so it must outlive the view. Choosing jpeg records
        // pubFileType=jpeg, which shows both who sent the action and that the new title was
        // already selected when it fired.
        format->action = [&fired](const Object& sender) {
            fired.push_back(sender.as<PopupButtonValue>()->identifier + "=" +
                            utf8_from_text(describe(sender.as<PopupButtonValue>()->title_of_selected_item())));
        };
        auto quality = std::make_shared<PopupButtonValue>();
        quality->identifier = "pubJPEGcompression";
        quality->titles = {u"1", u"2"};
        quality->selected = 1;
        quality->enabled = false;
        quality->self = quality;
        // Adds a word of its own, so an action fired by the disabled popup would be seen in the
        // list.
        quality->action = [&fired](const Object&) { fired.push_back("quality"); };
        view->popups = {Object(format), Object(quality)};
        return Object(view);
    }
};

// Each run takes the next line, and the place reached is kept between runs. Running out of lines
// cancels the panel but does not end the replay: a line appended later answers the next run.
TEST_F(Replay, LinesAnswerPanelsInOrder) {
    append("confirm\t/a/1.png\t/a/2.png\ncancel\n");
    Object open = panels::open_panel();
    ASSERT_EQ(panel_of(open).run_modal(), 1);
    ASSERT_EQ(panel_of(open).urls.size(), 2u);
    EXPECT_EQ(path_of(panel_of(open).urls[0]), "/a/1.png");
    EXPECT_EQ(path_of(panel_of(open).urls[1]), "/a/2.png");
    EXPECT_EQ(panel_of(open).run_modal(), 0);
    EXPECT_EQ(panel_of(open).run_modal(), 0) << "no line left";
    append("confirm\t/a/3.png\n");  // appended between two panels
    ASSERT_EQ(panel_of(open).run_modal(), 1);
    EXPECT_EQ(path_of(panel_of(open).url()), "/a/3.png");
}

TEST_F(Replay, SelectLinesFireThePopupsActionsWhileThePanelRuns) {
    std::vector<std::string> fired;
    Object save = panels::save_panel();
    panel_of(save).set_allowed_file_types(std::vector<Text>{u"png"});
    panel_of(save).accessory_view = formats_view(fired);
    // Three selects, of which one takes effect. The quality title 1 does exist, so only the
    // disabled state stops that choice, and tiff is not among the format titles. Select lines
    // belong to the same panel as the confirm line that closes it.
    append("select\tpubFileType\tjpeg\nselect\tpubJPEGcompression\t1\nselect\tpubFileType\ttiff\nconfirm\t/out/scan\n");
    ASSERT_EQ(panel_of(save).run_modal(), 1);
    // The disabled quality popup and the missing title take no choice.
    EXPECT_EQ(fired, (std::vector<std::string>{"pubFileType=jpeg"}));
    // Still .png, since this view's action only records its sender and does not change the panel's
    // types.
    EXPECT_EQ(path_of(panel_of(save).url()), "/out/scan.png");
}

TEST_F(Replay, AnUnknownActionCancels) {
    // The unknown line uses up this panel but not the confirm line after it.
    append("click\tSave\nconfirm\t/a/after\n");
    Object open = panels::open_panel();
    EXPECT_EQ(panel_of(open).run_modal(), 0);
    ASSERT_EQ(panel_of(open).run_modal(), 1);  // the next line is the next panel's
    EXPECT_EQ(path_of(panel_of(open).url()), "/a/after");
}

}  // namespace

namespace {

struct AcceptCase {
    PanelValue::Type type;
    Types types;
    bool others;
    std::string path;
    bool accepted;
};

// The one type rule every driver asks: case folded beyond ASCII, folders
// always let through in open panels, save names judged once conformed.
TEST(PanelTypeRule, AcceptsByFoldedExtension) {
    TempFolder tmp;
    // The folder's extension is d, not jpg, so only its being a folder lets it through. It has to
    // exist on disk for that to be found out, hence the mkdir.
    const std::string folder = tmp.path + "/album.jpg.d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    using T = PanelValue::Type;
    const std::vector<Text> jpeg{u"jpg", u"jpeg"};
    // Full case folding turns ß into ss, so straße and STRASSE match; lowercasing alone would keep
    // them apart. The first save row passes because its name is judged as scan.png, while with two
    // types no extension is added and scan.gif stands as it is.
    const AcceptCase cases[] = {
        {T::Open, jpeg, false, "/a/b.jpg", true},
        {T::Open, jpeg, false, "/a/b.JPEG", true},
        {T::Open, jpeg, false, "/a/b.txt", false},
        {T::Open, jpeg, false, "/a/noext", false},
        {T::Open, jpeg, false, folder, true},
        {T::Open, std::vector<Text>{u"ÉTÉ"}, false, "/a/b.été", true},  // not ASCII, still folded
        {T::Open, std::vector<Text>{u"straße"}, false, "/a/b.STRASSE", true},
        {T::Open, std::vector<Text>{}, false, "/a/b.txt", true},  // an empty list restricts nothing
        {T::Open, std::nullopt, false, "/a/b.txt", true},
        {T::Save, std::vector<Text>{u"png"}, false, "/a/scan", true},  // gets .png
        {T::Save, std::vector<Text>{u"png", u"jpeg"}, false, "/a/scan.gif", false},
        {T::Save, std::vector<Text>{u"png", u"jpeg"}, true, "/a/scan.gif", true},
    };
    for (const AcceptCase& c : cases) {
        PanelValue panel(c.type);
        panel.allowed_file_types = c.types;
        panel.allows_other_file_types = c.others;
        EXPECT_EQ(panel.accepts(text_from_utf8(c.path)), c.accepted) << c.path;
    }
    PanelValue panel(T::Open);
    // The empty type is left out of the text, with no stray comma in its place.
    panel.allowed_file_types = std::vector<Text>{u"jpg", u"", u"tiff"};
    EXPECT_EQ(panel.allowed_types_text(), "jpg, tiff");
}

TEST_F(Replay, AConfirmOfADisallowedTypeIsRefusedAndTheNextLineRead) {
    // The second line mixes an allowed file with a disallowed one and is refused as a whole: b.jpg
    // must not remain among the URLs. Only the third line is accepted, by an extension in
    // capitals.
    append("confirm\t/a/notes.txt\nconfirm\t/a/b.jpg\t/a/c.txt\nconfirm\t/a/photo.JPG\n");
    Object open = panels::open_panel();
    panel_of(open).allows_multiple_selection = true;
    panel_of(open).set_allowed_file_types(std::vector<Text>{u"jpg", u"jpeg"});
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(panel_of(open).run_modal(), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(panel_of(open).urls.size(), 1u);
    EXPECT_EQ(path_of(panel_of(open).url()), "/a/photo.JPG");
    // The message names the offending path and lists the allowed types, so whoever wrote the
    // replay lines can see why one was passed over.
    EXPECT_NE(err.find("/a/notes.txt is not of a type that can be chosen (jpg, jpeg)"), std::string::npos) << err;
    EXPECT_NE(err.find("/a/c.txt is not of a type"), std::string::npos) << err;
    append("confirm\t/a/notes.txt\n");
    ::testing::internal::CaptureStderr();
    // The capture around this run only keeps the expected refusal out of the test output.
    EXPECT_EQ(panel_of(open).run_modal(), 0) << "refused with no line left: cancelled";
    ::testing::internal::GetCapturedStderr();
}

struct TitleCase {
    PanelValue::Type type;
    bool files, folders, multiple;
    Types types;
    std::string title;
};

TEST(PanelTitle, SaysWhatIsChosen) {
    using T = PanelValue::Type;
    // The mixed case is deliberate: JPG in capitals still counts as an image type, and so does
    // pdf.
    const std::vector<Text> images{u"png", u"JPG", u"pdf"};
    // The title says images only when files alone can be chosen and the types are image types;
    // c-action falls back to a plain file. A panel for folders ignores its types, and so does a
    // save panel.
    const TitleCase cases[] = {
        {T::Open, false, true, false, images, "Choose a folder"},
        {T::Open, false, true, true, std::nullopt, "Choose folders"},
        {T::Open, true, false, true, images, "Choose images"},
        {T::Open, true, false, false, images, "Choose an image"},
        {T::Open, true, false, false, std::vector<Text>{u"c-action"}, "Choose a file"},
        {T::Open, true, false, true, std::nullopt, "Choose files"},
        {T::Open, true, true, false, std::nullopt, "Choose a file or a folder"},
        {T::Save, true, false, false, images, "Choose where to save"},
    };
    for (const TitleCase& c : cases) {
        PanelValue panel(c.type);
        panel.can_choose_files = c.files;
        panel.can_choose_directories = c.folders;
        panel.allows_multiple_selection = c.multiple;
        panel.allowed_file_types = c.types;
        EXPECT_EQ(utf8_from_text(panel.shown_title()), c.title);
    }
    PanelValue panel(T::Open);
    // A title set by the caller replaces the one worked out from the settings.
    panel.title = u"Choose the folder to sort into";
    EXPECT_EQ(utf8_from_text(panel.shown_title()), "Choose the folder to sort into");
}

// The folder a confirmed panel was used in is where the next one for the
// same purpose starts; other purposes start in the pictures folder (none
// here), and a caller's folder always wins.
TEST_F(Panels, TheNextPanelForAPurposeStartsWhereTheLastWasUsed) {
    TempFolder tmp;
    const char* saved = std::getenv("HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("HOME", tmp.path.c_str(), 1);
    const std::string photos = tmp.path + "/photos", dest = tmp.path + "/sorted";
    ASSERT_EQ(::mkdir(photos.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);

    Object files = panels::open_panel();
    panel_of(files).identifier = "sort-source";
    // Nothing has been used for this purpose yet and there is no pictures folder, so there is no
    // folder to suggest.
    EXPECT_EQ(panel_of(files).start_folder(), "");
    // For a chosen file the folder that holds it is remembered, here photos. The file itself is
    // not created, so the path alone decides.
    driver.answer = {photos + "/beach.jpg"};
    ASSERT_EQ(panel_of(files).run_modal(), 1);

    // Given ahead, as for a panel an operation makes.
    panels::set_next_panel(u"Choose the folder to sort into", "sort-destination");
    // Takes the title and purpose given just before, so it must be the first panel made after that
    // call.
    Object folder = panels::open_panel();
    panel_of(folder).can_choose_files = false;
    panel_of(folder).can_choose_directories = true;
    // When a folder is chosen, that folder itself is remembered, not its parent.
    driver.answer = {dest};
    ASSERT_EQ(panel_of(folder).run_modal(), 1);
    EXPECT_EQ(utf8_from_text(panel_of(folder).title), "Choose the folder to sort into");

    Object again = panels::open_panel();
    panel_of(again).identifier = "sort-source";
    EXPECT_EQ(panel_of(again).start_folder(), photos);
    Object next = panels::open_panel();
    // The driver still answers with the sorted folder, but this run counts for open-files and
    // leaves the folder kept for sort-source alone.
    EXPECT_EQ(panel_of(next).run_modal(), 1);
    EXPECT_EQ(panel_of(next).purpose(), "open-files") << "a panel given nothing ahead has its kind's purpose";
    // The purpose follows the identifier as it stands now, so a panel that has already run can be
    // pointed at another remembered folder.
    panel_of(next).identifier = "sort-destination";
    EXPECT_EQ(panel_of(next).start_folder(), dest);
    panel_of(next).directory_url = url::file_url_with_path(text_from_utf8(photos));
    EXPECT_EQ(panel_of(next).start_folder(), photos);
    // A cancelled panel changes nothing.
    driver.response = 0;
    // This file lies outside photos, so if the cancelled run were remembered the check below would
    // find the temporary folder instead.
    driver.answer = {tmp.path + "/x.jpg"};
    Object cancelled = panels::open_panel();
    panel_of(cancelled).identifier = "sort-source";
    EXPECT_EQ(panel_of(cancelled).run_modal(), 0);
    EXPECT_EQ(panels::remembered_folder("sort-source"), photos);
    if (saved)
        ::setenv("HOME", keep.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
