-- The folder chooser, the action-file reader and the text save dialog,
-- answered by replayed panels.
local check = require("check")
local fs = check.fs
local panels = check.panels
local tb = cToolBox.new()
local w = fs.fresh("simple")

-- Folder chooser.
fs.mkdir(w .. "/made here")
panels.answer("confirm\t" .. w .. "/made here")
check.eq(tb:hChooseDirectory(), w .. "/made here", "the chosen folder's Path")
check.eq(panels.take_log()[1], "open\tfiles=no\tfolders=yes\tmultiple=no\tcreateFolders=yes\ttypes=*",
  "a folder panel that may create folders")
panels.answer("cancel")
check.eq(tb:hChooseDirectory(), nil, "cancel gives nothing")
check.eq(tb:hChooseDirectory(), nil, "so does a panel with no answer left")
panels.take_log()

-- Action-file reader.
local sep = string.rep(" ", 64) .. "\t"
for _, case in ipairs({
  { name = "Tidy.c-action", contents = "abc", want = "Tidy" .. sep .. "abc" },
  { name = "empty.c-action", contents = "", want = "empty" .. sep },
  { name = "a.b.c-action", contents = "x", want = "a.b" .. sep .. "x" },
  { name = "caf\xC3\xA9.c-action", contents = "\xE2\x9C\x93 done\n", want = "caf\xC3\xA9" .. sep .. "\xE2\x9C\x93 done\n" },
}) do
  fs.write(w .. "/" .. case.name, case.contents)
  panels.answer("confirm\t" .. w .. "/" .. case.name)
  check.eq(tb:hReadNSDataInFile(), case.want, "action file " .. case.name)
end
check.eq(panels.take_log()[1], "open\tfiles=yes\tfolders=no\tmultiple=no\tcreateFolders=no\ttypes=c-action",
  "an action-file panel")
panels.answer("cancel")
check.eq(tb:hReadNSDataInFile(), "", "cancel gives the empty text")
panels.answer("confirm")
check.eq(tb:hReadNSDataInFile(), "", "a confirmed panel without a file gives the empty text")
fs.write(w .. "/bad.c-action", "ok \xFF\xFE")
panels.answer("confirm\t" .. w .. "/bad.c-action")
check.raises("^NSInvalidArgumentException", "bytes that are not UTF-8 raise", tb.hReadNSDataInFile, tb)

-- Text save dialog.
panels.take_log()
panels.answer("confirm\t" .. w .. "/notes")
check.eq(select("#", cToolBox.hSaveWriteDialogFile___("txt", "h\xC3\xA9llo", "start")), 0, "the save dialog answers nothing")
check.eq(fs.read(w .. "/notes.txt"), "h\xC3\xA9llo", "the text is saved as UTF-8 with the type's extension")
check.eq(panels.take_log()[1], "save\ttypes=txt\tothers=no\tname=start\tfolder=\taccessory=no", "a save panel for one type")
fs.write(w .. "/old.c-action", "old contents that are longer")
panels.answer("confirm\t" .. w .. "/old.c-action")
cToolBox.hSaveWriteDialogFile___("c-action", "new", "x")
check.eq(fs.read(w .. "/old.c-action"), "new", "an existing file is replaced")
panels.answer("confirm\t" .. w .. "/old.c-action")
check.eq(tb:hReadNSDataInFile(), "old" .. sep .. "new", "and reads back through the action-file reader")
panels.answer("cancel")
cToolBox.hSaveWriteDialogFile___("txt", "never", "cancelled")
check.eq(#fs.list(w), 8, "cancel leaves the disk untouched")
panels.take_log()
check.raises("^NSInvalidArgumentException", "a missing type raises", cToolBox.hSaveWriteDialogFile___, nil, "t", "n")
check.eq(#panels.take_log(), 0, "before any panel is run")
panels.answer("confirm\t" .. w .. "/plain-file/below.txt")
fs.write(w .. "/plain-file", "p")
cToolBox.hSaveWriteDialogFile___("txt", "t", "n")
check.eq(fs.read(w .. "/plain-file"), "p", "a write that fails is not reported and harms nothing")

check.done()
