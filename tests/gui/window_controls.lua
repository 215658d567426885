-- The application's window as a script sees its controls, on a real
-- display: outlets, selectors, the handlers that a user's click and close
-- reach, and the loop kept alive while the window is shown. Driven by
-- run_app_test --script, which clicks "S_tage images" and closes the window.
local check = require("check")

local Owner = ASSuperclass:subclass("ControlsOwner")
local owner = Owner.new()
local heard = { clicks = 0, changes = 0 }

local window = NSBundle:mainBundle():loadNibNamed_owner_("main_window", owner)
check.truthy(window, "the window is loaded")
check.truthy(window == owner.mainWindow, "it is the owner's mainWindow")
check.eq(NSBundle:mainBundle():loadNibNamed_owner_("no_such_window", owner), nil, "no file, no window")

-- Every object with an id of a kind scripts know is an outlet.
local kinds = {
  mainWindow = "NSWindow", stageButton = "NSButton", progressBar = "NSProgressIndicator", logView = "NSTextView",
  summaryLabel = "NSTextField", recentFolderList = "NSPopUpButton",
}
for outlet, class in pairs(kinds) do
  check.eq(owner[outlet] and owner[outlet]:className(), class, outlet .. " is an outlet of its class")
end
check.eq(owner.formBox and owner.formBox:className(), "NSBox", "a box with an id is an outlet")

-- Buttons.
local stage = owner.stageButton
check.eq(stage:title(), "Stage images", "a title is read without its mnemonic")
check.eq(stage:state(), 0, "a push button has no state")
stage:setEnabled_(false)
check.eq(stage:isEnabled(), false, "disabled")
stage:setEnabled_(true)
check.eq(stage:isEnabled(), true, "enabled again")
owner.sortByDateButton:setTitle_("Sort_now")
check.eq(owner.sortByDateButton:title(), "Sort_now", "a script's title is shown as given")

-- Progress, log and labels.
local bar = owner.progressBar
bar:setMaxValue_(4)
bar:setDoubleValue_(1)
check.eq(bar:doubleValue(), 1.0, "the progress value")
check.raises("^NSInvalidArgumentException", "a progress value is a number", function() bar:setDoubleValue_("half") end)
local log = owner.logView
log:setString_("first\n")
log:appendString_("second")
check.eq(log:string(), "first\nsecond", "appended to the log")
log:appendString_(" caf\xFF")
check.eq(log:string():sub(-6), "caf\xEF\xBF\xBD", "bytes that are not UTF-8 show as U+FFFD")
owner.summaryLabel:setStringValue_("Done.")
check.eq(owner.summaryLabel:stringValue(), "Done.", "a label's text")
check.raises("unrecognized selector", "a label takes text", function() owner.summaryLabel:setStringValue_(12) end)

-- The popup's items, changed by the script: not the user's changes.
function Owner:recentFolderChanged_(sender) heard.changes = heard.changes + 1 end
local list = owner.recentFolderList
list:removeAllItems()
list:addItemWithTitle_("/a")
list:addItemWithTitle_("/b")
list:selectItemAtIndex_(1)
check.eq(list:numberOfItems(), 2, "two items")
check.eq(list:titleOfSelectedItem(), "/b", "the selected item")
check.eq(heard.changes, 0, "a script's changes reach no handler")

-- A form's page: a file without a window answers its first view, and the
-- window's box shows one page at a time.
local FormOwner = ASSuperclass:subclass("FormOwner")
local form = FormOwner.new()
local page = NSBundle:mainBundle():loadNibNamed_owner_("sort_by_date_form", form)
check.eq(page and page:className(), "NSBox", "a page is loaded")
check.truthy(page == form.formPage, "it is the owner's formPage")
owner.formBox:setContentView_(page)
owner.formBox:setContentView_(page)  -- shown again: still one page
owner.formBox:setContentView_(nil)

-- Tables: rows set all at once, read back from the table's own model.
local rows = form.previewTable
rows:setColumnTitles_({ "Name", "Plan" })
check.eq(rows:numberOfRows(), 0, "no rows yet")
local many = {}
for k = 1, 10000 do many[k] = { "photo-" .. k .. ".jpg", k % 2 == 0 and "copy" or "skipped", k % 2 == 0 and "" or "#6b6b6b" } end
rows:setRows_thumbnailFiles_(many, {})
check.eq(rows:numberOfRows(), 10000, "ten thousand rows")
check.eq(table.concat(rows:textsOfRow_(9999), "|"), "photo-10000.jpg|copy", "the last row's texts, without its colour")
check.eq(rows:textsOfRow_(10000), nil, "no row beyond the last")
check.eq(rows:textsOfRow_(-1), nil, "nor before the first")
rows:setRows_thumbnailFiles_({ { "short" }, { "a", "b", "extra colour", "ignored" }, { 7 } }, nil)
check.eq(table.concat(rows:textsOfRow_(0), "|"), "short|", "a short row is filled with empty texts")
check.eq(table.concat(rows:textsOfRow_(1), "|"), "a|b", "texts beyond the columns are not shown")
check.eq(table.concat(rows:textsOfRow_(2), "|"), "7|", "a number shows as its description")
check.raises("^NSInvalidArgumentException", "rows are an array", function() rows:setRows_thumbnailFiles_("rows", nil) end)
check.raises("^NSInvalidArgumentException", "a row is an array", function() rows:setRows_thumbnailFiles_({ "row" }, nil) end)

-- The window, shown: the loop now runs until it is closed.
check.eq(window:isVisible(), false, "hidden until shown")
window:setTitle_("window controls")
window:makeKeyAndOrderFront_(nil)
check.eq(window:isVisible(), true, "shown")
NSApplication:sharedApplication():processPendingEvents()

function Owner:stageImages_(sender)
  heard.clicks = heard.clicks + 1
  check.truthy(rawequal(self, owner), "the handler's self is the owner")
  check.truthy(sender == self.stageButton, "the sender is the clicked button")
  io.stdout:write("clicked\n")
  io.stdout:flush()
end

function Owner:windowWillClose_(sender)
  check.truthy(sender == window, "closing sends the window")
  check.eq(heard.clicks, 1, "the click was heard once")
  self:performSelector_withObject_afterDelay_("afterClose:", nil, 0)
end

-- Once GTK destroyed the window its controls do nothing; the script then
-- ends because nothing holds the loop.
function Owner:afterClose_()
  check.eq(window:isVisible(), false, "the window is gone")
  check.eq(stage:title(), nil, "a destroyed button has no title")
  stage:setTitle_("gone")
  log:appendString_("gone")
  check.done()
end
