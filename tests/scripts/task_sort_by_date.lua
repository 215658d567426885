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
    button("A folder…"), confirm(samples), confirm(dest), button("Copy"), button("Modification date"),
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
  check.eq(#app.panels_of(r, "alert"), 3, "copy: images, copy or move, which date")

  local again = sort(w, {
    button("A folder…"), confirm(samples), button(dest), button("Copy"), button("Modification date"),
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
    confirm(dest), button("Move"), button("Modification date"),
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
      destination, button("Copy"), button("Modification date"),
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
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(dest), button("Copy"), button("Creation date"),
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
    button("Modification date"),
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
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(first), button("Copy"), button("Modification date"),
  })
  sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), button("Choose another…"), confirm(second), button("Copy"),
    button("Modification date"),
  })
  assert(fs.sh("rm -rf " .. q(first)))
  local r = sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), button(second), button("Copy"), button("Modification date"),
  })
  local offered = app.panels_of(r, "alert")[2] or ""
  check.truthy(offered:sub(-#second - 6) == "\tlist=" .. second, "gone: only the folder left; " .. offered)
  assert(fs.sh("rm -rf " .. q(second)))
  r = sort(w, {
    button("Files…"), confirm(samples .. "/beach.jpg"), confirm(first), button("Copy"), button("Modification date"),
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
    button("A folder…"), confirm(samples), confirm(dest), button("Move"), button("Modification date"),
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
      button("Modification date"),
    }, { tiny_fs = { path = dest, size = "4k" } })
    same_list(r.tiny_files, { "2023/2023-12-24/old town.tiff" }, how .. " on a full file system: what arrived")
    check.truthy(same_bytes(samples .. "/beach.jpg", reference .. "/beach.jpg"), how .. ": beach.jpg kept whole")
    check.eq(fs.exists(samples .. "/old town.tiff"), how == "Copy", how .. ": the image that fitted")
    check.truthy(r.stderr:find("imagebatch: Could not " .. how:lower() .. " beach.jpg to " .. dest
      .. "/2024/2024-07-14: the original is untouched.", 1, true), how .. ": message; got " .. r.stderr)
    check.truthy(r.stdout:find(": 1 " .. (how == "Copy" and "copied" or "moved") .. ", 0 skipped, 1 failed.", 1, true),
      how .. ": summary; got " .. r.stdout)
  end
else
  print("skipped: no tmpfs can be mounted here, so no full file system")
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
