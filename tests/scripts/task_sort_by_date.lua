-- The sort-by-date task end to end: the application started from its bundle
-- with replayed answers, on the sample images.
local check = require("check")
local fs, app = check.fs, check.app
local q = fs.q

local function button(title) return "button\t" .. title end
local function confirm(...) return "confirm\t" .. table.concat({ ... }, "\t") end

-- The sample images' modification dates give this tree.
local kSorted = {
  "2022/2022-05-01/garden.png",
  "2023/2023-12-24/old town.tiff",
  "2024/2024-07-14/beach.jpg",
  "2024/2024-07-14/bridge.tiff",
  "2024/2024-07-14/harbour.jpg",
  "2024/2024-08-02/market.png",
  "2024/2024-08-02/night-sky.JPG",
}
local kSampleOf = {
  ["garden.png"] = "more/garden.png", ["bridge.tiff"] = "more/bridge.tiff",
}
local function sample_path(samples, name) return samples .. "/" .. (kSampleOf[name] or name) end

-- Each case has a HOME of its own, so its recent folders are its own.
local function sort(w, lines, opts)
  opts = opts or {}
  opts.home = w .. "/home"
  return app.run_task("sort-by-date", lines, opts)
end

local function same_bytes(a, b) return fs.sh("cmp -s " .. q(a) .. " " .. q(b)) end

local function same_list(actual, expected, what)
  check.eq(table.concat(actual, "\n"), table.concat(expected, "\n"), what)
end

-- The open panels the folder chooser showed (it alone may create folders).
local function folder_choosers(result)
  local n = 0
  for _, line in ipairs(app.panels_of(result, "open")) do
    if line:find("createFolders=yes", 1, true) then n = n + 1 end
  end
  return n
end

-- A folder of images, a new destination, copy by modification date: the
-- tree, the originals, the bytes; the destination is offered next time,
-- and the second run transfers nothing.
do
  local w = fs.fresh("copy")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/sorted"
  local r = sort(w, {
    button("A folder…"), confirm(samples), confirm(dest), button("Copy"), button("Modification date"), button("Copy"),
  })
  check.eq(r.status, 0, "copy: exit status")
  same_list(app.tree(dest), kSorted, "copy: the tree under the destination")
  for _, rel in ipairs(kSorted) do
    local name = rel:match("[^/]*$")
    check.truthy(fs.exists(sample_path(samples, name)), "copy: original kept: " .. name)
    check.truthy(same_bytes(sample_path(samples, name), dest .. "/" .. rel), "copy: same bytes: " .. name)
  end
  check.truthy(r.stdout:find("Sorted 7 images into " .. dest .. ": 7 copied, 0 skipped, 0 failed.", 1, true),
    "copy: summary; got " .. r.stdout)
  check.eq(folder_choosers(r), 1, "copy: the folder chooser ran, no recent folder yet")
  check.eq(#app.panels_of(r, "alert"), 4, "copy: images, copy or move, which date, the plan")

  local again = sort(w, {
    button("A folder…"), confirm(samples), button(dest), button("Copy"), button("Modification date"), button("Copy"),
  })
  check.eq(folder_choosers(again), 0, "second run: the recent folder is chosen without the folder chooser")
  local offered = app.panels_of(again, "alert")[2] or ""
  check.truthy(offered:find("buttons=Use this folder,Choose another…\tfield=no\tlist=" .. dest, 1, true),
    "second run: offered " .. offered)
  check.truthy(again.stdout:find(": 0 copied, 7 skipped, 0 failed.", 1, true), "second run skips; got " .. again.stdout)
  same_list(app.tree(dest), kSorted, "second run: the tree is unchanged")
end

-- Move: the originals go, the images arrive whole.
do
  local w = fs.fresh("move")
  local samples = app.samples(w .. "/samples")
  local reference = app.samples(w .. "/reference")
  local dest = w .. "/sorted"
  local r = sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg", samples .. "/market.png", samples .. "/more/garden.png"),
    confirm(dest), button("Move"), button("Modification date"), button("Move"),
  })
  same_list(app.tree(dest), { "2022/2022-05-01/garden.png", "2024/2024-07-14/beach.jpg", "2024/2024-08-02/market.png" },
    "move: the tree")
  for _, rel in ipairs(app.tree(dest)) do
    local name = rel:match("[^/]*$")
    check.falsy(fs.exists(sample_path(samples, name)), "move: original gone: " .. name)
    check.truthy(same_bytes(sample_path(reference, name), dest .. "/" .. rel), "move: same bytes: " .. name)
  end
  check.truthy(fs.exists(samples .. "/harbour.jpg"), "move: images not chosen stay")
  check.truthy(r.stdout:find("Sorted 3 images into " .. dest .. ": 3 moved, 0 skipped, 0 failed.", 1, true),
    "move: summary; got " .. r.stdout)
end

-- Names taken by other files: the next free "-N" name, extension kept; a
-- file of the same size but other bytes is not taken for the same image;
-- a second run skips the numbered copies too.
do
  local w = fs.fresh("collision")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/sorted"
  local day = dest .. "/2024/2024-07-14"
  fs.mkdir(day)
  fs.write(day .. "/beach.jpg", "another picture")
  local size = tonumber(io.popen("stat -c %s " .. q(samples .. "/beach.jpg")):read("l"))
  fs.write(day .. "/beach-2.jpg", string.rep("x", size))
  fs.write(day .. "/harbour.jpg", "another harbour")
  local function run(destination)
    return sort(w, {
      button("Files…"), confirm(samples .. "/beach.jpg", samples .. "/harbour.jpg", samples .. "/old town.tiff"),
      destination, button("Copy"), button("Modification date"), button("Copy"),
    })
  end
  local r = run(confirm(dest))
  check.truthy(same_bytes(samples .. "/beach.jpg", day .. "/beach-3.jpg"), "collision: beach-3.jpg is the image")
  check.truthy(same_bytes(samples .. "/harbour.jpg", day .. "/harbour-2.jpg"), "collision: harbour-2.jpg is the image")
  check.eq(fs.read(day .. "/beach.jpg"), "another picture", "collision: the taken name is untouched")
  check.eq(fs.read(day .. "/beach-2.jpg"), string.rep("x", size), "collision: same size, other bytes: untouched")
  check.truthy(r.stdout:find(": 3 copied, 0 skipped, 0 failed.", 1, true), "collision: summary; got " .. r.stdout)
  local again = run(button(dest))
  check.truthy(again.stdout:find(": 0 copied, 3 skipped, 0 failed.", 1, true), "collision: second run; got " .. again.stdout)
  check.eq(#fs.list(day), 5, "collision: nothing new in the day folder")
end

-- Sorting by creation date: every sample was made just now.
do
  local w = fs.fresh("creation")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/sorted"
  local born = tonumber(io.popen("stat -c %W " .. q(samples .. "/beach.jpg")):read("l"))
  sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(dest), button("Copy"), button("Creation date"), button("Copy"),
  })
  same_list(app.tree(dest), { os.date("%Y/%Y-%m-%d", born) .. "/beach.jpg" }, "creation date: the folder of its birth")
end

-- An image whose date cannot be read fails alone.
do
  local w = fs.fresh("no-date")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/sorted"
  local r = sort(w, {
    button("Files…"), confirm(samples .. "/gone.jpg", samples .. "/beach.jpg"), confirm(dest), button("Copy"),
    button("Modification date"), button("Copy"),
  })
  same_list(app.tree(dest), { "2024/2024-07-14/beach.jpg" }, "no date: the other image is sorted")
  check.truthy(r.stderr:find("imagebatch: Could not sort gone.jpg: its modification date cannot be read", 1, true),
    "no date: message; got " .. r.stderr)
  check.truthy(r.stdout:find(": 1 copied, 0 skipped, 1 failed.", 1, true), "no date: summary; got " .. r.stdout)
end

-- The recent folder is dropped once it is gone: the chooser runs again.
do
  local w = fs.fresh("recent-gone")
  local samples = app.samples(w .. "/samples")
  local first, second = w .. "/first", w .. "/second"
  sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(first), button("Copy"), button("Modification date"), button("Copy"),
  })
  sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), button("Choose another…"), confirm(second), button("Copy"),
    button("Modification date"), button("Copy"),
  })
  assert(fs.sh("rm -rf " .. q(first)))
  local r = sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), button(second), button("Copy"), button("Modification date"), button("Copy"),
  })
  local offered = app.panels_of(r, "alert")[2] or ""
  check.truthy(offered:sub(-#second - 6) == "\tlist=" .. second, "gone: only the folder left; " .. offered)
  assert(fs.sh("rm -rf " .. q(second)))
  r = sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(first), button("Copy"), button("Modification date"), button("Copy"),
  })
  check.eq(folder_choosers(r), 1, "all gone: the chooser runs at once")
  same_list(app.tree(first), { "2024/2024-07-14/beach.jpg" }, "all gone: sorted into the chosen folder")
end

-- A day folder that cannot be made, because a file has the name of the
-- year's or the day's folder: those images fail, the others go on, every
-- original stays.
for _, case in ipairs({
  { file = "2024", failing = { "beach.jpg", "harbour.jpg", "market.png", "night-sky.JPG", "bridge.tiff" },
    moved = { "2022/2022-05-01/garden.png", "2023/2023-12-24/old town.tiff" } },
  { file = "2024/2024-07-14", failing = { "beach.jpg", "harbour.jpg", "bridge.tiff" },
    moved = { "2022/2022-05-01/garden.png", "2023/2023-12-24/old town.tiff", "2024/2024-08-02/market.png",
      "2024/2024-08-02/night-sky.JPG" } },
}) do
  local w = fs.fresh("no-day-folder")
  local samples = app.samples(w .. "/samples")
  local reference = app.samples(w .. "/reference")
  local dest = w .. "/sorted"
  fs.mkdir((dest .. "/" .. case.file):match("^(.*)/"))
  fs.write(dest .. "/" .. case.file, "a file where a folder goes")
  local r = sort(w, {
    button("A folder…"), confirm(samples), confirm(dest), button("Move"), button("Modification date"), button("Move"),
  })
  local expected = { case.file }
  for _, rel in ipairs(case.moved) do expected[#expected + 1] = rel end
  table.sort(expected)
  same_list(app.tree(dest), expected, case.file .. " is a file: the other images are sorted")
  for _, name in ipairs(case.failing) do
    check.truthy(same_bytes(sample_path(reference, name), sample_path(samples, name)), case.file .. ": kept " .. name)
  end
  check.eq(fs.read(dest .. "/" .. case.file), "a file where a folder goes", case.file .. ": the file is untouched")
  check.truthy(r.stdout:find(string.format("Sorted 7 images into %s: %d moved, 0 skipped, %d failed.", dest,
    #case.moved, #case.failing), 1, true), case.file .. ": summary; got " .. r.stdout)
  check.truthy(r.stderr:find("imagebatch: Could not sort beach.jpg: " .. dest .. "/" .. case.file
    .. " is there but is not a folder; the original is untouched.", 1, true), case.file .. ": message; got " .. r.stderr)
end

-- Transfers that fail on a full file system: the original stays whole and
-- no part of it is left at the destination.
local probe = fs.fresh("mount-probe")
if fs.sh("unshare -m --propagation private mount -t tmpfs -o size=4k tmpfs " .. q(probe) .. " 2>/dev/null") then
  for _, how in ipairs({ "Copy", "Move" }) do
    local w = fs.fresh("full-" .. how)
    local samples = app.samples(w .. "/samples")
    local reference = app.samples(w .. "/reference")
    local dest = w .. "/tiny"
    fs.mkdir(dest)
    -- One page: old town.tiff fits, beach.jpg does not.
    local r = sort(w, {
      button("Files…"), confirm(samples .. "/old town.tiff", samples .. "/beach.jpg"), confirm(dest), button(how),
      button("Modification date"), button(how),
    }, { tiny_fs = { path = dest, size = "4k" } })
    same_list(r.tiny_files, { "2023/2023-12-24/old town.tiff" }, how .. " on a full file system: what arrived")
    check.truthy(same_bytes(samples .. "/beach.jpg", reference .. "/beach.jpg"), how .. ": beach.jpg kept whole")
    check.eq(fs.exists(samples .. "/old town.tiff"), how == "Copy", how .. ": the image that fitted")
    check.truthy(r.stderr:find("imagebatch: Could not " .. how:lower() .. " beach.jpg to " .. dest
      .. "/2024/2024-07-14: the original is untouched.", 1, true), how .. ": message; got " .. r.stderr)
    check.truthy(r.stdout:find(": 1 " .. (how == "Copy" and "copied" or "moved") .. ", 0 skipped, 1 failed.", 1, true),
      how .. ": summary; got " .. r.stdout)
  end
  -- Once the disk is full the run stops: the images after it are not tried.
  local w = fs.fresh("full-stop")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/tiny"
  fs.mkdir(dest)
  local r = sort(w, {
    button("Files…"), confirm(samples .. "/old town.tiff", samples .. "/beach.jpg", samples .. "/harbour.jpg",
      samples .. "/market.png"), confirm(dest), button("Copy"), button("Modification date"), button("Copy"),
  }, { tiny_fs = { path = dest, size = "4k" } })
  check.eq(r.status, 1, "full disk: some failed")
  check.truthy(r.stdout:find(": 1 copied, 0 skipped, 1 failed. Stopped: the disk is full; 2 not tried.", 1, true),
    "full disk: the run stops; got " .. r.stdout)
  check.truthy(r.stderr:find("the original is untouched. No space left on device.", 1, true),
    "full disk: the system's reason; got " .. r.stderr)
  check.falsy(r.stderr:find("harbour.jpg", 1, true), "full disk: the next image is not tried")
else
  print("skipped: no tmpfs can be mounted here, so no full file system")
end

-- The date taken: read from EXIF, XMP and PNG metadata made here, whatever
-- the file dates say; images without one by their modification date, or
-- into Undated/.
do
  local w = fs.fresh("taken")
  local photos = w .. "/photos"
  fs.mkdir(photos)
  local plain = photos .. "/plain.jpg"
  assert(fs.sh("exiftool -q -all= -o " .. q(plain) .. " " .. q(os.getenv("IMAGEBATCH_SOURCE") .. "/samples/beach.jpg")))
  local png = w .. "/plain.png"
  fs.write(png, check.tiny_png)
  local function make(name, base, tag, value)
    local path = photos .. "/" .. name
    assert(fs.sh("cp " .. q(base) .. " " .. q(path)))
    assert(fs.sh("exiftool -q -overwrite_original " .. q("-" .. tag .. "=" .. value) .. " " .. q(path)))
  end
  make("exif.jpg", plain, "EXIF:DateTimeOriginal", "2019:03:04 05:06:07")
  make("xmp.jpg", plain, "XMP-exif:DateTimeOriginal", "2018:01:02 03:04:05")
  make("exif.png", png, "EXIF:DateTimeOriginal", "2017:06:07 08:09:10")
  make("xmp.png", png, "XMP-exif:DateTimeOriginal", "2016:11:12 13:14:15")
  make("garbage.jpg", plain, "EXIF:DateTimeOriginal#", "0000:00:00 00:00:00")
  assert(fs.sh("touch -d '2010-01-01 12:00' " .. q(photos) .. "/*"))
  local dated = { "2016/2016-11-12/xmp.png", "2017/2017-06-07/exif.png", "2018/2018-01-02/xmp.jpg", "2019/2019-03-04/exif.jpg" }
  for k, case in ipairs({
    { undated = "Sort by modification date", where = { "2010/2010-01-01/garbage.jpg", "2010/2010-01-01/plain.jpg" },
      note = "2 images had no date taken and sorted by their modification date." },
    { undated = "Into Undated/", where = { "Undated/garbage.jpg", "Undated/plain.jpg" } },
  }) do
    local dest = w .. "/sorted-" .. #case.where[1]
    -- The second run is offered the first one's folder first.
    local lines = { button("A folder…"), confirm(photos) }
    if k > 1 then lines[#lines + 1] = button("Choose another…") end
    for _, line in ipairs({ confirm(dest), button("Copy"), button("Date taken"), button(case.undated), button("Copy") }) do
      lines[#lines + 1] = line
    end
    local r = sort(w, lines)
    local expected = {}
    for _, rel in ipairs(case.where) do expected[#expected + 1] = rel end
    for _, rel in ipairs(dated) do expected[#expected + 1] = rel end
    table.sort(expected)
    same_list(app.tree(dest), expected, "date taken, undated " .. case.undated .. ": the tree")
    check.truthy(r.stdout:find(": 6 copied, 0 skipped, 0 failed.", 1, true), case.undated .. ": summary; got " .. r.stdout)
    if case.note then check.truthy(r.stdout:find(case.note, 1, true), case.undated .. ": the fallback is counted") end
  end
end

-- A folder on the sources' path swapped for a link between the plan and the
-- work: the files the link leads to are not the planned ones and are left
-- alone. The task runs here in the runner, from the bundle's modules, with
-- the swap made where the user would confirm.
do
  local w = fs.fresh("swapped")
  local photos, outside, dest = w .. "/photos", w .. "/outside", w .. "/sorted"
  fs.mkdir(photos .. "/inner")
  fs.mkdir(outside)
  for _, name in ipairs({ "a.jpg", "b.jpg" }) do
    fs.write(photos .. "/inner/" .. name, "chosen " .. name)
    fs.write(outside .. "/" .. name, "outside " .. name)
  end
  package.path = os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/?.lua;" .. package.path
  require("tasks")
  require("ask")
  require("recent_folders")
  local Options = require("options")
  local Sort = require("task_sort_by_date")
  for _, how in ipairs({ "--copy", "--move" }) do
    local options = assert(Options.parse({ "imagebatch", "--source", photos, "--destination", dest, how, "--date", "modified" }))
    function options:confirmed()
      assert(fs.sh("mv " .. q(photos .. "/inner") .. " " .. q(photos .. "/inner.old") .. " && ln -s ../outside "
        .. q(photos .. "/inner")))
      return true
    end
    local errors, logged = {}, {}
    local ui = { options = options, progress = function() end, log = function(_, l) logged[#logged + 1] = l end,
      error = function(_, m) errors[#errors + 1] = m end }
    local summary = Sort.run(ui)
    check.eq(#app.tree(dest), 0, how .. " after a swap: nothing was transferred")
    check.truthy(summary and summary:find(": 0 " .. (how == "--copy" and "copied" or "moved") .. ", 0 skipped, 2 failed.", 1, true),
      how .. " after a swap: summary " .. tostring(summary))
    check.truthy((errors[1] or ""):find("is no longer the file the plan was made for", 1, true),
      how .. " after a swap: the refusal is reported; got " .. tostring(errors[1]))
    check.eq(fs.read(outside .. "/a.jpg"), "outside a.jpg", how .. " after a swap: the files outside stay")
    assert(fs.sh("rm " .. q(photos .. "/inner") .. " && mv " .. q(photos .. "/inner.old") .. " " .. q(photos .. "/inner")))
  end
end

-- Cancelled anywhere: nothing is sorted and nothing remembered.
for _, case in ipairs({
  { what = "the first question", lines = { "cancel" } },
  { what = "the files panel", lines = { button("Files…"), "cancel" } },
  { what = "the folder panel", lines = { button("A folder…"), "cancel" } },
  { what = "the folder chooser", lines = { button("Files…"), confirm("/nonexistent/x.jpg"), "cancel" } },
  { what = "copy or move", lines = { button("Files…"), confirm("/nonexistent/x.jpg"), confirm("/nonexistent"), "cancel" } },
}) do
  local r = sort(fs.fresh("cancel"), case.lines)
  check.eq(r.status, 0, "cancel at " .. case.what .. ": status")
  check.eq(r.stdout, "Nothing to sort.\n", "cancel at " .. case.what)
end
check.falsy(fs.exists("/nonexistent"), "cancel: no folder made")

check.done()
