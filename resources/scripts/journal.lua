-- Undo journals: one file per rename or move-sort run in the application's
-- Undo folder, one "NEW_PATH<TAB>OLD" line per change, written and flushed
-- before the change is made, so a run cut short anywhere can be undone
-- exactly as far as it went. OLD is a name in NEW_PATH's folder for a
-- rename and a whole Path for a move. Tabs, line ends and backslashes are
-- escaped so every line reads back.
local Common = require("common")

local Journal = {}
Journal.__index = Journal

-- Temporary names of renames that go round in a cycle.
Journal.kTemporaryPrefix = ".ib-rename-"

function Journal.folder() return cToolBox.hGetHomeDir() .. "/Undo" end

local function escape_field(s)
  if not s:find("[\\\t\n\r]") then return s end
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

-- A name of its own even when two runs start in the same second.
local function new_path(kind)
  local stem = Journal.folder() .. "/" .. kind .. "-" .. os.date("%Y%m%d-%H%M%S")
  local n = 1
  local function taken(suffix)
    return Common.exists(stem .. suffix .. ".txt") or Common.exists(stem .. suffix .. "-undone.txt")
  end
  while taken(n == 1 and "" or "-" .. n) do n = n + 1 end
  return stem .. (n == 1 and "" or "-" .. n) .. ".txt"
end

-- kind: "rename" or "sort". The file is made with the first change; `path`
-- is set once it holds a line.
function Journal.new(kind) return setmetatable({ kind = kind, count = 0 }, Journal) end

-- The Path the lines go to, chosen once, its folder made: a batch of the
-- platform may write them there itself (then Journal:wrote).
function Journal:reserve()
  if not self.chosen then
    cNSFileHandling.new():hCreateDirectory_(Journal.folder())
    self.chosen = new_path(self.kind)
  end
  return self.chosen
end

-- Records a change about to be made; false and why when it cannot be, and
-- then the change must not be made. Appends, after what a batch wrote.
function Journal:add(new, old)
  if not self.file then
    local f, why = io.open(self:reserve(), "ab")
    if not f then return false, why end
    self.file = f
  end
  local ok, why = self.file:write(escape_field(new), "\t", escape_field(old), "\n")
  if ok then ok, why = self.file:flush() end
  if not ok then return false, why end
  self.count = self.count + 1
  self.path = self.chosen
  return true
end

-- Counts the lines a batch wrote to the reserved Path.
function Journal:wrote(lines)
  if lines <= 0 then return end
  self.count = self.count + lines
  self.path = self.chosen
end

function Journal:close()
  if self.file then self.file:close() end
  self.file = nil
end

local function parts_of(path)
  return Common.name_of(path):match("^(%a+)%-(%d%d%d%d%d%d%d%d)%-(%d%d%d%d%d%d)%-?(%d*)%.txt$")
end

-- The kind of a journal not yet used, from its name; nil for any other file
-- (one used already ends in "-undone").
function Journal.kind_of(path)
  local kind = parts_of(tostring(path or ""))
  if kind == "rename" or kind == "sort" then return kind end
  return nil
end

-- The newest journal not yet used, and its kind: names sort by their time,
-- then by the number a second run in the same second adds.
function Journal.newest()
  local entries = cToolBox.hGetFilesInDir_(Journal.folder())
  if not entries then return nil end
  local best, best_key, best_kind
  for _, url in ipairs(entries) do
    local path = url:path()
    local kind, day, time, n = parts_of(path)
    if kind == "rename" or kind == "sort" then
      local key = string.format("%s%s%09d", day, time, tonumber(n) or 1)
      if not best_key or key > best_key then best, best_key, best_kind = path, key, kind end
    end
  end
  return best, best_kind
end

-- Each entry { new_path, old_path, line, temporary }, or nil and what is
-- wrong: a damaged journal is refused whole.
function Journal.read(path, kind)
  local f = io.open(path, "rb")
  if not f then return nil, "it cannot be read" end
  local text = f:read("a")
  f:close()
  local entries = {}
  local number = 0
  local what = kind == "sort" and "a move" or "a rename"
  for line in text:gmatch("([^\n]*)\n") do
    number = number + 1
    local new_field, old_field = line:match("^([^\t]+)\t([^\t]+)$")
    local new = new_field and unescape_field(new_field)
    local old = old_field and unescape_field(old_field)
    local good = new and old and new:sub(1, 1) == "/"
    if good and kind == "sort" then good = old:sub(1, 1) == "/" end
    if good and kind ~= "sort" then good = not old:find("/", 1, true) end
    if not good then return nil, "line " .. number .. " is not " .. what end
    local old_path = kind == "sort" and old or Common.folder_of(new) .. "/" .. old
    entries[#entries + 1] = { new_path = new, old_path = old_path, old = old, line = line,
      temporary = Common.name_of(old_path):sub(1, #Journal.kTemporaryPrefix) == Journal.kTemporaryPrefix }
  end
  -- A last line cut short is a run killed while writing it: the change it
  -- announced was never made, so it is left out.
  return entries
end

return Journal
