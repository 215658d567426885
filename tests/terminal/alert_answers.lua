-- Alerts on the terminal: the field is asked before the buttons, a button
-- is chosen by number or by title, "cancel" and the end of input dismiss,
-- and a lone button follows the field unasked.
local check = require("check")

local rename = NSAlert.new()
rename:setMessageText_("Rename the images?")
rename:setInformativeText_("Every name starts with the prefix.")
rename:addButtonWithTitle_("Rename")
rename:addButtonWithTitle_("Preview")
rename:addButtonWithTitle_("Cancel")
rename:setTextFieldValue_("holiday-")
check.eq(rename:runModal(), 1001, "the second button by its number, after a refused answer")
check.eq(rename:textFieldValue(), "beach-", "the typed text")
check.eq(rename:runModal(), -1, "the end of input after a typed text dismisses")
check.eq(rename:textFieldValue(), "beach-", "the text typed before dismissing is not kept")

local copy = NSAlert.new()
copy:setMessageText_("Copy or move the images?")
copy:addButtonWithTitle_("Copy")
copy:addButtonWithTitle_("Move")
check.eq(copy:runModal(), 1001, "a title in another case")
check.eq(copy:runModal(), 1000, "an empty answer is the first button")
check.eq(copy:runModal(), -1, "cancel dismisses")

local name = NSAlert.new()
name:setMessageText_("Name of the copy")
name:setTextFieldValue_("scan")
check.eq(name:runModal(), 1000, "the OK button, chosen after the field")
check.eq(name:textFieldValue(), "scan", "an empty answer keeps the text")
check.done()
