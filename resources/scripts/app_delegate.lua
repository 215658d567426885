-- The application's delegate, named in Info.plist; the host calls its launch
-- handler once the scripts are loaded. It starts one task (--task NAME),
-- the window, or the terminal menu.
local Common = require("common")
local Options = require("options")
local Tasks = require("tasks")
local ConsoleUI = require("console_ui")

local AppDelegate = ASSuperclass:subclass("AppDelegate")

local app = Common.app

local function task_lines()
  local lines = {}
  for _, entry in ipairs(Tasks.list()) do
    lines[#lines + 1] = string.format("  %-16s %s", entry.name, entry.title)
  end
  return table.concat(lines, "\n")
end

-- Ends the process with a status the caller can rely on.
local function finish(status)
  io.stdout:flush()
  io.stderr:flush()
  if status == 0 then app():terminate_(nil) end
  os.exit(status, false)
end

-- A wrong command line: the message and the tasks on standard error, and a
-- status that tells the caller so.
local function usage_error(message)
  io.stdout:flush()
  io.stderr:write("imagebatch: ", message, "\n", "Tasks:\n", task_lines(), "\n")
  finish(2)
end

-- The value after --task, or nil; false when --task has none.
local function task_argument(args)
  for k = 2, #args do
    if args[k] == "--task" then return args[k + 1] or false end
    local name = args[k]:match("^%-%-task=(.*)$")
    if name then return name ~= "" and name or false end
  end
  return nil
end

local function version()
  local fh = cNSFileHandling.new()
  local ok, v = pcall(function()
    return fh:readPlist__(fh:mainBundlePath() .. "/Contents/Info.plist", "CFBundleShortVersionString")
  end)
  return ok and type(v) == "string" and v or "unknown"
end

-- Questions may be asked when a person can answer them: on a terminal, or
-- from the replay file that stands in for one.
local function can_ask()
  local style = app():interfaceStyle()
  if style == "replay" then return true end
  return style ~= "none" and IBTerminal.inputIsTerminal()
end

local function run_one(name, args)
  if not Tasks.find(name) then usage_error("no task named " .. name) end
  local options, problem = Options.parse(args)
  if not options then usage_error(problem) end
  if options:has("help") then
    local entry = Tasks.find(name)
    io.stdout:write("imagebatch --task ", entry.name, ": ", entry.title, "\n", entry.help or "", "\n")
    return finish(0)
  end
  options.can_ask = can_ask()
  local ui = ConsoleUI.new(options)
  IBTerminal.watchInterrupt()
  local _, status = Tasks.run(name, ui)
  finish(status or 0)
end

local function terminal_menu()
  local entries = Tasks.list()
  local titles = {}
  for k, entry in ipairs(entries) do titles[k] = entry.title end
  titles[#titles + 1] = "Quit"
  while true do
    local pick = Ask.choose("Choose a task", nil, titles)
    if not pick or pick > #entries then break end
    IBTerminal.watchInterrupt()
    Tasks.run(entries[pick].name, ConsoleUI.new(Options.none()))
  end
  app():terminate_(nil)
end

local function open_window(handed)
  if type(MainWindow) ~= "table" or type(MainWindow.open) ~= "function" then return false end
  local ok, opened = pcall(MainWindow.open, handed)
  if not ok then
    io.stderr:write("imagebatch: the window could not be opened: ", tostring(opened), "\n")
    return false
  end
  return opened == true
end

function AppDelegate:applicationDidFinishLaunching_(notification)
  local args = NSProcessInfo:processInfo():arguments()
  local name = task_argument(args)
  if name == false then usage_error("--task needs the name of a task") end
  if name then return run_one(name, args) end
  for k = 2, #args do
    if args[k] == "--version" then
      io.stdout:write("imagebatch ", version(), "\n")
      return finish(0)
    elseif args[k] == "--help" then
      io.stdout:write(Options.kHelp, "\nTasks:\n", task_lines(), "\n")
      return finish(0)
    end
  end
  -- Other arguments are files handed over (a file manager's "Open with"):
  -- the source of the task the user then picks in the window.
  local handed = {}
  for k = 2, #args do
    if args[k]:sub(1, 1) == "-" then usage_error("unknown argument " .. args[k]) end
    handed[#handed + 1] = Common.absolute(args[k])
  end
  if open_window(handed) then return end
  if #handed > 0 then usage_error("files can be handed over only to the window; use --task NAME --source PATH") end
  if app():interfaceStyle() == "none" then
    io.stdout:write("imagebatch: there is no display or terminal to ask questions on.\nTasks:\n", task_lines(),
      "\nStart one with: imagebatch --task NAME\n")
    app():terminate_(nil)
  end
  terminal_menu()
end

return AppDelegate
