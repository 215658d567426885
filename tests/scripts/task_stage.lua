-- The stage task end to end: copies of the chosen images in the staging
-- folder of the application's home.
local check = require("check")
local fs, app = check.fs, check.app
local q = fs.q

local function confirm(...) return "confirm\t" .. table.concat({ ... }, "\t") end
local function same_bytes(a, b) return fs.sh("cmp -s " .. q(a) .. " " .. q(b)) end
local function sorted(list)
  table.sort(list)
  return table.concat(list, ",")
end

local function stage(w, lines) return app.run_task("stage", lines, { home = w .. "/home" }) end
local function temp_of(w) return w .. "/home/.var/app/imagebatch/Temp" end

-- Staged once: the folder is made and holds exact copies; staged again:
-- nothing new; an image of the same name but other bytes gets a free name.
do
  local w = fs.fresh("stage")
  local samples = app.samples(w .. "/samples")
  local temp = temp_of(w)
  local chosen = { samples .. "/beach.jpg", samples .. "/old town.tiff", samples .. "/more/garden.png" }
  local r = stage(w, { confirm(table.unpack(chosen)) })
  check.eq(r.status, 0, "stage: status")
  check.eq(sorted(fs.list(temp)), "beach.jpg,garden.png,old town.tiff", "stage: the staged copies")
  for _, path in ipairs(chosen) do
    local name = path:match("[^/]*$")
    check.truthy(same_bytes(path, temp .. "/" .. name), "stage: same bytes: " .. name)
    check.truthy(fs.exists(path), "stage: original kept: " .. name)
  end
  check.truthy(r.stdout:find("Staged 3 images in " .. temp .. ": 3 staged, 0 failed.", 1, true),
    "stage: summary; got " .. r.stdout)
  check.truthy(app.panels_of(r, "open")[1]:find("files=yes\tfolders=no\tmultiple=yes", 1, true),
    "stage: a panel for several files")

  r = stage(w, { confirm(table.unpack(chosen)) })
  check.truthy(r.stdout:find(": 0 staged, 3 already staged, 0 failed.", 1, true), "again: summary; got " .. r.stdout)
  check.eq(#fs.list(temp), 3, "again: nothing new")

  fs.mkdir(w .. "/other")
  fs.write(w .. "/other/beach.jpg", "another beach")
  r = stage(w, { confirm(w .. "/other/beach.jpg") })
  check.eq(fs.read(temp .. "/beach-2.jpg"), "another beach", "same name: staged under a free name")
  check.truthy(same_bytes(samples .. "/beach.jpg", temp .. "/beach.jpg"), "same name: the first copy untouched")
  check.truthy(r.stdout:find(": 1 staged, 0 failed.", 1, true), "same name: summary; got " .. r.stdout)
end

-- Failures: an image that is gone fails alone; a staging folder that cannot
-- be made fails them all; the originals stay.
do
  local w = fs.fresh("gone")
  local samples = app.samples(w .. "/samples")
  local r = stage(w, { confirm(samples .. "/gone.jpg", samples .. "/beach.jpg") })
  check.eq(sorted(fs.list(temp_of(w))), "beach.jpg", "gone: the other image is staged")
  check.truthy(r.stderr:find("imagebatch: Could not stage gone.jpg in " .. temp_of(w) .. ": the original is untouched.",
    1, true), "gone: message; got " .. r.stderr)
  check.truthy(r.stdout:find(": 1 staged, 1 failed.", 1, true), "gone: summary; got " .. r.stdout)

  w = fs.fresh("no-folder")
  samples = app.samples(w .. "/samples")
  fs.mkdir(w .. "/home/.var/app/imagebatch")
  fs.write(temp_of(w), "a file where the staging folder goes")
  r = stage(w, { confirm(samples .. "/beach.jpg", samples .. "/market.png") })
  check.eq(fs.read(temp_of(w)), "a file where the staging folder goes", "no folder: the file is untouched")
  check.truthy(r.stderr:find("imagebatch: Could not make the staging folder " .. temp_of(w), 1, true),
    "no folder: message; got " .. r.stderr)
  check.truthy(r.stdout:find("Staged 2 images in " .. temp_of(w) .. ": 0 staged, 2 failed.", 1, true),
    "no folder: summary; got " .. r.stdout)
  check.truthy(fs.exists(samples .. "/beach.jpg") and fs.exists(samples .. "/market.png"), "no folder: originals kept")
end

-- Cancelled: nothing staged, no folder made.
do
  local w = fs.fresh("cancel")
  local r = stage(w, { "cancel" })
  check.eq(r.stdout, "Nothing to stage.\n", "cancel: message")
  check.falsy(fs.exists(temp_of(w)), "cancel: no staging folder")
end

check.done()
