-- An open panel for folders, cancelled.
local check = require("check")
local folder = ...

local panel = NSOpenPanel.openPanel()
panel:setCanChooseFiles_(false)
panel:setCanChooseDirectories_(true)
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 0, "cancelled")
check.eq(#panel:URLs(), 0, "no items")
check.done()
