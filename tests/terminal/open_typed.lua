-- An open panel on the terminal: a file of the wrong type is refused, then
-- a path completed with Tab is taken.
local check = require("check")
local folder = ...

local panel = NSOpenPanel.openPanel()
panel:setCanChooseFiles_(true)
panel:setCanChooseDirectories_(false)
panel:setAllowedFileTypes_({ "jpg", "jpeg" })
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 1, "confirmed")
local urls = panel:URLs()
check.eq(#urls, 1, "one item")
check.eq(urls[1] and urls[1]:path(), folder .. "/pictures/photo.JPG", "the completed path")
check.done()
