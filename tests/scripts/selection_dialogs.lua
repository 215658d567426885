-- The task-mode selection dialogs through replayed panels: every row of both
-- mode tables, their panel settings, and their confirm and cancel answers.
local check = require("check")
local fs = check.fs
local panels = check.panels

local w = fs.fresh("selection")
local tree = w .. "/photos"
fs.mkdir(tree .. "/sub/deeper")
fs.mkdir(tree .. "/.hidden")
fs.mkdir(tree .. "/Album.app/Contents")
for _, name in ipairs({ "a.jpg", "b.JPG", "c.Jpg", "d.jpeg", "e.png", "f.tif", "g.heic", "noext" }) do
  fs.write(tree .. "/" .. name, name)
end
fs.write(tree .. "/sub/deeper/scan.TIFF", "t")
fs.write(tree .. "/sub/page.PDF", "p")
fs.write(tree .. "/.secret.jpg", "h")
fs.write(tree .. "/.hidden/in-hidden.jpg", "h")
fs.write(tree .. "/Album.app/Contents/inside.jpg", "i")

local function sorted(list)
  local copy = {}
  for k, v in ipairs(list or {}) do copy[k] = v:sub(#tree + 2) end
  table.sort(copy)
  return table.concat(copy, " ")
end

local IMAGES = "pdf,png,jpg,jpeg,gif,tif,tiff"
local JPEG_TIFF = "jpg,jpeg,tif,tiff"
local function open_line(files, folders, multiple, types)
  return string.format("open\tfiles=%s\tfolders=%s\tmultiple=%s\tcreateFolders=no\ttypes=%s", files, folders, multiple, types)
end
local FILE_IMAGES = open_line("yes", "no", "yes", IMAGES)
local FOLDER_IMAGES = open_line("no", "yes", "no", IMAGES)

local scan_jpeg_tiff = "a.jpg b.JPG d.jpeg f.tif sub/deeper/scan.TIFF"
local scan_images = "a.jpg b.JPG d.jpeg e.png f.tif sub/deeper/scan.TIFF sub/page.PDF"
local scan_all = "Album.app/Contents/inside.jpg a.jpg b.JPG c.Jpg d.jpeg e.png f.tif g.heic noext sub/deeper/scan.TIFF sub/page.PDF"

-- op, word, panel log line, folder scan result (nil: a file mode), cancel answer ("empty" or nil)
local rows = {
  { "hOpenDialogFilesOC_", "EMM", open_line("yes", "no", "yes", JPEG_TIFF), nil, "empty" },
  { "hOpenDialogFilesOC_", "EMMDir", FOLDER_IMAGES, scan_jpeg_tiff, "empty" },
  { "hOpenDialogFilesOC_", "sort", FILE_IMAGES, nil, "empty" },
  { "hOpenDialogFilesOC_", "rescale", FILE_IMAGES, nil, nil },
  { "hOpenDialogFilesOC_", "rename", open_line("yes", "no", "yes", "*"), nil, nil },
  { "hOpenDialogFilesOC_", "renameDir", open_line("no", "yes", "no", "*"), scan_all, nil },
  { "hOpenDialogFilesOC_", "batchSortImages", FOLDER_IMAGES, scan_images, nil },
  { "hOpenDialogFilesOC_", "sortDir", FOLDER_IMAGES, scan_images, "empty" },
  { "hOpenDialogFiles_", "EMM", open_line("yes", "no", "yes", JPEG_TIFF), nil, "empty" },
  { "hOpenDialogFiles_", "batchSort", FILE_IMAGES, nil, "empty" },
  { "hOpenDialogFiles_", "sort", FILE_IMAGES, nil, "empty" },
  { "hOpenDialogFiles_", "rescale", FILE_IMAGES, nil, nil },
  { "hOpenDialogFiles_", "rename", open_line("yes", "no", "yes", "*"), nil, nil },
  { "hOpenDialogFiles_", "renameDir", open_line("no", "yes", "no", "*"), scan_all, nil },
  { "hOpenDialogFiles_", "sortDir", FOLDER_IMAGES, scan_images, "empty" },
}

panels.take_log()
for _, row in ipairs(rows) do
  local op, word, line, scan, on_cancel = table.unpack(row)
  local what = op .. " " .. word
  local call = cToolBox[op]
  if scan then
    panels.answer("confirm\t" .. tree)
    check.eq(sorted(call(word)), scan, what .. ": the folder's files that pass")
  else
    -- Types every file mode allows: the panel refuses the others itself.
    panels.answer("confirm\t" .. tree .. "/f.tif\t" .. tree .. "/a.jpg\t" .. tree .. "/b.JPG")
    local r = call(word)
    check.eq(table.concat(r or {}, "|"), tree .. "/f.tif|" .. tree .. "/a.jpg|" .. tree .. "/b.JPG",
      what .. ": the chosen files in the panel's order")
  end
  check.eq(panels.take_log()[1], line, what .. ": panel settings")
  panels.answer("cancel")
  local r = call(word)
  if on_cancel == "empty" then
    check.eq(type(r) == "table" and #r, 0, what .. ": cancel gives an empty array")
  else
    check.eq(r, nil, what .. ": cancel gives nothing")
  end
  panels.take_log()
end

-- A scan's answer leaves the collector as the script had it, running or stopped.
for _, stopped in ipairs({ false, true }) do
  if stopped then collectgarbage("stop") end
  panels.answer("confirm\t" .. tree)
  check.eq(sorted(cToolBox.hOpenDialogFilesOC_("sortDir")), scan_images, "a scan with the collector stopped: " .. tostring(stopped))
  check.eq(collectgarbage("isrunning"), not stopped, "the collector as it was, stopped: " .. tostring(stopped))
  collectgarbage("restart")
end
panels.take_log()

-- Words outside the tables show no panel and answer nothing.
for _, case in ipairs({
  { "hOpenDialogFilesOC_", "emm" }, { "hOpenDialogFilesOC_", "Sort" }, { "hOpenDialogFilesOC_", "sort " },
  { "hOpenDialogFilesOC_", "batchSort" }, { "hOpenDialogFiles_", "EMMDir" }, { "hOpenDialogFiles_", "batchSortImages" },
  { "hOpenDialogFiles_", "" }, { "hOpenDialogFiles_", nil }, { "hOpenDialogFilesOC_", 1 },
}) do
  check.eq(cToolBox[case[1]](case[2]), nil, case[1] .. " with " .. tostring(case[2]) .. " answers nothing")
end
check.eq(#panels.take_log(), 0, "and no panel ran for any of them")

-- A confirmed folder with nothing that passes gives an empty array too.
fs.mkdir(w .. "/texts")
fs.write(w .. "/texts/a.txt", "t")
panels.answer("confirm\t" .. w .. "/texts")
check.eq(#cToolBox.hOpenDialogFilesOC_("EMMDir"), 0, "a folder with no image gives an empty array")
panels.answer("confirm\t" .. w .. "/gone")
check.eq(#cToolBox.hOpenDialogFiles_("renameDir"), 0, "a folder that cannot be scanned gives an empty array")

check.done()
