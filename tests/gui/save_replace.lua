-- A save panel whose final name (extension appended) is an existing file:
-- the user is asked, and the file is only replaced after a yes.
local check = require("check")
local folder = ...

local panel = NSSavePanel.savePanel()
panel:setAllowedFileTypes_({ "png" })
panel:setAllowsOtherFileTypes_(false)
panel:setNameFieldStringValue_("scan")
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 1, "confirmed")
check.eq(panel:URL() and panel:URL():path(), folder .. "/scan.png", "the existing file")
check.eq(check.fs.read(folder .. "/scan.png"), "old", "a panel writes nothing")
check.done()
