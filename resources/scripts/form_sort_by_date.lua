-- The "Sort by date" page: where the images are, the folder they are sorted
-- into, copy or move, by which date and where undated images go.
local Common = require("common")

local kDates = { "taken", "modified", "created" }

local function relative(path, dest)
  if path:sub(1, #dest + 1) == dest .. "/" then return path:sub(#dest + 2) end
  return path
end

return {
  task = "sort-by-date", ui = "sort_by_date_form", purpose = "sort",
  files_title = "Choose the images to sort", folder_title = "Choose the folder of images to sort",
  destination_question = "Sort the images into which folder?",
  destination_title = "Choose the folder to sort into",
  columns = { "Name", "Folder", "New name", "Into", "Plan" },

  values = function(form)
    local v = { source = form:currentSources(), destination = form:text("destinationField") }
    if form.moveButton:state() == 1 then v.move = true else v.copy = true end
    v.date = kDates[form.dateList:indexOfSelectedItem() + 1] or "taken"
    v.undated = form.undatedList:indexOfSelectedItem() == 1 and "folder" or "fallback"
    return v
  end,
  changed = function(form)
    form.undatedList:setEnabled_(form.dateList:indexOfSelectedItem() <= 0)
  end,
  plan = function(o) return require("task_sort_by_date").plan(o) end,
  row = function(r, v)
    local dest = Common.absolute(v.destination)
    local into = r.target and relative(Common.folder_of(r.target), dest) or ""
    return { Common.name_of(r.source), Common.folder_of(r.source), r.target and Common.name_of(r.target) or "", into,
      r.note }
  end,
  result_folder = function(v) return Common.absolute(v.destination) end,
}
