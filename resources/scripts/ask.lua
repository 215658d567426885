-- Questions to the user, as modal alerts. The same alert shows as a dialog in
-- the window, as a numbered question on the terminal, or is answered from a
-- replay file, so the tasks ask the same way everywhere.
Ask = {}

local kFirstButton = 1000

local function alert(message, informative, buttons)
  local a = NSAlert.alloc():init()
  a:setMessageText_(message)
  if informative and informative ~= "" then a:setInformativeText_(informative) end
  for _, title in ipairs(buttons) do a:addButtonWithTitle_(title) end
  return a
end

-- The index of the chosen button, or nil when the alert was dismissed.
function Ask.choose(message, informative, buttons)
  local r = alert(message, informative, buttons):runModal()
  local index = r - kFirstButton + 1
  if r < kFirstButton or index > #buttons then return nil end
  return index
end

-- The typed text, or nil when dismissed or cancelled.
function Ask.text(message, informative, default, ok_title)
  local a = alert(message, informative, { ok_title or "OK", "Cancel" })
  a:setTextFieldValue_(default or "")
  if a:runModal() ~= kFirstButton then return nil end
  return a:textFieldValue() or ""
end

function Ask.confirm(message, informative, yes_title)
  return Ask.choose(message, informative, { yes_title or "OK", "Cancel" }) == 1
end

function Ask.tell(message, informative)
  Ask.choose(message, informative, { "OK" })
end

-- What the panel of a selection mode word chooses, and the purpose its
-- start folder is remembered under; a word not here gets the panel's own.
local kPanels = {
  sort = { "Choose the images to sort", "sort-source" },
  sortDir = { "Choose the folder of images to sort", "sort-source" },
  rename = { "Choose the files to rename", "rename-source" },
  renameDir = { "Choose the folder of files to rename", "rename-source" },
}

-- Runs fn, whose toolbox operation makes a panel, with that panel titled
-- and remembering its folder under the identifier.
local function with_panel(title, identifier, fn)
  NSSavePanel.prepareNextPanelWithTitle_identifier_(title, identifier)
  local ok, result = pcall(fn)
  -- An operation that showed no panel leaves nothing for a later one.
  NSSavePanel.prepareNextPanelWithTitle_identifier_(nil, nil)
  if not ok then error(result, 0) end
  return result
end

-- Files, or one folder whose files are found by a deep scan: the Paths the
-- selection dialog answers for the task's mode word of each kind, or nil
-- when the question was dismissed. `purpose` ("sort", "rename") titles the
-- panel when it differs from what the mode words say.
function Ask.files_or_folder(message, informative, file_mode, folder_mode, purpose)
  local how = Ask.choose(message, informative, { "Files…", "A folder…" })
  if not how then return nil end
  local mode = how == 1 and file_mode or folder_mode
  local panel = purpose and kPanels[purpose .. (how == 1 and "" or "Dir")] or kPanels[mode] or {}
  return with_panel(panel[1], panel[2], function() return cToolBox.hOpenDialogFiles_(mode) end)
end

-- One item of a list (shown so that it scrolls, however long it is), or
-- another button: the item's index, or nil and the index in `others` of
-- the button chosen; nil, nil when dismissed. `action` titles the button
-- that takes the chosen item.
function Ask.pick(message, informative, items, action, others)
  local buttons = { action }
  for _, title in ipairs(others or {}) do buttons[#buttons + 1] = title end
  local a = alert(message, informative, buttons)
  a:setListItems_(items)
  local r = a:runModal()
  if r < kFirstButton or r - kFirstButton >= #buttons then return nil, nil end
  if r == kFirstButton then
    local index = a:indexOfSelectedListItem()
    if index < 0 then return nil, nil end
    return index + 1, nil
  end
  return nil, r - kFirstButton
end

-- Files from the open panel in the selection mode `mode`, titled for what
-- they are for; nil when cancelled.
function Ask.files(title, identifier, mode)
  return with_panel(title, identifier, function() return cToolBox.hOpenDialogFiles_(mode) end)
end

-- A folder from the folder chooser, titled for what it is for; nil when cancelled.
function Ask.folder(title, identifier)
  return with_panel(title, identifier, function() return cToolBox.new():hChooseDirectory() end)
end

-- One of the recent folders, or another from the folder chooser; nil when
-- either is cancelled.
function Ask.folder_or_recent(message, informative, recent, title, identifier)
  if #recent > 0 then
    local item, other = Ask.pick(message, informative, recent, "Use this folder", { "Choose another…" })
    if item then return recent[item] end
    if not other then return nil end
  end
  return Ask.folder(title, identifier)
end
