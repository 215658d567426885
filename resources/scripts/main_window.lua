-- The main window: a button per task, the recent folders, the chosen task's
-- form, and the running task's log, progress and summary. Its controls come
-- from ui/main_window.ui, whose handlers are the selectors of
-- MainWindowController.
MainWindow = {}

local MainWindowController = ASSuperclass:subclass("MainWindowController")

-- The task buttons: the task, the button's outlet, its handler, and the
-- form table of a task that has a page (recent folders is a list of its own).
-- The registry loads after this file, so tasks are looked up when they run.
local kTaskButtons = {
  { name = "sort-by-date", outlet = "sortByDateButton", handler = "sortByDate:", form = "form_sort_by_date" },
  { name = "rename", outlet = "renameButton", handler = "renameFiles:", form = "form_rename" },
  { name = "undo", outlet = "undoRenameButton", handler = "undoRename:", form = "form_undo" },
  { name = "convert", outlet = "convertButton", handler = "convertImage:", form = "form_convert" },
  { name = "stage", outlet = "stageButton", handler = "stageImages:", form = "form_stage" },
  { name = "recent-folders", outlet = "recentFoldersButton", handler = "recentFolders:" },
}

local app = require("common").app
local ProgressRate = require("progress_rate")
local TaskForm = require("task_form")

-- What the window says before the first task.
local kWelcome = "Choose a task on the left. Each shows its settings here with a preview of what it " ..
  "will do. The log, progress and summary of a task appear below, and Stop ends it between two files."

local function task_entry(name)
  return type(Tasks) == "table" and Tasks.find and Tasks.find(name) or nil
end

-- The last component of a Path, for the line under the log.
local function file_name(path)
  local s = tostring(path or "")
  return s:match("([^/]+)/*$") or s
end

-- ---- the `ui` a task reports through while the window runs it ----

local WindowUI = {}
WindowUI.__index = WindowUI

local function new_ui(controller)
  return setmetatable({ controller = controller, options = require("options").none(), rate = ProgressRate.new() },
    WindowUI)
end

local function now() return NSDate:date():timeIntervalSince1970() end

-- Reports let the window redraw and hear the user (the task runs on the one
-- thread the window has), but at most every kRedrawInterval seconds: drawing
-- every line and every count would cost more than the work.
local kRedrawInterval = 0.05

function WindowUI:flush()
  if self.pending and #self.pending > 0 then
    self.controller.logView:appendString_(table.concat(self.pending))
    self.pending = {}
  end
  if self.line then
    self.controller.currentFileLabel:setStringValue_(self.line)
    self.line = nil
  end
  self.drawn_at = now()
  app():processPendingEvents()
end

function WindowUI:pump()
  if now() - (self.drawn_at or 0) >= kRedrawInterval then self:flush() end
end

function WindowUI:log(line)
  self.pending = self.pending or {}
  self.pending[#self.pending + 1] = tostring(line) .. "\n"
  self:pump()
end

function WindowUI:begin_items() self.rate:begin() end

function WindowUI:progress(done, total, name)
  local c = self.controller
  done, total = tonumber(done) or 0, tonumber(total) or 0
  c.progressBar:setMaxValue_(total > 0 and total or 1)
  c.progressBar:setDoubleValue_(done)
  local line = string.format("%d of %d: %s", done, total, file_name(name))
  local rate = self.rate:text(done, total)
  if rate ~= "" then line = line .. "  (" .. rate .. ")" end
  -- Once Stop was clicked the line says so until the task ends.
  if not c.cancelRequested then self.line = line end
  -- The terminal the window was started from, if any, sees it too.
  if self.on_terminal then
    io.stdout:write("\r", line:sub(1, 79), "\27[K")
    io.stdout:flush()
    self.drawn = true
  end
  self:pump()
end

function WindowUI:end_progress()
  if self.drawn then
    io.stdout:write("\n")
    self.drawn = false
  end
end

-- Errors and the summary also go to the terminal the application was
-- started from, if any, as the console's do.
function WindowUI:error(message)
  self:end_progress()
  io.stderr:write("imagebatch: ", tostring(message), "\n")
  self.pending = self.pending or {}
  self.pending[#self.pending + 1] = "Error: " .. tostring(message) .. "\n"
  self.controller.summaryLabel:setStringValue_(tostring(message))
  self.failed = true
  self:pump()
end

function WindowUI:summary(text)
  self:end_progress()
  self:flush()
  self.controller.summaryLabel:setStringValue_(tostring(text))
  self.summary_text = tostring(text)
end

function WindowUI:cancelled() return self.controller.cancelRequested == true end

-- ---- the controller: the owner of the window's objects ----

function MainWindowController:setTaskButtonsEnabled(on)
  for _, b in ipairs(kTaskButtons) do
    local button = self[b.outlet]
    if button then button:setEnabled_(on and task_entry(b.name) ~= nil) end
  end
  self:updateShowButton(on)
  for _, form in pairs(self.forms or {}) do
    if form.runButton then form.runButton:setEnabled_(on and form.planned == true) end
  end
  if self.stopButton then self.stopButton:setEnabled_(not on and not self.cancelRequested) end
end

function MainWindowController:updateShowButton(on)
  if self.showRecentFolderButton then
    local list = self.recentFolderList
    self.showRecentFolderButton:setEnabled_(on and list ~= nil and list:indexOfSelectedItem() >= 0)
  end
end

function MainWindowController:refreshRecentFolders()
  local list = self.recentFolderList
  if not list then return end
  local folders = {}
  if type(RecentFolders) == "table" and RecentFolders.list then
    local ok, paths = pcall(RecentFolders.list)
    if ok and type(paths) == "table" then folders = paths end
  end
  list:removeAllItems()
  for _, path in ipairs(folders) do list:addItemWithTitle_(path) end
  self.recentPaths = folders
  self:updateShowButton(not self.running)
end

-- Runs a task; `options` are the answers of its form, else it asks. Answers
-- the summary (nil when the task was cancelled or failed), the status and
-- the undo journal the run wrote, if any.
function MainWindowController:runTask(name, options)
  if self.running or self.closed then return nil, 2 end
  self.running = true
  self.cancelRequested = false
  self:setTaskButtonsEnabled(false)
  self.logView:setString_("")
  self.summaryLabel:setStringValue_("")
  self.currentFileLabel:setStringValue_("")
  self.progressBar:setDoubleValue_(0)
  local ui = new_ui(self)
  if options then ui.options = options end
  ui.on_terminal = IBTerminal.inputIsTerminal() == true
  -- Files a file manager opened the application with are the source of
  -- the first task chosen.
  if not options and MainWindow.handed and #MainWindow.handed > 0 then
    ui.options.values.source, ui.options.given.source = MainWindow.handed, true
    MainWindow.handed = nil
  end
  -- Tasks.run catches a task's errors; this guards the window against the rest.
  local ok, summary, status = pcall(function() return Tasks.run(name, ui) end)
  if not ok then
    status = 2
    io.stderr:write("imagebatch: ", tostring(summary), "\n")
    ui:error("The task stopped: " .. tostring(summary):match("^[^\n]*"))
    summary = nil
  end
  self.running = false
  if self.closed then
    app():terminate_(nil)
    return nil, 2
  end
  ui:end_progress()
  ui:flush()
  if summary then
    ui:summary(summary)
  elseif not ui.failed and not ui.summary_text then
    self.summaryLabel:setStringValue_("Cancelled.")
  end
  self.currentFileLabel:setStringValue_("")
  self:refreshRecentFolders()
  self:setTaskButtonsEnabled(true)
  -- For the tests: a task's end, once the buttons take keys again (a task
  -- that ends without a summary prints nothing).
  TaskForm.log("ended\t" .. name .. "\n")
  if ui.summary_text then
    io.stdout:write(ui.summary_text, "\n")
    io.stdout:flush()
  end
  for _, form in pairs(self.forms or {}) do TaskForm.refresh_stale(form) end
  return summary, status, ui.journal
end

-- Shows a task's form in place of what the window showed; a form shown
-- before comes back as it was left.
function MainWindowController:showForm(b)
  if self.running then return end
  self.forms = self.forms or {}
  local form = self.forms[b.name]
  if not form then
    form = TaskForm.open(require(b.form))
    if not form then return end
    self.forms[b.name] = form
  end
  self.formBox:setContentView_(form.page)
  TaskForm.shown(form)
  -- Files a file manager opened the application with are its source.
  if MainWindow.handed and #MainWindow.handed > 0 and not form.spec.no_sources then
    form:setSources(MainWindow.handed)
    MainWindow.handed = nil
  end
end

-- One handler per task button (sortByDate: is sortByDate_).
for _, b in ipairs(kTaskButtons) do
  MainWindowController[(b.handler:gsub(":", "_"))] = function(self, sender)
    if b.form then self:showForm(b) else self:runTask(b.name) end
  end
end

-- Stop: the task ends after the item it is on, as with Ctrl-C on the
-- terminal, so its journal lists exactly what was done.
function MainWindowController:stopTask_(sender)
  if not self.running then return end
  self.cancelRequested = true
  if self.stopButton then self.stopButton:setEnabled_(false) end
  self.currentFileLabel:setStringValue_("Stopping after this file…")
end

function MainWindowController:recentFolderChanged_(sender) self:updateShowButton(not self.running) end

function MainWindowController:showRecentFolder_(sender)
  local index = self.recentFolderList:indexOfSelectedItem()
  local path = self.recentPaths and self.recentPaths[index + 1]
  if path then cNSFileHandling.hShowInFinder_(path) end
end

-- Closing the window ends the application; during a task, the task is asked
-- to stop first and the application ends when it has.
function MainWindowController:windowWillClose_(sender)
  self.closed = true
  if self.running then
    self.cancelRequested = true
  else
    app():terminate_(nil)
  end
end

-- Opens the window; false when there is none to open (no display).
-- `handed` lists files the application was opened with.
function MainWindow.open(handed)
  local controller = MainWindowController.new()
  local window = NSBundle:mainBundle():loadNibNamed_owner_("main_window", controller)
  if not window then return false end
  MainWindow.controller = controller
  MainWindow.handed = handed
  local welcome = kWelcome
  if handed and #handed > 0 then
    welcome = welcome .. "\n\n" .. (#handed == 1 and "1 file was" or #handed .. " files were") ..
      " handed over: the task you choose takes " .. (#handed == 1 and "it" or "them") .. " as its source."
  end
  controller.welcomeLabel:setStringValue_(welcome)
  controller:refreshRecentFolders()
  controller:setTaskButtonsEnabled(true)
  window:makeKeyAndOrderFront_(nil)
  return true
end
