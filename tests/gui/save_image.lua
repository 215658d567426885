-- The save-as-image dialog of cToolBox in a real window: the format popup
-- switched to jpeg while the panel runs gives a JPEG file under the new type;
-- the panel starts in the desktop folder.
local check = require("check")
local folder = ...

local PNG = check.tiny_png
check.fs.write(folder .. "/scan.png", PNG)
local desktop = os.getenv("HOME") .. "/Desktop"
check.fs.mkdir(desktop)

local tb = cToolBox.new()
local r = tb:hSaveDialogFile_(folder .. "/scan.png")
check.eq(type(r), "table", "confirmed")
check.eq(r and r[1]:path(), desktop .. "/scan.jpeg", "the destination has the new type")
check.eq(r and r[2], "jpeg", "format chosen")
check.eq((check.fs.read(desktop .. "/scan.jpeg") or ""):sub(1, 3), "\xFF\xD8\xFF", "written as JPEG")
local view = NSView.viewFromResource_identifier_("formats", "wwFormats")
check.truthy(view, "the accessory view is a bundle resource")
check.done()
