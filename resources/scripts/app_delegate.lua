-- The application's delegate, named in Info.plist; the host calls its launch
-- handler once every script is loaded. It starts one task (--task NAME),
-- the window, or the terminal menu.
local AppDelegate = ASSuperclass:subclass("AppDelegate")

local function app() return NSApplication:sharedApplication() end

local function task_lines()
  local lines = {}
  for _, entry in ipairs(Tasks.list()) do
    lines[#lines + 1] = string.format("  %-16s %s", entry.name, entry.title)
  end
  return table.concat(lines, "\n")
end

-- A wrong command line: the message and the tasks on standard error, and a
-- status that tells the caller so.
local function usage_error(message)
  io.stdout:flush()
  io.stderr:write("imagebatch: ", message, "\n", "Tasks:\n", task_lines(), "\n")
  io.stderr:flush()
  os.exit(2)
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

local function run_one(name)
  if not Tasks.find(name) then usage_error("no task named " .. name) end
  Tasks.run(name, ConsoleUI.new())
  app():terminate_(nil)
end

local function terminal_menu()
  local entries = Tasks.list()
  local titles = {}
  for k, entry in ipairs(entries) do titles[k] = entry.title end
  titles[#titles + 1] = "Quit"
  while true do
    local pick = Ask.choose("Choose a task", nil, titles)
    if not pick or pick > #entries then break end
    Tasks.run(entries[pick].name, ConsoleUI.new())
  end
  app():terminate_(nil)
end

local function open_window()
  if type(MainWindow) ~= "table" or type(MainWindow.open) ~= "function" then return false end
  local ok, opened = pcall(MainWindow.open)
  if not ok then
    io.stderr:write("imagebatch: the window could not be opened: ", tostring(opened), "\n")
    return false
  end
  return opened == true
end

function AppDelegate:applicationDidFinishLaunching_(notification)
  local name = task_argument(NSProcessInfo:processInfo():arguments())
  if name == false then usage_error("--task needs the name of a task") end
  if name then return run_one(name) end
  if open_window() then return end
  if app():interfaceStyle() == "none" then
    io.stdout:write("imagebatch: there is no display or terminal to ask questions on.\nTasks:\n", task_lines(),
      "\nStart one with: imagebatch --task NAME\n")
    app():terminate_(nil)
  end
  terminal_menu()
end
