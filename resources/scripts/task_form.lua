-- A task's page in the main window: its settings as controls, and a live
-- preview of the plan the task would carry out with them, recomputed once
-- the user pauses. Run hands the answers to the task as options with the
-- plan agreed, so the task asks nothing; after the run the page offers the
-- result in the file manager, and Undo where the task keeps a journal.
--
-- A form table (form_*.lua) says what is particular to a task: its
-- interface file, the panels' titles, the preview's columns, and how the
-- controls' answers become the task's options.
local Common = require("common")
local Options = require("options")

local TaskForm = {}

local FormController = ASSuperclass:subclass("TaskFormController")

-- Long enough that typing a path does not plan every prefix of it.
local kPreviewDelay = 0.3

-- Rows that will not be carried out as planned stand out; rows passed over
-- are greyed.
local kAlarm, kQuiet = "#b3261e", "#6b6b6b"
local kColours = { failed = kAlarm, refused = kAlarm, taken = kAlarm, duplicate = kAlarm, same = kQuiet, passed = kQuiet,
  unchanged = kQuiet }

-- The options of a run that asks nothing: the form's answers, the plan agreed.
function TaskForm.options_of(values)
  local o = Options.none()
  o.can_ask, o.any = false, true
  for k, v in pairs(values) do o.values[k], o.given[k] = v, true end
  o.values.yes, o.given.yes = true, true
  return o
end

local function unescape_url(text)
  return (text:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
end

-- A path as typed or pasted: white space around it, shell quotes, "\ "
-- and file:// URLs as file managers paste them.
function TaskForm.clean_path(text)
  local s = tostring(text or ""):match("^%s*(.-)%s*$")
  local quoted = s:match("^'(.*)'$") or s:match('^"(.*)"$')
  if quoted then s = quoted else s = s:gsub("\\(.)", "%1") end
  local url = s:match("^file://[^/]*(/.*)$")
  if url then s = unescape_url(url) end
  return s
end

local function main() return MainWindow.controller end
local function running() return main() ~= nil and main().running == true end

-- ---- the controller: owner of the page's controls ----

function FormController:text(field)
  return TaskForm.clean_path(self[field] and self[field]:stringValue() or "")
end

-- What the source field shows for a list of Paths.
local function sources_text(list)
  if #list == 1 then return list[1] end
  local names = {}
  for k = 1, math.min(2, #list) do names[k] = Common.name_of(list[k]) end
  return string.format("%d items: %s%s", #list, table.concat(names, ", "), #list > 2 and ", …" or "")
end

function FormController:setSources(list)
  self.sources = list
  self.sourcesShown = sources_text(list)
  self.sourceField:setStringValue_(self.sourcesShown)
  self:previewNow()
end

-- The sources: what was chosen or dropped, unless the field was edited
-- since; then the path typed.
function FormController:currentSources()
  local typed = self.sourceField:stringValue() or ""
  if self.sources and typed == self.sourcesShown then return self.sources end
  self.sources, self.sourcesShown = nil, nil
  local path = TaskForm.clean_path(typed)
  return path ~= "" and { path } or {}
end

function FormController:schedulePreview()
  if self.timer then self.timer:invalidate() end
  self.timer = NSTimer.scheduledTimerWithTimeInterval_target_selector_userInfo_repeats_(kPreviewDelay, self,
    "previewDue:", nil, false)
end

function FormController:previewNow()
  if self.timer then self.timer:invalidate() end
  self.timer = nil
  self:refreshPreview()
end

function FormController:previewDue_(timer)
  if self.timer == timer then self.timer = nil end
  self:refreshPreview()
end

function FormController:settingsChanged_(sender)
  if self.spec.changed then self.spec.changed(self, sender) end
  self:schedulePreview()
end

-- The rows as the table shows them, with the thumbnails' files.
local function table_rows(spec, rows, values)
  local texts, files = {}, {}
  for k, r in ipairs(rows) do
    local t = spec.row(r, values)
    t[#t + 1] = kColours[r.state] or ""
    texts[k] = t
    files[k] = (r.state ~= "passed" and Common.is_photo_name(Common.name_of(r.source))) and r.source or ""
  end
  return texts, files
end

-- For the tests: appends to the log the window tests read, when they name one.
function TaskForm.log(text)
  local path = os.getenv("IMAGEBATCH_FORM_LOG")
  if not path or path == "" then return end
  local f = io.open(path, "ab")
  if not f then return end
  f:write(text)
  f:close()
end

-- For the tests: the preview as the table holds it, read back from it.
local function log_preview(spec, tableView, totals)
  if (os.getenv("IMAGEBATCH_FORM_LOG") or "") == "" then return end
  local n = tableView:numberOfRows()
  local lines = { table.concat({ "preview", spec.task, n, tostring(totals or "") }, "\t") }
  for k = 0, n - 1 do lines[#lines + 1] = table.concat(tableView:textsOfRow_(k) or {}, "\t") end
  lines[#lines + 1] = "end"
  TaskForm.log(table.concat(lines, "\n") .. "\n")
end

-- For the tests: whether Undo is left enabled after an undo.
local function log_undo(spec, enabled)
  TaskForm.log("undo\t" .. spec.task .. "\t" .. (enabled and "enabled" or "disabled") .. "\n")
end

function FormController:refreshPreview()
  -- A task's progress reports let the loop run: its own changes are not
  -- previewed until it ends.
  if running() then
    self.stale = true
    return
  end
  self.stale = false
  local spec = self.spec
  local values = spec.values(self)
  self.previewedValues = values
  local ok, rows, totals = pcall(spec.plan, TaskForm.options_of(values))
  if not ok then rows, totals = nil, "The plan cannot be made: " .. tostring(rows):match("^[^\n]*") end
  local texts, files = {}, {}
  if rows then texts, files = table_rows(spec, rows, values) end
  self.previewTable:setRows_thumbnailFiles_(texts, files)
  self.planLabel:setStringValue_(totals or "")
  self.planned = rows ~= nil and #rows > 0
  self.runButton:setEnabled_(self.planned)
  log_preview(spec, self.previewTable, totals)
end

-- The choosers are modal: opened during a run they would hold the task
-- until closed, so they wait for its end.
local kChooserButtons = { "chooseSourceFilesButton", "chooseSourceFolderButton", "chooseDestinationButton" }

function FormController:setChoosersEnabled(on)
  for _, outlet in ipairs(kChooserButtons) do
    if self[outlet] then self[outlet]:setEnabled_(on) end
  end
end

function FormController:chooseSourceFiles_(sender)
  if running() then return end
  local spec = self.spec
  local files = Ask.files(spec.files_title, spec.purpose .. "-source", spec.files_mode or "rename")
  if files and #files > 0 then self:setSources(files) end
end

function FormController:chooseSourceFolder_(sender)
  if running() then return end
  local folder = Ask.folder(self.spec.folder_title, self.spec.purpose .. "-source")
  if folder then self:setSources({ folder }) end
end

-- The folders sorted into lately come first, as a list.
function FormController:chooseDestination_(sender)
  if running() then return end
  local spec = self.spec
  local recent = type(RecentFolders) == "table" and RecentFolders.list and RecentFolders.list() or {}
  local folder = Ask.folder_or_recent(spec.destination_question, "The folders used lately come first.", recent,
    spec.destination_title, spec.purpose .. "-destination")
  if folder then
    self.destinationField:setStringValue_(folder)
    self:previewNow()
  end
end

-- Files dropped from a file manager onto the page.
function FormController:filesDropped_(paths)
  if running() then return end
  if type(paths) == "table" and #paths > 0 then self:setSources(paths) end
end

function FormController:setResult(folder, undoable)
  self.resultFolder = folder
  if self.showResultButton then self.showResultButton:setEnabled_(folder ~= nil) end
  if self.undoButton then self.undoButton:setEnabled_(undoable == true) end
end

function FormController:run_(sender)
  if running() or not self.planned then return end
  if self.timer then self:previewNow() end
  -- A page whose settings are not the user's (the undo list) runs what its
  -- preview showed, even if something newer has come since.
  local values = self.spec.run_previewed and self.previewedValues or self.spec.values(self)
  self.runButton:setEnabled_(false)
  self:setChoosersEnabled(false)
  self:setResult(nil, false)
  local summary, status, journal = main():runTask(self.spec.task, TaskForm.options_of(values))
  self:setChoosersEnabled(true)
  -- A run that changed nothing leaves nothing to show or undo; Undo takes
  -- back this run's journal, whatever ran since.
  local changed = summary ~= nil and status ~= 2
  self.journal = journal
  self:setResult(changed and self.spec.result_folder(values) or nil, journal ~= nil)
  self:refreshPreview()
end

function FormController:showResult_(sender)
  if self.resultFolder then cNSFileHandling.hShowInFinder_(self.resultFolder) end
end

function FormController:undo_(sender)
  if running() or not self.journal then return end
  self.undoButton:setEnabled_(false)
  self:setChoosersEnabled(false)
  main():runTask("undo", TaskForm.options_of({ journal = self.journal }))
  self:setChoosersEnabled(true)
  -- What could not be put back stays in the journal for another try.
  if not Common.exists(self.journal) then self.journal = nil end
  self.undoButton:setEnabled_(self.journal ~= nil)
  log_undo(self.spec, self.journal ~= nil)
  self:refreshPreview()
end

-- Handlers particular to a task (the rename's token list).
function FormController:insertToken_(sender)
  if self.spec.insertToken then self.spec.insertToken(self, sender) end
  self:schedulePreview()
end

-- A task's page, loaded from its interface file; nil without a display.
function TaskForm.open(spec)
  local form = FormController.new()
  form.spec = spec
  local page = NSBundle:mainBundle():loadNibNamed_owner_(spec.ui, form)
  if not page then return nil end
  form.page = page
  form.previewTable:setColumnTitles_(spec.columns)
  if not spec.no_sources then form.formPage:setDropAction_("filesDropped:") end
  if spec.init then spec.init(form) end
  form:setResult(nil, false)
  return form
end

-- A page just shown previews from the loop, once it has been drawn.
function TaskForm.shown(form)
  if not form.previewed or form.spec.follows_journals then
    form.previewed = true
    form:schedulePreview()
  end
end

-- After a task the page shows its files as they are now.
function TaskForm.refresh_stale(form)
  if form and (form.stale or (form.previewed and form.spec.follows_journals)) then form:refreshPreview() end
end

return TaskForm
