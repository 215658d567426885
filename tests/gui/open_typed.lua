-- An open panel for JPEG files, titled by its caller, confirmed by typing a
-- path whose extension is in upper case, from the "Recent" view.
local check = require("check")
local folder = ...

local panel = NSOpenPanel.openPanel()
panel:setTitle_("Choose the photo to print")
panel:setCanChooseFiles_(true)
panel:setAllowsMultipleSelection_(false)
panel:setCanChooseDirectories_(false)
panel:setAllowedFileTypes_({ "jpg", "jpeg" })
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 1, "confirmed")
local urls = panel:URLs()
check.eq(#urls, 1, "one item")
check.eq(urls[1] and urls[1]:path(), folder .. "/photo.JPG", "the typed file")
check.done()
