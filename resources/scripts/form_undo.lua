-- The "Undo last change" page: no settings; the preview lists what the
-- newest undo list would put back, where each file is now and where it
-- goes back to. Any task run since may have made a newer list, so the page
-- plans again each time it is shown and after every task.
local Journal = require("journal")

return {
  task = "undo", ui = "undo_form", purpose = "undo", no_sources = true, follows_journals = true,
  run_previewed = true,
  columns = { "Now", "Goes back to", "Plan" },

  values = function() return { journal = Journal.newest() } end,
  plan = function(o) return require("task_undo").plan(o) end,
  row = function(r) return { r.shown or r.source, r.target, r.note } end,
  result_folder = function() return nil end,
}
