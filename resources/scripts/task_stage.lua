-- Staging images: copies of the chosen images in the application's staging
-- folder, where later work can take them without touching the originals.
--
-- The staging copy never replaces what is there: it fails on a taken name.
-- So a free name is found first, and an identical copy already staged counts
-- as staged.
local Common = require("common")
local SortByDateTask = require("task_sort_by_date")

StageTask = {}

local name_of = Common.name_of

function StageTask.run(ui)
  local o = ui.options or require("options").none()
  local images
  if o:has("source") then images = Common.expand_sources(o:get("source"))
  else images = o:answer("source", "--source PATH", function() return cToolBox.hOpenDialogFiles_("sort") end) end
  if not images or #images == 0 then
    ui:log("Nothing to stage.")
    return nil
  end

  local fh, strings = cNSFileHandling.new(), cNSStringHandling.new()
  local temp = cToolBox.hGetTempDir()
  if fh:hCreateDirectory_(temp) == "FAILED" or fh:hGetFilesAtPath_(temp) == nil then
    ui:error("Could not make the staging folder " .. temp .. ": nothing was staged.")
    return string.format("Staged %s in %s: 0 staged, %d failed.", Tasks.count(#images, "image"), temp, #images), 2
  end

  local staged, already, failed = 0, 0, 0
  local seen, left = Tasks.each(images, ui, function(path)
    local name = name_of(path)
    local target, state = SortByDateTask.place_in(fh, strings, path, temp)
    if not target then
      failed = failed + 1
      ui:error("Could not stage " .. name .. " in " .. temp .. ": every free name is taken; the original is untouched.")
    elseif state == "same" then
      already = already + 1
      ui:log(name .. " is already staged as " .. target .. ".")
    elseif cToolBox.hStoreTempFile__(path, name_of(target)) == "successfull" then
      staged = staged + 1
      ui:log("Staged " .. name .. " as " .. target)
    else
      failed = failed + 1
      ui:error("Could not stage " .. name .. " in " .. temp .. ": the original is untouched.")
    end
  end)

  local summary = string.format("Staged %s in %s: %d staged, %d failed.", Tasks.count(seen, "image"), temp, staged, failed)
  if already > 0 then
    summary = string.format("Staged %s in %s: %d staged, %d already staged, %d failed.", Tasks.count(seen, "image"), temp, staged,
      already, failed)
  end
  return summary .. left, Common.status_of(staged + already, failed)
end

-- The plan for the answers of `o` without changing anything, as the
-- window's form previews it: rows { source, target, state, note } and the
-- totals; nil and what is missing while there are no images.
function StageTask.plan(o)
  local sources = o:get("source")
  if not sources or #sources == 0 then return nil, "Choose the images to stage." end
  local fh, temp = cNSFileHandling.new(), cToolBox.hGetTempDir()
  -- Names the plan gives out, as the run will have made them.
  local claimed, rows = {}, {}
  local staging, already, cannot = 0, 0, 0
  for _, path in ipairs(Common.expand_sources(sources)) do
    local target, state = SortByDateTask.place_in(fh, nil, path, temp, claimed)
    local row = { source = path, target = target }
    if not target then
      row.state, row.note, cannot = "failed", "every free name is taken", cannot + 1
    elseif state == "same" then
      row.state, row.note, already = "same", "already staged: passed over", already + 1
    else
      row.state, row.note, staging = "stage", "stage", staging + 1
    end
    if target then claimed[target] = true end
    rows[#rows + 1] = row
  end
  return rows, string.format("%d to stage, %d already staged, %d cannot be staged.", staging, already, cannot)
end

return StageTask
