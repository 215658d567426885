-- Renaming files by a pattern (prefix, counter, the old name transformed),
-- with a preview, patterns saved and loaded as action files, and an undo
-- list written after every run so the last rename can be taken back.
--
-- The rename operation answers nothing and never replaces an item, so every
-- rename is checked on disk afterwards, and a name that is taken is never
-- tried: nothing is lost or written over, a clash only leaves a file as it is.

-- The registry (tasks.lua) finds the task by this global when it runs.
RenameTask = {}
local Rename = RenameTask

local kPreviewLines = 20
local kActionType = "c-action"
local kMaxPadding = 20
local kMaxStart = 999999999999

-- Button titles and the words they stand for, first one the default.
local kCaseChoices = {
  { title = "Unchanged", word = "unchanged", code = nil },
  { title = "lower case", word = "lower", code = "1" },
  { title = "UPPER CASE", word = "upper", code = "2" },
  { title = "Capitalised", word = "capitalised", code = "3" },
}
local kClassChoices = {
  { title = "Keep every character", word = "none", code = nil },
  { title = "Letters and digits", word = "letters-digits", code = "NA" },
  { title = "Letters only", word = "letters", code = "OL" },
}

local function choice_by_word(choices, word)
  for _, c in ipairs(choices) do
    if c.word == word then return c end
  end
  return nil
end

local function words_of(choices)
  local words = {}
  for _, c in ipairs(choices) do words[#words + 1] = c.word end
  return table.concat(words, ", ")
end

local function default_pattern()
  return { prefix = "image-", start = 1, padding = 3, keep = true, case = "unchanged", class = "none" }
end

-- ---- file names and paths ----

local function folder_of(path) return path:match("^(.*)/[^/]*$") or "" end
local function name_of(path) return path:match("[^/]*$") end

-- The base name and the extension with its dot; a leading dot is part of the
-- name, not an extension.
local function split_extension(name)
  local dot = name:match("^.+()%.[^.]*$")
  if not dot then return name, "" end
  return name:sub(1, dot - 1), name:sub(dot)
end

-- Every byte outside the unreserved URL characters escaped: the rename
-- operation appends the name to URL text, so "%20" or "#" in a name must
-- reach the disk as typed.
local function url_escaped(name)
  return (name:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function url_text_of(path) return NSURL.fileURLWithPath_(path):absoluteString() end

-- Any item at all at the path, a dangling link included: its own date is
-- there exactly when it exists.
local function exists(fh, path) return fh:hGetModificationDateFile__(path, "0") ~= "(null)" end

-- Renames the item at path to name in its folder; true when the old name is
-- gone and the new one is there.
local function rename_item(fh, path, name)
  local target = folder_of(path) .. "/" .. name
  if exists(fh, target) then return false end
  fh:hRenameFile__(url_text_of(path), url_escaped(name))
  return exists(fh, target) and not exists(fh, path)
end

-- The undo list holds one "NEW_PATH<TAB>OLD_NAME" line per rename; tabs,
-- line ends and backslashes in names are escaped so every line reads back.
local function escape_field(s)
  return (s:gsub("[\\\t\n\r]", { ["\\"] = "\\\\", ["\t"] = "\\t", ["\n"] = "\\n", ["\r"] = "\\r" }))
end

local function unescape_field(s)
  local ok = true
  local out = s:gsub("\\(.?)", function(c)
    local r = ({ ["\\"] = "\\", t = "\t", n = "\n", r = "\r" })[c]
    if not r then ok = false; return "" end
    return r
  end)
  return ok and out or nil
end

-- The deepest folder that holds every path, for short preview lines.
local function common_folder(paths)
  local common = folder_of(paths[1])
  for _, p in ipairs(paths) do
    while common ~= "" and p:sub(1, #common + 1) ~= common .. "/" do common = folder_of(common) end
  end
  return common
end

local function shown(path, root)
  if root ~= "" and path:sub(1, #root + 1) == root .. "/" then return path:sub(#root + 2) end
  return path
end

-- ---- the pattern ----

local function counter_text(n, padding)
  local digits = string.format("%d", n)
  if #digits >= padding then return digits end
  return string.rep("0", padding - #digits) .. digits
end

local function new_name(pattern, strings, old_name, number)
  local base, extension = split_extension(old_name)
  local name = pattern.prefix .. counter_text(number, pattern.padding)
  if pattern.keep then
    local case = choice_by_word(kCaseChoices, pattern.case)
    local class = choice_by_word(kClassChoices, pattern.class)
    if case.code then base = strings:hChangeCaseFiles__(base, case.code) end
    if class.code then base = strings:hRemoveNonLetters__(base, class.code) end
    if base ~= "" then name = name .. "-" .. base end
  end
  return name .. extension
end

local function bad_prefix(prefix)
  if prefix:find("/", 1, true) then return "A prefix cannot hold \"/\"." end
  if prefix:find("%c") then return "A prefix cannot hold tabs, line ends or other control characters." end
  return nil
end

function Rename.serialise(pattern)
  return table.concat({
    "prefix=" .. pattern.prefix,
    "start=" .. string.format("%d", pattern.start),
    "padding=" .. string.format("%d", pattern.padding),
    "keep=" .. (pattern.keep and "yes" or "no"),
    "case=" .. pattern.case,
    "class=" .. pattern.class,
  }, "\n") .. "\n"
end

local function whole_number(text, low, high)
  local digits = text:match("^%s*(%d+)%s*$")
  local n = digits and #digits <= 15 and math.tointeger(tonumber(digits))
  if not n or n < low or n > high then return nil end
  return n
end

-- The pattern in an action's text, or nil and what is wrong with it.
-- Missing keys keep their defaults; anything unknown is refused.
function Rename.parse(text)
  local pattern = default_pattern()
  local seen = 0
  local number = 0
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    number = number + 1
    line = line:gsub("\r$", "")
    if line ~= "" and not line:match("^%s*#") then
      local key, value = line:match("^(%w+)=(.*)$")
      local problem
      if key == "prefix" then
        problem = bad_prefix(value)
        pattern.prefix = value
      elseif key == "start" then
        pattern.start = whole_number(value, 0, kMaxStart)
        problem = not pattern.start and "start must be a whole number from 0 to " .. kMaxStart
      elseif key == "padding" then
        pattern.padding = whole_number(value, 0, kMaxPadding)
        problem = not pattern.padding and "padding must be a whole number from 0 to " .. kMaxPadding
      elseif key == "keep" then
        if value ~= "yes" and value ~= "no" then problem = "keep must be yes or no" end
        pattern.keep = value == "yes"
      elseif key == "case" then
        pattern.case = value
        problem = not choice_by_word(kCaseChoices, value) and "case must be one of " .. words_of(kCaseChoices)
      elseif key == "class" then
        pattern.class = value
        problem = not choice_by_word(kClassChoices, value) and "class must be one of " .. words_of(kClassChoices)
      else
        problem = "not a setting of a rename pattern"
      end
      if problem then return nil, string.format("line %d (%s): %s", number, line, problem) end
      seen = seen + 1
    end
  end
  if seen == 0 then return nil, "it holds no rename pattern" end
  return pattern
end

-- ---- questions ----

local function ask_number(message, informative, default, low, high)
  local answer = tostring(default)
  while true do
    answer = Ask.text(message, informative, answer, "Next")
    if not answer then return nil end
    local n = whole_number(answer, low, high)
    if n then return n end
    Ask.tell(string.format("\"%s\" is not a whole number from %d to %d.", answer, low, high), informative)
  end
end

local function ask_choice(message, informative, choices)
  local titles = {}
  for _, c in ipairs(choices) do titles[#titles + 1] = c.title end
  local index = Ask.choose(message, informative, titles)
  return index and choices[index].word
end

local function ask_new_pattern()
  local p = default_pattern()
  while true do
    p.prefix = Ask.text("Prefix of the new names", "Every new name starts with this text, then the counter.", p.prefix, "Next")
    if not p.prefix then return nil end
    local problem = bad_prefix(p.prefix)
    if not problem then break end
    Ask.tell(problem, "Type the prefix again.")
  end
  p.start = ask_number("First number of the counter", "The first file gets this number, the next one more.", p.start, 0, kMaxStart)
  if not p.start then return nil end
  p.padding = ask_number("Digits of the counter", "Numbers are padded with zeros to this many digits (0: no padding).",
    p.padding, 0, kMaxPadding)
  if not p.padding then return nil end
  local keep = Ask.choose("Keep the old name after the counter?", "beach.jpg would become "
    .. p.prefix .. counter_text(p.start, p.padding) .. "-beach.jpg, or " .. p.prefix .. counter_text(p.start, p.padding)
    .. ".jpg without it.", { "Keep", "Drop" })
  if not keep then return nil end
  p.keep = keep == 1
  if p.keep then
    p.case = ask_choice("Case of the old name", "The extension keeps its case.", kCaseChoices)
    if not p.case then return nil end
    p.class = ask_choice("Characters of the old name", "Characters outside the class are removed.", kClassChoices)
    if not p.class then return nil end
  end
  return p
end

-- The pattern read from an action file the user picks, or nil and a message.
local function load_action()
  local ok, text = pcall(function() return cToolBox.new():hReadNSDataInFile() end)
  if not ok then return nil, "The action file could not be read: it is not UTF-8 text." end
  if not text or text == "" then return nil, "No action file was loaded.", true end
  local at = text:find(string.rep(" ", 64) .. "\t", 1, true)
  if not at then return nil, "The action file could not be read." end
  local name = text:sub(1, at - 1)
  local pattern, problem = Rename.parse(text:sub(at + 65))
  if not pattern then return nil, "The action \"" .. name .. "\" is not a rename pattern: " .. problem .. "." end
  return pattern, name
end

local function ask_pattern(ui)
  while true do
    local how = Ask.choose("How should the files be named?", "Make a new pattern, or load one saved as an action.",
      { "New pattern…", "Load action…" })
    if not how then return nil end
    if how == 1 then return ask_new_pattern() end
    local pattern, message, cancelled = load_action()
    if pattern then
      ui:log("Loaded the action \"" .. message .. "\".")
      return pattern
    end
    if cancelled then ui:log(message) else ui:error(message) end
  end
end

-- ---- the plan ----

-- One entry per file, in order: its new name, and whether the rename can be
-- made. Renames never replace, so an earlier rename frees or takes a name for
-- the later ones exactly as simulated here.
local function make_plan(fh, files, pattern)
  local strings = cNSStringHandling.new()
  local plan = {}
  local state = {}  -- path -> true (will be there) / false (will be gone)
  local function taken(path)
    if state[path] ~= nil then return state[path] end
    return exists(fh, path)
  end
  for i, path in ipairs(files) do
    local old = name_of(path)
    local new = new_name(pattern, strings, old, pattern.start + i - 1)
    local entry = { path = path, old = old, new = new, new_path = folder_of(path) .. "/" .. new }
    if new == old then
      entry.status = "unchanged"
    elseif taken(entry.new_path) then
      entry.status = "taken"
    else
      entry.status = "ready"
      state[entry.new_path] = true
      state[path] = false
    end
    plan[#plan + 1] = entry
  end
  return plan
end

local kNotes = { unchanged = "  (unchanged)", taken = "  (name taken: left as it is)", ready = "" }

local function show_plan(ui, plan)
  local paths = {}
  for _, e in ipairs(plan) do paths[#paths + 1] = e.path end
  local root = common_folder(paths)
  if root ~= "" then ui:log("In " .. root .. ":") end
  for i, e in ipairs(plan) do
    if i > kPreviewLines then
      ui:log(string.format("… and %d more", #plan - kPreviewLines))
      break
    end
    ui:log(shown(e.path, root) .. " → " .. shown(e.new_path, root) .. kNotes[e.status])
  end
end

local function choose_files()
  local files = Ask.files_or_folder("What should be renamed?",
    "Pick files, or a folder whose files (in every subfolder) are renamed.", "rename", "renameDir")
  if not files then return nil end
  -- The counter follows the paths; a file chosen twice is renamed once.
  table.sort(files)
  local unique = {}
  for _, path in ipairs(files) do
    if path ~= unique[#unique] then unique[#unique + 1] = path end
  end
  return unique
end

-- ---- undo lists ----

local function undo_folder() return cToolBox.hGetHomeDir() .. "/Undo" end

-- A name of its own even when two runs end in the same second.
local function new_undo_path(fh)
  local stem = undo_folder() .. "/rename-" .. os.date("%Y%m%d-%H%M%S")
  local path = stem .. ".txt"
  local n = 1
  while exists(fh, path) or exists(fh, stem .. (n == 1 and "" or "-" .. n) .. "-undone.txt") do
    n = n + 1
    path = stem .. "-" .. n .. ".txt"
  end
  return path
end

local function undo_text(done)
  local lines = {}
  for _, e in ipairs(done) do lines[#lines + 1] = escape_field(e.new_path) .. "\t" .. escape_field(e.old) .. "\n" end
  return table.concat(lines)
end

-- Writes the list and checks that it is there; its path, or nil.
local function write_undo_list(fh, done)
  if fh:hCreateDirectory_(undo_folder()) == "FAILED" then return nil end
  local path = new_undo_path(fh)
  local text = undo_text(done)
  fh:hWritHTMLFile__(path, text)
  if fh:hGetFileSizeOfPath_(path) ~= #text then return nil end
  return path
end

function Rename.run(ui)
  local files = choose_files()
  if not files then return nil end
  if #files == 0 then return "Nothing to rename: the folder holds no files." end
  local pattern = ask_pattern(ui)
  if not pattern then return nil end

  local fh = cNSFileHandling.new()
  local plan = make_plan(fh, files, pattern)
  show_plan(ui, plan)
  while true do
    local answer = Ask.choose("Rename these files?", string.format("%d file(s); the list above shows the new names.", #plan),
      { "Rename", "Save as action…", "Cancel" })
    if answer == 1 then break end
    if answer ~= 2 then return nil end
    cToolBox.hSaveWriteDialogFile___(kActionType, Rename.serialise(pattern), "Rename pattern")
  end

  local done, failed = {}, 0
  -- Whatever happens while renaming, the renames made are recorded.
  local ok, err = pcall(function()
    for i, e in ipairs(plan) do
      if ui.cancelled and ui:cancelled() then
        ui:log("Stopped before " .. e.path .. ".")
        break
      end
      if e.status == "ready" then
        if rename_item(fh, e.path, e.new) then
          done[#done + 1] = e
        else
          failed = failed + 1
          ui:log("Failed: " .. e.path .. " → " .. e.new .. " (not renamed)")
        end
      elseif e.status == "taken" then
        failed = failed + 1
        ui:log("Failed: " .. e.path .. " → " .. e.new .. " (the name is taken)")
      end
      ui:progress(i, #plan, e.old)
    end
  end)

  local summary = string.format("Renamed %d of %d files (%d failed).", #done, #plan, failed)
  if #done > 0 then
    local list = write_undo_list(fh, done)
    if list then
      ui:log("Undo list: " .. list)
      summary = summary .. " Undo list: " .. list
    else
      ui:error("The undo list could not be written; the renames made were:")
      for _, e in ipairs(done) do ui:log(e.path .. " → " .. e.new) end
      summary = summary .. " Undo list: not written"
    end
  end
  if not ok then error(err, 0) end
  return summary
end

-- The newest list not yet used: names sort by their time, then by the number
-- a second run in the same second adds.
local function newest_undo_list()
  local entries = cToolBox.hGetFilesInDir_(undo_folder())
  if not entries then return nil end
  local best, best_key
  for _, url in ipairs(entries) do
    local path = url:path()
    local day, time, n = name_of(path):match("^rename%-(%d%d%d%d%d%d%d%d)%-(%d%d%d%d%d%d)%-?(%d*)%.txt$")
    if day then
      local key = string.format("%s%s%09d", day, time, tonumber(n) or 1)
      if not best_key or key > best_key then best, best_key = path, key end
    end
  end
  return best
end

-- No toolbox operation reads a text file without a dialog; the list is the
-- application's own file in its container.
local function read_undo_list(path)
  local f = io.open(path, "rb")
  if not f then return nil, "it cannot be read" end
  local text = f:read("a")
  f:close()
  local entries = {}
  local number = 0
  for line in text:gmatch("([^\n]*)\n") do
    number = number + 1
    local new_field, old_field = line:match("^([^\t]+)\t([^\t]+)$")
    local new_path = new_field and unescape_field(new_field)
    local old = old_field and unescape_field(old_field)
    if not new_path or not old or new_path:sub(1, 1) ~= "/" or old:find("/", 1, true) then
      return nil, "line " .. number .. " is not a rename"
    end
    entries[#entries + 1] = { new_path = new_path, old = old, line = line }
  end
  if text ~= "" and text:sub(-1) ~= "\n" then return nil, "its last line is cut short" end
  return entries
end

function Rename.undo(ui)
  local fh = cNSFileHandling.new()
  local list = newest_undo_list()
  if not list then return "Nothing to undo: no rename list is left." end
  local entries, problem = read_undo_list(list)
  if not entries then
    ui:error("The undo list " .. list .. " cannot be used: " .. problem .. ".")
    return "Nothing was undone."
  end

  ui:log("Undo list: " .. list)
  for i, e in ipairs(entries) do
    if i > kPreviewLines then
      ui:log(string.format("… and %d more", #entries - kPreviewLines))
      break
    end
    ui:log(e.new_path .. " → " .. e.old)
  end
  if not Ask.confirm("Undo the last rename?", string.format("%d file(s) get their old names back.", #entries), "Undo") then
    return nil
  end

  -- Backwards, so a name freed by a later rename is free again first.
  local restored, left = 0, {}
  for i = #entries, 1, -1 do
    local e = entries[i]
    local why
    if not exists(fh, e.new_path) then
      why = "it is no longer there"
    elseif exists(fh, folder_of(e.new_path) .. "/" .. e.old) then
      why = "the old name is taken"
    elseif not rename_item(fh, e.new_path, e.old) then
      why = "it could not be renamed"
    end
    if why then
      table.insert(left, 1, e)
      ui:log("Failed: " .. e.new_path .. " → " .. e.old .. " (" .. why .. ")")
    else
      restored = restored + 1
    end
    ui:progress(#entries - i + 1, #entries, e.old)
  end

  local summary = string.format("Restored %d of %d files (%d failed).", restored, #entries, #left)
  if #left > 0 then
    -- The rest stays in the list for another try.
    local lines = {}
    for _, e in ipairs(left) do lines[#lines + 1] = e.line .. "\n" end
    fh:hWritHTMLFile__(list, table.concat(lines))
    return summary .. " The undo list keeps the files not restored: " .. list
  end
  local used = name_of(list):gsub("%.txt$", "-undone.txt")
  if not rename_item(fh, list, used) then
    fh:hDeleteFiles_({ NSURL.fileURLWithPath_(list) })
  end
  if exists(fh, list) then ui:error("The used undo list " .. list .. " could not be put aside.") end
  return summary
end

