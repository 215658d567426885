-- The registry of the application's tasks: the menu, the window's buttons
-- and `--task NAME` all start a task through it.
--
-- Scripts load in file-name order and this file comes after the task files,
-- so the built-in tasks are listed here and find their module (a global the
-- task file defines) only when they run.
Tasks = {}

local entries = {}
local by_name = {}

-- entry: name, title, handler (the window's selector), run(ui) answering the
-- summary text or nil.
function Tasks.register(entry)
  assert(type(entry) == "table" and type(entry.name) == "string" and type(entry.run) == "function",
    "Tasks.register needs a name and a run function")
  local old = by_name[entry.name]
  if old then
    for k, e in ipairs(entries) do
      if e == old then entries[k] = entry end
    end
  else
    entries[#entries + 1] = entry
  end
  by_name[entry.name] = entry
  return entry
end

function Tasks.list()
  local copy = {}
  for k, e in ipairs(entries) do copy[k] = e end
  return copy
end

function Tasks.find(name) return by_name[name] end

-- Runs work(item, k) for each item, reporting progress after each, and
-- stops between items when the user asked to. Answers how many were seen
-- and the summary's note on the ones left ("" when none were).
function Tasks.each(items, ui, work)
  local seen = 0
  for k, item in ipairs(items) do
    if k > 1 and ui.cancelled and ui:cancelled() then break end
    seen = k
    work(item, k)
    ui:progress(k, #items, item)
  end
  if seen == #items then return seen, "" end
  return seen, string.format(" Stopped before the other %d.", #items - seen)
end

-- "1 image", "3 images": for the summaries.
function Tasks.count(n, word) return n == 1 and "1 " .. word or string.format("%d %ss", n, word) end

local function stderr_line(text) io.stderr:write(text, "\n") end

-- The first line of an error without the traceback.
local function message_of(err)
  local text = tostring(err)
  return (text:match("^[^\n]*"))
end

-- Answers the summary, also reported through ui:summary, or nil when the
-- task was cancelled or stopped. A task's error never reaches the caller.
function Tasks.run(name, ui)
  local entry = by_name[name]
  if not entry then
    ui:error("There is no task named " .. tostring(name) .. ".")
    return nil
  end
  local ok, result = xpcall(entry.run, function(err)
    stderr_line(debug.traceback(tostring(err), 2))
    return err
  end, ui)
  if not ok then
    ui:error("The task stopped: " .. message_of(result))
    return nil
  end
  if result == nil then return nil end
  result = tostring(result)
  ui:summary(result)
  return result
end

-- A task whose module is the global `module`, run by its function `fn`.
local function builtin(name, title, handler, module, fn)
  Tasks.register {
    name = name, title = title, handler = handler,
    run = function(ui)
      local m = _G[module]
      if type(m) ~= "table" or type(m[fn]) ~= "function" then
        error("the task " .. name .. " is not part of this application", 0)
      end
      return m[fn](ui)
    end,
  }
end

builtin("sort-by-date", "Sort by date", "sortByDate:", "SortByDateTask", "run")
builtin("rename", "Rename", "renameFiles:", "RenameTask", "run")
builtin("undo-rename", "Undo last rename", "undoRename:", "RenameTask", "undo")
builtin("convert", "Convert an image", "convertImage:", "ConvertTask", "run")
builtin("stage", "Stage images", "stageImages:", "StageTask", "run")
builtin("recent-folders", "Recent folders", "recentFolders:", "RecentFoldersTask", "run")
