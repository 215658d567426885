-- The "Stage images" page: which images; the preview says where each
-- staged copy goes and what is passed over.
local Common = require("common")

return {
  task = "stage", ui = "stage_form", purpose = "stage",
  files_title = "Choose the images to stage", folder_title = "Choose the folder of images to stage",
  columns = { "Name", "Folder", "Staged as", "Plan" },

  values = function(form) return { source = form:currentSources() } end,
  plan = function(o) return require("task_stage").plan(o) end,
  row = function(r)
    return { Common.name_of(r.source), Common.folder_of(r.source), r.target and Common.name_of(r.target) or "", r.note }
  end,
  result_folder = function() return cToolBox.hGetTempDir() end,
}
