-- How the application starts: --task NAME, the task list when nothing can
-- ask questions, and the menu of tasks answered through replay; and the
-- registry that runs the tasks.
local check = require("check")
local fs, app = check.fs, check.app

local kNames = { "sort-by-date", "rename", "undo", "convert", "stage", "recent-folders" }
local kTitles = { "Sort by date", "Rename", "Undo last change", "Convert images", "Stage images", "Recent folders" }

-- A wrong --task: the message, every task name, and a failing status.
for _, case in ipairs({
  { args = { "--task", "nope" }, message = "imagebatch: no task named nope\n" },
  { args = { "--task" }, message = "imagebatch: --task needs the name of a task\n" },
  { args = { "--task=" }, message = "imagebatch: --task needs the name of a task\n" },
}) do
  local what = table.concat(case.args, " ")
  local r = app.run(case.args, {})
  check.eq(r.status, 2, what .. ": status")
  check.eq(r.stderr:sub(1, #case.message), case.message, what .. ": message")
  for _, name in ipairs(kNames) do check.truthy(r.stderr:find("\n  " .. name .. " ", 1, true), what .. ": lists " .. name) end
  check.eq(#r.log, 0, what .. ": nothing asked")
end

-- Nothing to ask questions on and no task named: the list and how to start one.
do
  local r = app.run({}, {}, { env = { IMAGEBATCH_PANELS = "none" } })
  check.eq(r.status, 0, "no interface: status")
  check.truthy(r.stdout:find("Start one with: imagebatch --task NAME", 1, true), "no interface: how to start; " .. r.stdout)
  local listing = {}
  for k, name in ipairs(kNames) do listing[k] = string.format("  %-16s %s\n", name, kTitles[k]) end
  check.truthy(r.stdout:find("Tasks:\n" .. table.concat(listing), 1, true), "no interface: the tasks; got " .. r.stdout)
end

-- The menu: a task by its title, its summary, the menu again, then Quit.
do
  local w = fs.fresh("menu")
  fs.write(w .. "/photo.jpg", "not much of a photo")
  local r = app.run({}, { "button\tStage images", "confirm\t" .. w .. "/photo.jpg", "button\tQuit" }, { home = w .. "/home" })
  check.eq(r.status, 0, "menu: status")
  local alerts = app.panels_of(r, "alert")
  check.eq(#alerts, 2, "menu: asked twice")
  check.eq(alerts[1], "alert\tmessage=Choose a task\tbuttons=" .. table.concat(kTitles, ",") .. ",Quit\tfield=no",
    "menu: the tasks and Quit")
  check.eq(alerts[2], alerts[1], "menu: the same menu after the task")
  check.eq(fs.read(w .. "/home/.var/app/imagebatch/Temp/photo.jpg"), "not much of a photo", "menu: the task ran")
  check.truthy(r.stdout:find(": 1 staged, 0 failed.\n", 1, true), "menu: the summary; got " .. r.stdout)

  r = app.run({}, {}, { home = w .. "/home" })
  check.eq(r.status, 0, "menu dismissed: status")
  check.eq(#app.panels_of(r, "alert"), 1, "menu dismissed: asked once")
end

-- The registry: menu order, and a task's error or summary reported
-- through the ui.
do
  dofile(os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/tasks.lua")
  local names, handlers = {}, {}
  for k, entry in ipairs(Tasks.list()) do
    names[k] = entry.name
    handlers[k] = entry.title .. "=" .. entry.handler
  end
  check.eq(table.concat(names, ","), table.concat(kNames, ","), "registry: menu order")
  check.eq(table.concat(handlers, ","), "Sort by date=sortByDate:,Rename=renameFiles:,Undo last change=undoRename:,"
    .. "Convert images=convertImage:,Stage images=stageImages:,Recent folders=recentFolders:", "registry: handlers")
  check.eq(Tasks.find("nope"), nil, "registry: no such task")

  local function recorder()
    local seen = { errors = {}, summaries = {} }
    seen.ui = {
      log = function() end, progress = function() end,
      error = function(_, m) seen.errors[#seen.errors + 1] = m end,
      summary = function(_, s) seen.summaries[#seen.summaries + 1] = s end,
    }
    return seen
  end
  for _, case in ipairs({
    { name = "fails", run = function() error("boom") end, answer = nil, error = "^The task stopped: .*boom$" },
    { name = "not-loaded", run = nil, answer = nil, error = "^The task stopped: .*not part of this application" },
    { name = "done", run = function() return "All done." end, answer = "All done.", summary = "All done." },
    { name = "cancelled", run = function() return nil end, answer = nil },
  }) do
    if case.run then Tasks.register { name = case.name, title = case.name, handler = "x:", run = case.run } end
    local name = case.name == "not-loaded" and "sort-by-date" or case.name
    local seen = recorder()
    check.eq(Tasks.run(name, seen.ui), case.answer, case.name .. ": answer")
    check.eq(#seen.errors, case.error and 1 or 0, case.name .. ": errors reported")
    if case.error then check.truthy(seen.errors[1]:match(case.error), case.name .. ": message " .. tostring(seen.errors[1])) end
    check.eq(seen.summaries[1], case.summary, case.name .. ": summary")
  end
  check.eq(#Tasks.list(), #kNames + 3, "registry: new tasks come after the others")
end

check.done()
