-- Renaming files by a pattern (prefix, counter, the old name transformed,
-- or a pattern of tokens), with a plan shown first, patterns saved and
-- loaded as action files, and an undo journal written as the work goes.
--
-- The plan resolves the names among the chosen files: a file may take the
-- name another one gives up, cycles go through a temporary name in the same
-- folder, two files never get one name, and a name held by anything else is
-- never tried. The rename never replaces an item, so nothing is lost or
-- written over; a clash only leaves a file as it is.
local Common = require("common")
local Journal = require("journal")
local Options = require("options")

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

local folder_of, name_of = Common.folder_of, Common.name_of

-- The base name and the extension with its dot; a leading dot is part of the
-- name, not an extension.
local function split_extension(name)
  local dot = name:match("^.+()%.[^.]*$")
  if not dot then return name, "" end
  return name:sub(1, dot - 1), name:sub(dot)
end

-- The deepest folder that holds every path, for short preview lines.
local function common_folder(paths)
  local common = folder_of(paths[1])
  local prefix = common .. "/"
  for _, p in ipairs(paths) do
    while common ~= "" and p:find(prefix, 1, true) ~= 1 do
      common = folder_of(common)
      prefix = common .. "/"
    end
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

-- ---- patterns of tokens: {name} {ext} {n:W} {date:FORMAT} {camera} ----

local kExtCases = {
  { title = "Extension unchanged", word = "keep" }, { title = "extension in lower case", word = "lower" },
  { title = "EXTENSION IN UPPER CASE", word = "upper" },
}

-- What is wrong with a pattern of tokens, or nil.
local function bad_tokens(text)
  if text == "" then return "The pattern is empty." end
  local problem
  text:gsub("{([^}]*)}", function(token)
    local word, arg = token:match("^(%a+):?(.*)$")
    if word == "n" then
      if arg ~= "" and not arg:match("^%d%d?$") then problem = "{n:W} takes the counter's digits, as in {n:3}." end
    elseif word == "date" then
      if arg:find("%%[^YmdHMS%%]") then problem = "{date:FORMAT} knows %Y %m %d %H %M %S." end
    elseif not (word == "name" or word == "ext" or word == "camera") or arg ~= "" then
      problem = "{" .. token .. "} is not a token: {name} {ext} {n:W} {date:FORMAT} {camera}."
    end
  end)
  if not problem and text:gsub("{[^}]*}", ""):find("[{}]") then problem = "A brace of the pattern is not closed." end
  return problem
end

-- The item of a plan entry, for its dates; a listed file's is made when
-- first asked for.
local function item_of(info)
  if info.item == false and info.id then info.item = { kind = "file", id = info.id, path = info.path } end
  return info.item
end

-- info: { path, item, properties } of the file (a plan entry), filled in
-- as needed.
local function date_fields(info)
  if info.fields == nil then
    local props = info.properties
    if props == nil then props = Common.image_properties(info.path) end
    info.fields = props and Common.parse_date(props.captureDate) or false
    info.camera = props and props.model or ""
    info.taken = info.fields and Common.format_date(info.fields, "%Y%m%d%H%M%S") or false
  end
  if info.fields then return info.fields end
  local item = item_of(info)
  return Common.local_date(item and Common.dated(item).modified or 0)
end

-- A pattern of tokens cut into its pieces once, not once per file: texts
-- as they are, and { word, format } for the tokens. A name without an
-- extension also loses the dot before {ext}.
local function token_pieces(text)
  local pieces = {}
  local at = 1
  for first, token, after in text:gmatch("(){([^}]*)}()") do
    if first > at then pieces[#pieces + 1] = text:sub(at, first - 1) end
    local word, arg = token:match("^(%a+):?(.*)$")
    local piece = { word = word }
    if word == "n" then
      local width = tonumber(arg) or 0
      piece.format = width > 0 and "%0" .. width .. "d" or "%d"
    elseif word == "date" then
      piece.format = arg ~= "" and arg or "%Y-%m-%d"
    end
    pieces[#pieces + 1] = piece
    at = after
  end
  if at <= #text then pieces[#pieces + 1] = text:sub(at) end
  return pieces
end

-- Pieces without dates or cameras made into one function that joins them
-- in one go, (base, ext, number) -> name: a name then costs one string, not
-- a table of parts. nil for the others, or a pattern too long for one
-- expression.
local function joined(pieces)
  local terms = {}
  for k, piece in ipairs(pieces) do
    if type(piece) == "string" then
      terms[k] = string.format("%q", piece)
    elseif piece.word == "n" then
      terms[k] = string.format("format(%q, number)", piece.format)
    elseif piece.word == "ext" then
      terms[k] = "ext"
    elseif piece.word == "name" then
      terms[k] = "base"
    else
      return nil
    end
  end
  if #terms == 0 then terms[1] = '""' end
  local chunk = load("local format = ...\nreturn function(base, ext, number) return " .. table.concat(terms, " .. ")
    .. " end", "=pattern", "t")
  return chunk and chunk(string.format)
end

local function compiled_tokens(pattern)
  if not pattern.pieces then
    pattern.pieces = token_pieces(pattern.tokens)
    pattern.pieces_without_ext = token_pieces((pattern.tokens:gsub("%.{ext}", "{ext}")))
    pattern.join, pattern.join_without_ext = joined(pattern.pieces), joined(pattern.pieces_without_ext)
  end
  return pattern
end

local name_parts = {}

local function token_name(pattern, info, old_name, number)
  local base, ext = old_name:match("^(.+)%.([^.]*)$")
  if not base then base, ext = old_name, "" end
  if pattern.ext_case == "lower" then ext = ext:lower() elseif pattern.ext_case == "upper" then ext = ext:upper() end
  local join = ext == "" and pattern.join_without_ext or pattern.join
  if join then return join(base, ext, number) end
  local pieces = ext == "" and pattern.pieces_without_ext or pattern.pieces
  local parts = name_parts
  for k = 1, #pieces do
    local piece = pieces[k]
    local word = type(piece) == "table" and piece.word
    if not word then
      parts[k] = piece
    elseif word == "n" then
      parts[k] = string.format(piece.format, number)
    elseif word == "ext" then
      parts[k] = ext
    elseif word == "name" then
      parts[k] = base
    elseif word == "date" then
      parts[k] = Common.format_date(date_fields(info), piece.format)
    else
      date_fields(info)
      parts[k] = (info.camera or ""):gsub("/", "-")
    end
  end
  return table.concat(parts, "", 1, #pieces)
end

local function new_name(pattern, strings, old_name, number, info)
  if pattern.tokens then return token_name(compiled_tokens(pattern), info, old_name, number) end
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
  if pattern.tokens then
    return "tokens=" .. pattern.tokens .. "\nstart=" .. string.format("%d", pattern.start) .. "\norder=" .. pattern.order
      .. "\next=" .. pattern.ext_case .. "\n"
  end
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
      elseif key == "tokens" then
        pattern.tokens = value
        problem = bad_tokens(value)
      elseif key == "order" then
        pattern.order = value
        problem = not ({ name = true, taken = true, modified = true })[value] and "order must be name, taken or modified"
      elseif key == "ext" then
        pattern.ext_case = value
        problem = not choice_by_word(kExtCases, value) and "ext must be keep, lower or upper"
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

-- A pattern of tokens, its counter's first number and order, and the case
-- of the extension.
local function ask_token_pattern(o)
  local p = { start = 1, order = "name", ext_case = "keep" }
  local text = "{name}-{n:3}.{ext}"
  while true do
    text = Ask.text("Pattern of the new names", "Tokens: {name} {ext} {n:W} {date:%Y-%m-%d} {camera}.", text, "Next")
    if not text then return nil end
    local problem = bad_tokens(text)
    if not problem then break end
    Ask.tell(problem, "Type the pattern again.")
  end
  p.tokens = text
  p.start = o:answer_or("start", 1, function()
    return ask_number("First number of the counter", "The first file gets this number, the next one more.", 1, 0, kMaxStart)
  end)
  if not p.start then return nil end
  p.order = o:answer_or("order", "name", function()
    local pick = Ask.choose("Count the files in which order?", nil, { "By name", "By date taken", "By modification date" })
    return pick and ({ "name", "taken", "modified" })[pick]
  end)
  if not p.order then return nil end
  p.ext_case = o:has("ext-case") and o:get("ext-case") or ask_choice("Case of the extension", nil, kExtCases)
  if not p.ext_case then return nil end
  return p
end

local function ask_pattern(ui)
  local o = ui.options or Options.none()
  if o:has("pattern") then
    local problem = bad_tokens(o:get("pattern"))
    if problem then Options.usage_error("--pattern: " .. problem) end
    return { tokens = o:get("pattern"), start = o:get("start") or 1, order = o:get("order") or "name",
      ext_case = o:get("ext-case") or "keep" }
  end
  if not o.can_ask then Options.usage_error("missing --pattern TEXT (there is no terminal to ask on)") end
  while true do
    local how = Ask.choose("How should the files be named?", "Make a new pattern, or load one saved as an action.",
      { "New pattern…", "Load action…", "Pattern of tokens…" })
    if not how then return nil end
    if how == 1 then return ask_new_pattern() end
    if how == 3 then return ask_token_pattern(o) end
    local pattern, message, cancelled = load_action()
    if pattern then
      ui:log("Loaded the action \"" .. message .. "\".")
      return pattern
    end
    if cancelled then ui:log(message) else ui:error(message) end
  end
end

-- ---- the plan ----

local kMaxNameBytes = 255

local function refused_name(new)
  if new == "" then return "the new name is empty" end
  if new:find("/", 1, true) then return "the new name holds \"/\"" end
  if new == "." or new == ".." then return "the new name is " .. new end
  if #new > kMaxNameBytes then return "the new name is longer than 255 bytes" end
  return nil
end

-- The counter's order: by path, by capture date (else modification date)
-- or by modification date, ties by path.
local function ordered(entries, order)
  if order ~= "taken" and order ~= "modified" then return entries end
  local key = {}
  for _, info in ipairs(entries) do
    local item = item_of(info)
    local seconds = item and Common.dated(item).modified or 0
    local modified = string.format("%020d", math.floor(seconds))
    if order == "taken" then
      date_fields(info)
      key[info] = info.taken and info.taken or Common.format_date(Common.local_date(seconds), "%Y%m%d%H%M%S")
    else
      key[info] = modified
    end
  end
  local sorted = {}
  for k, e in ipairs(entries) do sorted[k] = e end
  table.sort(sorted, function(a, b)
    if key[a] ~= key[b] then return key[a] < key[b] end
    return a.path < b.path
  end)
  return sorted
end

-- One entry per file, in the counter's order: its Path, folder and name,
-- its new name and Path, and its status, "ready", "unchanged", "taken" (by
-- an item that stays), "duplicate" (another file gets the name) or
-- "refused" (a name no file can have). listing: the rows of a folder's
-- listing (see listed_below) the Paths came from, or nil. Thousands of
-- files make thousands of entries: each is one table.
-- The plan of a listed folder with a pattern of names, extensions and the
-- counter in its Paths' order, made by the listing's batch (names, clashes
-- and all, the same rules as below); nil when the batch cannot make it.
local function planned_by_batch(files, pattern, listing)
  local batch = listing and listing.batch
  if not batch or not pattern.tokens or (pattern.order or "name") ~= "name" then return nil end
  local found = batch:planPattern_start_extCase_(pattern.tokens, pattern.start, pattern.ext_case or "keep")
  if not found then return nil end
  local names, statuses, whys = found[1], found[2], found[3]
  local rows = listing.rows
  local plan = {}
  local at, left, run_folder = 1, 0, nil
  for k = 1, #files do
    if left == 0 then run_folder, left, at = rows[at], rows[at + 1], at + 2 end
    local new = names[k]
    plan[k] = { path = files[k], folder = run_folder, old = rows[at], item = false, id = rows[at + 2], new = new,
      new_path = run_folder .. "/" .. new, status = statuses[k], why = whys[k], cur = false, state = false }
    at, left = at + 3, left - 1
  end
  plan.chained, plan.batch = found[4], batch
  return plan
end

local function make_plan(files, pattern, listing)
  local planned = planned_by_batch(files, pattern, listing)
  if planned then return planned end
  local strings = cNSStringHandling.new()
  -- The folder and name of a Path; the folder of a run of Paths in one
  -- folder is cut out once.
  local folder, prefix = "", nil
  local function cut(path)
    if prefix and path:find(prefix, 1, true) == 1 then
      local name = path:sub(#prefix + 1)
      if not name:find("/", 1, true) then return folder, name end
    end
    folder = folder_of(path)
    prefix = folder .. "/"
    return folder, name_of(path)
  end
  local rows = listing and listing.rows
  local at, left, run_folder = 1, 0, nil
  local entries, by_path = {}, {}
  for k, path in ipairs(files) do
    local in_folder, old, id, item
    if rows then
      if left == 0 then run_folder, left, at = rows[at], rows[at + 1], at + 2 end
      in_folder, old, id, item = run_folder, rows[at], rows[at + 2], false
      at, left = at + 3, left - 1
    else
      in_folder, old = cut(path)
      item = Common.item(path)
      id = item and item.id or false
    end
    -- Every field the plan and the work set, declared at once: a table that
    -- grows field by field is rebuilt on the way.
    local entry = { path = path, folder = in_folder, old = old, item = item, id = id, new = false, new_path = false,
      status = false, why = false, cur = false, state = false }
    entries[k] = entry
    by_path[path] = entry
  end
  -- Dates and cameras are read in one go, when the names or the order need them.
  local tokens = pattern.tokens or ""
  if pattern.order == "taken" or tokens:find("{date", 1, true) or tokens:find("{camera", 1, true) then
    local found = Common.image_properties_of(files)
    for _, e in ipairs(entries) do e.properties = found[e.path] or false end
  end
  local plan = ordered(entries, pattern.order)
  local start = pattern.start
  for i, entry in ipairs(plan) do
    local old = entry.old
    local new = new_name(pattern, strings, old, start + i - 1, entry)
    entry.new, entry.new_path = new, entry.folder .. "/" .. new
    local why = refused_name(new)
    if why then
      entry.status, entry.why = "refused", why
    elseif new == old then
      entry.status = "unchanged"
    elseif not entry.id then
      entry.status, entry.why = "refused", "it is not there"
    else
      entry.status = "ready"
    end
  end
  -- A file that stays keeps its name from the others; each that has to stay
  -- may make more stay, so this goes on until nothing changes.
  local on_disk = {}
  local function exists(e)
    if listing then
      -- Besides the chosen files, only these names are held.
      local names = listing.others[e.folder]
      return names ~= nil and names[e.new] == true
    end
    local path = e.new_path
    local known = on_disk[path]
    if known == nil then
      known = Common.taken_in(e.folder, e.new)
      on_disk[path] = known
    end
    return known
  end
  local changed = true
  while changed do
    changed = false
    local claimed = {}
    for _, e in ipairs(plan) do
      if e.status == "ready" then
        local holder = by_path[e.new_path]
        if claimed[e.new_path] then
          e.status, changed = "duplicate", true
        elseif (holder and holder.status ~= "ready") or (not holder and exists(e)) then
          e.status, changed = "taken", true
        else
          claimed[e.new_path] = true
        end
      end
    end
  end
  -- Whether some file waits for a name another one gives up: then the work
  -- needs an order, and maybe temporary names.
  plan.chained = false
  for _, e in ipairs(plan) do
    if e.status == "ready" then
      local holder = by_path[e.new_path]
      if holder and holder.status == "ready" then
        plan.chained = true
        break
      end
    end
  end
  return plan
end

local kNotes = { unchanged = "  (unchanged)", taken = "  (name taken: left as it is)", ready = "",
  duplicate = "  (another file gets this name: left as it is)" }

local function note_of(e)
  if e.status == "refused" then return "  (refused: " .. e.why .. ")" end
  return kNotes[e.status]
end

local function plan_totals(plan)
  local n = { ready = 0, unchanged = 0, taken = 0, duplicate = 0, refused = 0 }
  for _, e in ipairs(plan) do n[e.status] = n[e.status] + 1 end
  return string.format("%s: %d to rename, %d unchanged, %d left as they are.", Tasks.count(#plan, "file"), n.ready, n.unchanged,
    n.taken + n.duplicate + n.refused)
end

local function show_plan(ui, plan, all)
  -- One Path of each folder tells as much as all of them.
  local paths, last = {}, nil
  for _, e in ipairs(plan) do
    if e.folder ~= last then
      paths[#paths + 1], last = e.path, e.folder
    end
  end
  local root = common_folder(paths)
  if root ~= "" then ui:log("In " .. root .. ":") end
  for i, e in ipairs(plan) do
    if not all and i > kPreviewLines then
      ui:log(string.format("… and %d more", #plan - kPreviewLines))
      break
    end
    ui:log(shown(e.path, root) .. " → " .. shown(e.new_path, root) .. note_of(e))
  end
  ui:log(plan_totals(plan))
end

-- The files below one folder from the platform's listing, made for this:
-- runs of files of one folder (the folder, the run's length, then each
-- file's name, Path and identity) in the order of the Paths, and the other
-- names of each folder (hidden items, subfolders), which a new name must
-- not take. Answers the Paths and the listing.
local function listed_below(folder)
  local batch = IBRenameBatch.new()
  local found = batch:listBelow_(folder)
  local rows, rest = found[1], found[2]
  local files = {}
  local at = 1
  while at < #rows do
    local n = #files
    for k = 1, rows[at + 1] do files[n + k] = rows[at + k * 3] end
    at = at + 2 + rows[at + 1] * 3
  end
  local others = {}
  for k = 1, #rest - 1, 2 do
    local names = others[rest[k]]
    if not names then
      names = {}
      others[rest[k]] = names
    end
    names[rest[k + 1]] = true
  end
  return files, { rows = rows, others = others, batch = batch }
end

-- The Paths chosen, in order, each once; and for one folder given on the
-- command line, its listing (see listed_below).
local function choose_files(o)
  local files
  if o:has("source") then
    local sources = o:get("source")
    if #sources == 1 then
      local folder = Common.absolute(sources[1])
      if Common.is_folder(folder) then return listed_below(folder) end
    end
    files = Common.expand_sources(sources)
  else
    files = o:answer("source", "--source PATH", function()
      return Ask.files_or_folder("What should be renamed?",
        "Pick files, or a folder whose files (in every subfolder) are renamed.", "rename", "renameDir")
    end)
  end
  if not files then return nil end
  -- The counter follows the paths; a file chosen twice is renamed once. A
  -- scan of one folder comes in order already.
  local in_order = true
  for k = 2, #files do
    if files[k] < files[k - 1] then
      in_order = false
      break
    end
  end
  if not in_order then table.sort(files) end
  local unique = {}
  for _, path in ipairs(files) do
    if path ~= unique[#unique] then unique[#unique + 1] = path end
  end
  return unique
end

-- ---- the work ----

local function temporary_name(folder)
  for _ = 1, 100 do
    local path = string.format("%s/%s%08x%08x", folder, Journal.kTemporaryPrefix, math.random(0, 0x7fffffff),
      math.random(0, 0x7fffffff))
    if not Common.exists(path) then return path end
  end
  return nil
end

local function failure_line(e)
  return "Failed: " .. e.path .. " → " .. e.new .. " (" .. (e.why or note_of(e):match("%((.-)[:)]")) .. ")"
end

-- Renames the ready entries from the plan's row `first` on, one call at a
-- time, each change journaled first: the way after a failure, where every
-- step may change what the next one does. e.cur is where each ready entry
-- is now, e.state "done" for those already renamed. Answers the failures
-- and the rows a stop left out.
local function carry_out_one_by_one(ui, plan, journal, first)
  local pending_at = {}
  for _, e in ipairs(plan) do
    if e.status == "ready" and e.state ~= "done" then pending_at[e.cur] = e end
  end
  local function step(e, to)
    local ok, why = journal:add(to, name_of(e.cur))
    if not ok then return false, "the undo journal cannot be written (" .. tostring(why) .. ")" end
    why = IBFileTransfer.renamePath_to_(e.cur, to)
    if why then return false, why end
    pending_at[e.cur] = nil
    e.cur = to
    return true
  end
  local failed = 0
  local function fail(e, why)
    e.state = "failed"
    failed = failed + 1
    ui:log("Failed: " .. e.path .. " → " .. e.new .. " (" .. why .. ")")
    -- Put back a file a cycle had set aside.
    if e.cur ~= e.path and not Common.exists(e.path) then step(e, e.path) end
    pending_at[e.cur] = e
  end
  local function run_entry(e)
    if e.state then return end
    e.state = "visiting"
    local st = Common.status(e.cur)
    if not st or st.id ~= e.id then return fail(e, "it is no longer the file the plan was made for") end
    local blocker = pending_at[e.new_path]
    if blocker and blocker ~= e then
      if blocker.state == "visiting" then
        -- A cycle: the file waiting for this one's name steps aside first.
        local temp = temporary_name(folder_of(blocker.cur))
        local ok, why = false, "no temporary name is free"
        if temp then ok, why = step(blocker, temp) end
        if not ok then return fail(e, why) end
        pending_at[temp] = blocker
      else
        run_entry(blocker)
      end
    end
    if pending_at[e.new_path] and pending_at[e.new_path] ~= e then return fail(e, "the name is taken") end
    local ok, why = step(e, e.new_path)
    if not ok then return fail(e, why) end
    e.state = "done"
  end

  for i = first, #plan do
    local e = plan[i]
    if ui.cancelled and ui:cancelled() then
      ui:log("Stopped before " .. e.path .. ".")
      return failed, #plan - i + 1
    end
    if e.status == "ready" then
      run_entry(e)
    elseif e.status ~= "unchanged" then
      failed = failed + 1
      ui:log(failure_line(e))
    end
    ui:progress(i, #plan, e.old)
  end
  return failed, 0
end

-- The steps that carry out the plan when every one succeeds, in the order
-- the one-by-one way above would make them: a file whose new name a chosen
-- file still holds waits until that one has moved, and in a cycle the file
-- waiting for this one's name first steps aside to a temporary name. Five
-- values a step for the platform's batch: folder, from, to (a name, or ""
-- for the identity check alone), the identity to check (or "") and the
-- plan's row; then each step's entry, and the Path it leaves the entry at.
local function schedule(plan)
  local flat, owner, lands = {}, {}, {}
  local n = 0
  if not plan.chained then
    -- Nobody waits for anybody: the rows in their order, a step each.
    for i, e in ipairs(plan) do
      if e.status == "ready" then
        n = n + 1
        local b = n * 5 - 5
        flat[b + 1], flat[b + 2], flat[b + 3], flat[b + 4], flat[b + 5] = e.folder, e.old, e.new, e.id or "0:0", i
        owner[n], lands[n] = e, e.new_path
      end
    end
    return flat, owner, lands, n
  end
  local cur_path, cur_name, state, pending_at = {}, {}, {}, {}
  for _, e in ipairs(plan) do
    if e.status == "ready" then
      cur_path[e], cur_name[e] = e.path, e.old
      pending_at[e.path] = e
    end
  end
  local row
  local function step(e, to, to_path, check)
    n = n + 1
    local b = n * 5 - 5
    flat[b + 1], flat[b + 2], flat[b + 3], flat[b + 4], flat[b + 5] = e.folder, cur_name[e], to,
      check and (e.id or "0:0") or "", row
    owner[n] = e
    if to ~= "" then
      pending_at[cur_path[e]] = nil
      cur_path[e], cur_name[e] = to_path, to
      -- Set aside, it still waits for its own new name.
      if to_path ~= e.new_path then pending_at[to_path] = e end
    end
    lands[n] = cur_path[e]
  end
  local function visit(e)
    if state[e] then return end
    state[e] = "visiting"
    local blocker = pending_at[e.new_path]
    if blocker and blocker ~= e then
      -- The check comes before anything else moves.
      step(e, "", nil, true)
      if state[blocker] == "visiting" then
        local temp = string.format("%s%08x%08x", Journal.kTemporaryPrefix, math.random(0, 0x7fffffff),
          math.random(0, 0x7fffffff))
        step(blocker, temp, blocker.folder .. "/" .. temp, false)
      else
        visit(blocker)
      end
      step(e, e.new, e.new_path, false)
    else
      step(e, e.new, e.new_path, true)
    end
    state[e] = "done"
  end
  for i, e in ipairs(plan) do
    if e.status == "ready" then
      row = i
      visit(e)
    end
  end
  return flat, owner, lands, n
end

-- Between two reports of progress, and two looks at the Stop button.
local kSlice = 0.05

-- Renames every ready entry, each change journaled first: the platform's
-- batch carries out the steps, a slice of time at a time; after a failure
-- the rest goes one by one. Answers the entries done, the failures' count
-- and the rows a stop left out.
local function carry_out(ui, plan, journal)
  local flat, owner, lands, count, row_of, batch
  if plan.batch and not plan.chained then
    -- The batch planned these rows: it makes their steps itself, a row a
    -- step, in order.
    batch = plan.batch
    owner, lands, row_of, count = {}, {}, {}, 0
    for i, e in ipairs(plan) do
      if e.status == "ready" then
        count = count + 1
        owner[count], lands[count], row_of[count] = e, e.new_path, i
      end
    end
  else
    flat, owner, lands, count = schedule(plan)
    row_of = {}
    for k = 1, count do row_of[k] = flat[k * 5] end
  end
  local failed = 0
  -- Rows up to `row` have had their turn: their refusals are told.
  local told = 0
  local function reach(row)
    for i = told + 1, row do
      local e = plan[i]
      if e.status ~= "ready" and e.status ~= "unchanged" then
        failed = failed + 1
        ui:log(failure_line(e))
      end
    end
    if row > told then
      told = row
      ui:progress(row, #plan, plan[row].old)
    end
  end

  Tasks.begin(ui, #plan)
  if count == 0 then
    batch = nil
  elseif batch then
    batch:setJournal_(journal:reserve())
    batch:addPlannedSteps()
  else
    batch = IBRenameBatch.new()
    batch:setJournal_(journal:reserve())
    batch:addSteps_(flat)
  end
  local done_steps, left = 0, 0
  while true do
    if #plan > told and ui.cancelled and ui:cancelled() then
      ui:log("Stopped before " .. plan[told + 1].path .. ".")
      left = #plan - told
      break
    end
    if done_steps == count then
      reach(#plan)
      break
    end
    local now = batch:performFor_(kSlice)
    for k = done_steps + 1, now do
      local e = owner[k]
      if lands[k] == e.new_path then e.state = "done" end
    end
    done_steps = now
    if now < count then
      local next_row = row_of[now + 1]
      if batch:failure() then
        -- The step that failed is tried again on the way that decides
        -- each step from what the last one did, from where the steps done
        -- left each file.
        for _, e in ipairs(plan) do
          if e.status == "ready" then e.cur = e.path end
        end
        for k = 1, now do owner[k].cur = lands[k] end
        journal:wrote(batch:journaled())
        batch:close()
        batch = nil
        reach(next_row - 1)
        local more
        more, left = carry_out_one_by_one(ui, plan, journal, next_row)
        failed = failed + more
        break
      end
      -- A stop asked for is seen before the next row; otherwise the rows
      -- up to the next with a step have had their turn.
      if ui.cancelled and ui:cancelled() then
        reach(now > 0 and row_of[now] or 0)
      else
        reach(next_row - 1)
      end
    end
  end
  if batch then
    journal:wrote(batch:journaled())
    batch:close()
  end
  local done = {}
  for _, e in ipairs(plan) do
    if e.state == "done" then done[#done + 1] = e end
  end
  return done, failed, left
end

function Rename.run(ui)
  local o = ui.options or Options.none()
  local files, listing = choose_files(o)
  if not files then return nil end
  if #files == 0 then return "Nothing to rename: the folder holds no files.", 2 end
  local pattern = ask_pattern(ui)
  if not pattern then return nil end

  local plan = make_plan(files, pattern, listing)
  show_plan(ui, plan, o:dry_run())
  local go = o:confirmed(function()
    while true do
      local answer = Ask.choose("Rename these files?", plan_totals(plan) .. " The list above shows the new names.",
        { "Rename", "Save as action…", "Show the whole plan", "Cancel" })
      if answer == 1 then return true end
      if answer == 3 then
        show_plan(ui, plan, true)
      elseif answer == 2 then
        cToolBox.hSaveWriteDialogFile___(kActionType, Rename.serialise(pattern), "Rename pattern")
      else
        return false
      end
    end
  end)
  if not go then
    if o:dry_run() then return "Dry run: nothing was changed.", 0 end
    return nil
  end

  local journal = Journal.new("rename")
  local ok, done, failed, left = pcall(carry_out, ui, plan, journal)
  journal:close()
  if not ok then error(done, 0) end

  -- A stopped run did not do every item: it says so, and its status too.
  local summary = string.format("Renamed %d of %d files (%d failed).", #done, #plan, failed)
  if left > 0 then summary = summary .. string.format(" Stopped before the other %d.", left) end
  ui.journal = journal.path
  if journal.path then
    ui:log("Undo list: " .. journal.path)
    summary = summary .. " Undo list: " .. journal.path
  end
  return summary, Common.status_of(#done, failed + left)
end

-- Undone by the undo task, which takes back the newest rename or move-sort.
function Rename.undo(ui) return require("task_undo").run(ui) end

-- The plan for the answers of `o` without asking or changing anything, as
-- the window's form previews it: rows { source, target, state, note } and
-- the totals; nil and what is missing while the answers are not enough.
function Rename.plan(o)
  if #(o:get("source") or {}) == 0 then return nil, "Choose the files to rename." end
  local text = o:get("pattern") or ""
  if text == "" then return nil, "Type the pattern of the new names." end
  local problem = bad_tokens(text)
  if problem then return nil, problem end
  local files = choose_files(o)
  local plan = make_plan(files, { tokens = text, start = o:get("start") or 1, order = o:get("order") or "name",
    ext_case = o:get("ext-case") or "keep" })
  local out = {}
  for k, e in ipairs(plan) do
    local note = e.status == "ready" and "rename" or note_of(e):match("^%s*%((.*)%)$") or e.status
    out[k] = { source = e.path, target = e.new_path, state = e.status, note = note }
  end
  return out, plan_totals(plan)
end

return RenameTask
