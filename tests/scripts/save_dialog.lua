-- The save-as-image dialog through replayed panels: the popups' actions while
-- the panel runs, the result, cancel, and the state that outlives a dialog.
local check = require("check")
local fs = check.fs
local panels = check.panels

local PNG = check.tiny_png

local w = fs.fresh("save")
local images = w .. "/images"
fs.mkdir(images)
fs.write(images .. "/scan.tiff", PNG)  -- the bytes are PNG; the name is what the dialog reads
fs.write(images .. "/holiday.final.png", PNG)
local desktop = os.getenv("HOME") .. "/Desktop"
local tb = cToolBox.new()

-- The user switches "png" to "jpeg" while the panel runs.
panels.take_log()
panels.answer("select\tpubFileType\tjpeg", "confirm\t" .. w .. "/out/scan")
fs.mkdir(w .. "/out")
local r = tb:hSaveDialogFile_(images .. "/scan.tiff")
check.eq(type(r), "table", "a confirmed dialog answers an array")
check.eq(r and r[1]:path(), w .. "/out/scan.jpeg", "the chosen file ends in the format the panel allows at the end")
check.eq(r and r[2], "jpeg", "the format word in force when the panel closed")
check.eq(r and r[3], "scan", "the source's base name")
check.eq(panels.take_log()[1], "save\ttypes=png\tothers=no\tname=scan\tfolder=" .. desktop .. "\taccessory=yes",
  "the panel starts with the format popup's title, the base name and the desktop")
check.eq((fs.read(w .. "/out/scan.jpeg") or ""):sub(1, 3), "\xFF\xD8\xFF", "the JPEG writer wrote it")

-- The state outlives the dialog: the next one starts with the last format.
panels.answer("cancel")
check.eq(tb:hSaveDialogFile_(images .. "/holiday.final.png"), nil, "cancel answers nothing")
check.eq(panels.take_log()[1], "save\ttypes=jpeg\tothers=no\tname=holiday.final\tfolder=" .. desktop .. "\taccessory=yes",
  "the next dialog starts with the last format and the base name without its last extension")
check.eq(#fs.list(w .. "/out"), 1, "cancel writes nothing")

-- Away from "jpeg" the quality popup is disabled and takes no choice.
panels.answer("select\tpubFileType\tpng", "select\tpubJPEGcompression\t2", "confirm\t" .. w .. "/out/again")
r = tb:hSaveDialogFile_(images .. "/holiday.final.png")
check.eq(r and r[1]:path(), w .. "/out/again.png", "switched back to png")
check.eq((fs.read(w .. "/out/again.png") or ""):sub(1, 8), "\x89PNG\r\n\x1a\n", "written as PNG")

-- Each instance has its own controls and state.
local other = cToolBox.new()
panels.take_log()
panels.answer("cancel")
other:hSaveDialogFile_(images .. "/scan.tiff")
check.eq(panels.take_log()[1]:match("types=(%w+)"), "png", "a new instance starts from the resource's selection")

-- The actions can be sent by a script too; without a running panel they
-- change only the state.
tb:hChooseFileType_(nil)
tb:hChooseCompType_(nil)
check.done()
