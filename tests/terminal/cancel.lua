-- Terminal panels cancelled by "cancel" and by an empty answer.
local check = require("check")
local folder = ...

local open = NSOpenPanel.openPanel()
open:setCanChooseFiles_(false)
open:setCanChooseDirectories_(true)
open:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(open:runModal(), 0, "cancel cancels")
check.eq(#open:URLs(), 0, "no items")

local save = NSSavePanel.savePanel()
save:setNameFieldStringValue_("notes")
save:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(save:runModal(), 0, "an empty answer cancels")
check.eq(save:URL(), nil, "no destination")
check.done()
