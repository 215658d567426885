-- Text and paths with characters beyond ASCII, typed and completed.
local check = require("check")
local folder = ...

local prefix = NSAlert.new()
prefix:setMessageText_("Prefix of the new names")
prefix:addButtonWithTitle_("Next")
prefix:setTextFieldValue_("")
check.eq(prefix:runModal(), 1000, "the prefix typed")
check.eq(prefix:textFieldValue(), "Été 2024 ", "typed as it is, its trailing space kept")

local panel = NSOpenPanel.openPanel()
panel:setAllowedFileTypes_({ "jpg" })
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 1, "confirmed")
local urls = panel:URLs()
check.eq(urls[1] and urls[1]:path(), folder .. "/Fotos Été/plage été.jpg", "the completed path")
check.done()
