-- A save panel with the format controls: switching the format to jpeg makes
-- jpeg the allowed type and enables the quality popup.
local check = require("check")
local folder = ...

local view = NSView.viewFromResource_identifier_("formats", "wwFormats")
local format = view:popupWithIdentifier_("pubFileType")
local quality = view:popupWithIdentifier_("pubJPEGcompression")
check.eq(format:titleOfSelectedItem(), "png", "format at the start")
check.falsy(quality:isEnabled(), "quality disabled at the start")

local panel = NSSavePanel.savePanel()
panel:setAllowedFileTypes_({ format:titleOfSelectedItem() })
panel:setAllowsOtherFileTypes_(false)
panel:setNameFieldStringValue_("scan")
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
panel:setAccessoryView_(view)
check.eq(panel:runModal(), 1, "confirmed")
check.eq(panel:URL() and panel:URL():path(), folder .. "/scan.jpeg", "the destination has the new type")
check.eq(format:titleOfSelectedItem(), "jpeg", "format chosen")
check.truthy(quality:isEnabled(), "quality enabled for jpeg")
check.eq(quality:titleOfSelectedItem(), "8", "quality untouched")
check.done()
