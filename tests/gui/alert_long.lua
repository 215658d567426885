-- An alert whose texts and button titles are far longer than the screen is
-- wide: wrapped and cut to fit. Return takes the first button.
local check = require("check")
local long = "/photos/" .. string.rep("Sommerferien-am-Meer-", 14)

local a = NSAlert.new()
a:setMessageText_("Sort the images into " .. long .. "?")
a:setInformativeText_(string.rep("Every image of the folder is sorted by its date. ", 8))
a:addButtonWithTitle_(long)
a:addButtonWithTitle_("Choose another…")
check.eq(a:runModal(), 1000, "the first button")
check.done()
