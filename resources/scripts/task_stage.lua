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

return StageTask
