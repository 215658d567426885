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

-- Files, or one folder whose files are found by a deep scan: the Paths the
-- selection dialog answers for the task's mode word of each kind, or nil
-- when the question was dismissed.
function Ask.files_or_folder(message, informative, file_mode, folder_mode)
  local how = Ask.choose(message, informative, { "Files…", "A folder…" })
  if not how then return nil end
  return cToolBox.hOpenDialogFiles_(how == 1 and file_mode or folder_mode)
end
