-- The window's task forms without a window: a typed or pasted path as the
-- form reads it, and for each task, that the preview the form shows is what
-- the run then does, with the form's answers as options, asking nothing.
local check = require("check")
local fs = check.fs

package.path = os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/?.lua;" .. package.path
require("tasks")
require("ask")
require("recent_folders")
local TaskForm = require("task_form")

-- { typed, read }
local paths = {
  { "  /tmp/a b \t\n", "/tmp/a b" },
  { "'/tmp/a b'", "/tmp/a b" },
  { '"/tmp/a b"', "/tmp/a b" },
  { "/tmp/a\\ b", "/tmp/a b" },
  { "file:///tmp/a%20b/%C3%89t%C3%A9", "/tmp/a b/Été" },
  { "file://localhost/tmp/x", "/tmp/x" },
  { "", "" },
}
for _, c in ipairs(paths) do check.eq(TaskForm.clean_path(c[1]), c[2], "typed " .. string.format("%q", c[1])) end

-- A ui that answers nothing: a question would be a usage error.
local function ui_for(values)
  local ui = { options = TaskForm.options_of(values), lines = {} }
  function ui:log(line) self.lines[#self.lines + 1] = line end
  function ui:error(message) self.lines[#self.lines + 1] = "Error: " .. message end
  function ui:progress() end
  function ui:summary(text) self.summary_text = text end
  return ui
end

local function targets(rows)
  local t = {}
  for _, r in ipairs(rows) do
    if r.target then t[r.source] = r.target end
  end
  return t
end

-- Each planned transfer happened: the target holds what the source held.
local function check_done(before, planned, what)
  for source, target in pairs(planned) do check.eq(fs.read(target), before[source], what .. ": " .. target) end
end

-- Rename: a chain (b-2 must leave before a takes its name), then Undo.
do
  local dir = fs.fresh("form-rename")
  local before = {}
  for _, n in ipairs({ "a.jpg", "b-1.jpg", "b-2.jpg" }) do
    fs.write(dir .. "/" .. n, "was " .. n)
    before[dir .. "/" .. n] = "was " .. n
  end
  local values = { source = { dir }, pattern = "b-{n:1}.{ext}", start = 2, order = "name" }
  local rows, totals = require("task_rename").plan(TaskForm.options_of(values))
  check.eq(totals, "3 files: 3 to rename, 0 unchanged, 0 left as they are.", "the rename's preview totals")
  local planned = targets(rows)
  check.eq(planned[dir .. "/a.jpg"], dir .. "/b-2.jpg", "the chain's first file takes the second's name")
  local ui = ui_for(values)
  local summary, status = Tasks.run("rename", ui)
  check.eq(status, 0, "the rename ran: " .. tostring(summary))
  check_done(before, planned, "renamed as previewed")
  check.truthy(ui.journal and fs.read(ui.journal), "the run names its journal: " .. tostring(ui.journal))

  -- Another rename in between (on the terminal): the form's Undo takes
  -- back its own run, not the newest.
  local other = fs.fresh("form-rename-other")
  fs.write(other .. "/x.jpg", "x")
  local _, other_status = Tasks.run("rename", ui_for({ source = { other }, pattern = "y.{ext}" }))
  check.eq(other_status, 0, "the other rename ran")
  -- The undo page's preview plays the changes back: a name the chain frees
  -- on the way is free, not taken.
  local undo_rows, undo_totals = require("task_undo").plan(TaskForm.options_of({ journal = ui.journal }))
  check.eq(undo_totals, ui.journal:match("[^/]*$") .. ": 3 to put back, 0 cannot be undone.", "the undo preview")
  for _, r in ipairs(undo_rows) do check.eq(r.note, "rename back", "the way back of " .. r.source) end
  summary = Tasks.run("undo", ui_for({ journal = ui.journal }))
  check.eq(summary, "Restored 3 of 3 files (0 failed).", "Undo from the form asks nothing")
  for path, text in pairs(before) do check.eq(fs.read(path), text, "the old name is back: " .. path) end
  check.eq(fs.read(other .. "/y.jpg"), "x", "the run in between stays done")
  local again, again_status = Tasks.run("undo", ui_for({ journal = ui.journal }))
  check.eq(again_status, 2, "a journal undone already: " .. tostring(again))
  summary = Tasks.run("undo", ui_for({}))
  check.eq(summary, "Restored 1 of 1 files (0 failed).", "the newest is still the one in between")
  check.eq(fs.read(other .. "/x.jpg"), "x", "and it is undone by the newest")

  -- A pattern the task refuses is the preview's message, not an error.
  local none, why = require("task_rename").plan(TaskForm.options_of({ source = { dir }, pattern = "{nope}" }))
  check.eq(none, nil, "no plan for a bad pattern")
  check.truthy(why and why:find("{nope}", 1, true), "the preview says what is wrong: " .. tostring(why))
end

-- Sort by date: an image already in place is previewed and run as skipped.
do
  local w = fs.fresh("form-sort")
  local photos, dest = w .. "/photos", w .. "/sorted"
  fs.mkdir(photos)
  fs.write(photos .. "/one.jpg", "one")
  fs.write(photos .. "/two.jpg", "two")
  fs.write(photos .. "/notes.txt", "notes")
  local values = { source = { photos }, destination = dest, copy = true, date = "modified" }
  local rows, totals = require("task_sort_by_date").plan(TaskForm.options_of(values))
  check.eq(totals, "Plan: 2 to copy, 0 already there, 0 cannot be sorted, 1 left alone.", "the sort's preview totals")
  local notes = {}
  for _, r in ipairs(rows) do notes[r.source:match("[^/]*$")] = r.note end
  check.eq(notes["notes.txt"], "is not an image: left alone", "a file passed over says why")
  local ui = ui_for(values)
  local _, status = Tasks.run("sort-by-date", ui)
  check.eq(status, 0, "the sort ran")
  check_done({ [photos .. "/one.jpg"] = "one", [photos .. "/two.jpg"] = "two" }, targets(rows), "sorted as previewed")
  rows, totals = require("task_sort_by_date").plan(TaskForm.options_of(values))
  check.eq(totals, "Plan: 0 to copy, 2 already there, 0 cannot be sorted, 1 left alone.", "the preview after the run")
  local none, why = require("task_sort_by_date").plan(TaskForm.options_of({ source = { photos } }))
  check.eq(none, nil, "no plan without a destination")
  check.eq(why, "Choose the folder to sort into.", "the preview asks for what is missing")
end

-- Convert: a name taken in the destination is previewed as the free one.
do
  local w = fs.fresh("form-convert")
  local samples = check.app.samples(w .. "/samples")
  local dest = w .. "/small"
  fs.mkdir(dest)
  fs.write(dest .. "/beach.png", "taken")
  local values = { source = { samples .. "/beach.jpg", samples .. "/harbour.jpg" }, destination = dest, format = "png",
    quality = 8, ["max-size"] = 16, metadata = "strip" }
  local rows, totals = require("task_convert").plan(TaskForm.options_of(values))
  check.eq(totals, "2 to convert into png, at most 16 px.", "the conversion's preview totals")
  local planned = targets(rows)
  check.eq(planned[samples .. "/beach.jpg"], dest .. "/beach-2.png", "a taken name is not planned")
  local _, status = Tasks.run("convert", ui_for(values))
  check.eq(status, 0, "the conversion ran")
  for _, target in pairs(planned) do check.truthy(fs.read(target):sub(2, 4) == "PNG", "written as planned: " .. target) end
  check.eq(fs.read(dest .. "/beach.png"), "taken", "the file there before is untouched")
end

check.done()
