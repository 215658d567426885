-- Alerts as dialogs: Return takes the first button, also from the text
-- field, whose typed text the alert answers; Escape dismisses.
local check = require("check")

check.eq(NSApplication:sharedApplication():interfaceStyle(), "gtk", "the dialogs are GTK's")

local copy = NSAlert.new()
copy:setMessageText_("Copy or move the images?")
copy:setInformativeText_("Copying leaves the originals where they are.")
copy:addButtonWithTitle_("Copy")
copy:addButtonWithTitle_("Move")
check.eq(copy:runModal(), 1000, "Return is the first button")
check.eq(copy:textFieldValue(), nil, "no field")

local prefix = NSAlert.new()
prefix:setMessageText_("Prefix of the new names")
prefix:addButtonWithTitle_("Rename")
prefix:addButtonWithTitle_("Cancel")
prefix:setTextFieldValue_("holiday-")
check.eq(prefix:runModal(), 1000, "Return in the field is the first button")
check.eq(prefix:textFieldValue(), "beach-", "the typed text")
check.eq(prefix:runModal(), -1, "Escape dismisses")
check.eq(prefix:textFieldValue(), "beach-", "what was typed before Escape is not kept")

-- A name in another encoding shows with replacement characters; left as
-- it is, it keeps its bytes.
local latin = NSAlert.new()
latin:setMessageText_("Rename caf\xe9.jpg?")
latin:addButtonWithTitle_("Rename")
latin:setTextFieldValue_("caf\xe9-")
check.eq(latin:runModal(), 1000, "Return")
-- Compared escaped: the report of a failure stays UTF-8.
local function escaped(s) return s and (s:gsub("[\x80-\xff]", function(c) return ("\\x%02x"):format(c:byte()) end)) end
check.eq(escaped(latin:textFieldValue()), "caf\\xe9-", "the bytes given")
check.done()
