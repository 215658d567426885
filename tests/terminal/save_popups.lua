-- A save panel on the terminal with the format controls: jpeg picked by its
-- number enables the quality choice and becomes the extension; an existing
-- file is replaced only after a yes.
local check = require("check")
local folder = ...

local view = NSView.viewFromResource_identifier_("formats", "wwFormats")
local panel = NSSavePanel.savePanel()
panel:setAllowedFileTypes_({ "png" })
panel:setAllowsOtherFileTypes_(false)
panel:setNameFieldStringValue_("scan")
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
panel:setAccessoryView_(view)
check.eq(panel:runModal(), 1, "confirmed")
check.eq(panel:URL() and panel:URL():path(), folder .. "/scan.jpeg", "the destination has the chosen type")
check.eq(view:popupWithIdentifier_("pubFileType"):titleOfSelectedItem(), "jpeg", "format chosen")
check.eq(view:popupWithIdentifier_("pubJPEGcompression"):titleOfSelectedItem(), "3", "quality chosen")
check.eq(check.fs.read(folder .. "/scan.jpeg"), "old", "a panel writes nothing")
check.done()
