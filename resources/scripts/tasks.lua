-- The registry of the application's tasks: the menu, the window's buttons
-- and `--task NAME` all start a task through it. A built-in task's module is
-- required when the task first runs.
Tasks = {}

-- Names kept for old habits: found, not listed.
local aliases = { ["undo-rename"] = "undo" }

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

function Tasks.find(name) return by_name[name] or by_name[aliases[name] or ""] end

-- Tells the ui that the first of `total` items starts now: its rate and
-- time left count from here.
function Tasks.begin(ui, total)
  if ui.begin_items then ui:begin_items(total) end
end

-- Runs work(item, k) for each item, reporting progress after each, and
-- stops between items when the user asked to. Answers how many were seen
-- and the summary's note on the ones left ("" when none were).
function Tasks.each(items, ui, work)
  local seen = 0
  Tasks.begin(ui, #items)
  for k, item in ipairs(items) do
    if k > 1 and (ui.cancelled and ui:cancelled() or ui.stopping) then break end
    seen = k
    work(item, k)
    -- Rows of a plan are named by their file.
    ui:progress(k, #items, type(item) == "table" and (item.source or item.name) or item)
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

-- A usage error raised by a task (a missing answer): its message.
local function usage_message(err)
  local mt = getmetatable(err)
  if type(err) == "table" and mt and mt.__tostring and err.message then return err.message end
  return nil
end

-- Answers the summary, also reported through ui:summary, or nil when the
-- task was cancelled or stopped; then the exit status (0 all done, 1 some
-- failed, 2 nothing could be done or bad usage). A task's error never
-- reaches the caller.
function Tasks.run(name, ui)
  local entry = Tasks.find(name)
  if not entry then
    ui:error("There is no task named " .. tostring(name) .. ".")
    return nil, 2
  end
  local ok, result, status = xpcall(entry.run, function(err)
    if usage_message(err) then return err end
    stderr_line(debug.traceback(tostring(err), 2))
    return err
  end, ui)
  if not ok then
    local usage = usage_message(result)
    if usage then
      ui:error(usage)
      return nil, 2
    end
    ui:error("The task stopped: " .. message_of(result))
    return nil, 2
  end
  if result == nil then return nil, status or 0 end
  result = tostring(result)
  ui:summary(result)
  return result, status or 0
end

-- Modules that define a global instead of answering a table.
local kGlobalOf = { task_recent_folders = "RecentFoldersTask" }

-- A task whose module `module` answers the function `fn`.
local function builtin(name, title, handler, module, fn, help)
  Tasks.register {
    name = name, title = title, handler = handler, help = help,
    run = function(ui)
      local found, m = pcall(require, module)
      if found and type(m) ~= "table" then m = _G[kGlobalOf[module] or ""] end
      if not found or type(m) ~= "table" or type(m[fn]) ~= "function" then
        error("the task " .. name .. " is not part of this application", 0)
      end
      return m[fn](ui)
    end,
  }
end

builtin("sort-by-date", "Sort by date", "sortByDate:", "task_sort_by_date", "run", [[
Copies or moves images into DEST/YEAR/YEAR-MM-DD/ by their capture date
(else the modification date), modification date or creation date.
Options: --source PATH... --destination DIR --copy|--move
         --date taken|modified|created --undated fallback|folder
         --dry-run --yes]])
builtin("rename", "Rename", "renameFiles:", "task_rename", "run", [[
Renames files, or every file of a folder, by a pattern of tokens:
{name} (the old name without its extension), {ext}, {n:W} (the counter
with W digits), {date:FORMAT} (%Y %m %d %H %M %S of the capture date,
else the modification date), {camera}.
{ext} keeps its case, or --ext-case lower|upper changes it.
Options: --source PATH... --pattern TEXT --start N
         --order name|taken|modified --ext-case keep|lower|upper
         --dry-run --yes]])
builtin("undo", "Undo last change", "undoRename:", "task_undo", "run", [[
Undoes the newest rename or move-sort, as far as it went; with
--journal, the run whose undo list PATH is (the path its summary names).
Options: --journal PATH --yes]])
builtin("convert", "Convert images", "convertImage:", "task_convert", "run", [[
Converts images, or every image of a folder, into a destination folder.
Options: --source PATH... --destination DIR
         --format pdf|png|tiff|bmp|gif|jpeg|jp2 --quality 1..9
         --max-size N --metadata keep|strip]])
builtin("stage", "Stage images", "stageImages:", "task_stage", "run", [[
Copies images into the staging folder.
Options: --source PATH...]])
builtin("recent-folders", "Recent folders", "recentFolders:", "task_recent_folders", "run", [[
Shows the folders sorted into lately.]])

return Tasks
