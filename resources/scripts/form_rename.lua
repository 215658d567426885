-- The "Rename" page: which files, the pattern of the new names with its
-- tokens, and the counter's start and order.
local Common = require("common")

local kOrders = { "name", "taken", "modified" }
local kExtCases = { "keep", "lower", "upper" }
local kDefaultPattern = "{name}-{n:3}.{ext}"

-- The folder the files are in: the one chosen, or the first file's.
local function folder_of_sources(list)
  local first = list[1]
  if not first then return nil end
  first = Common.absolute(first)
  return Common.is_folder(first) and first or Common.folder_of(first)
end

return {
  task = "rename", ui = "rename_form", purpose = "rename",
  files_title = "Choose the files to rename", folder_title = "Choose the folder of files to rename",
  columns = { "Name", "Folder", "New name", "Plan" },

  init = function(form) form.patternField:setStringValue_(kDefaultPattern) end,
  values = function(form)
    local start = math.tointeger(tonumber((form.startField:stringValue() or ""):match("^%s*(%d+)%s*$") or "")) or 1
    return { source = form:currentSources(), pattern = form.patternField:stringValue() or "", start = start,
      order = kOrders[form.orderList:indexOfSelectedItem() + 1] or "name",
      ["ext-case"] = kExtCases[form.extCaseList:indexOfSelectedItem() + 1] or "keep" }
  end,
  -- The token list's first item is its title; a token chosen goes at the
  -- end of the pattern.
  insertToken = function(form)
    local list = form.tokenList
    local index = list:indexOfSelectedItem()
    if index <= 0 then return end
    local token = tostring(list:titleOfSelectedItem()):match("^(%S+)")
    form.patternField:setStringValue_((form.patternField:stringValue() or "") .. token)
    list:selectItemAtIndex_(0)
  end,
  plan = function(o) return require("task_rename").plan(o) end,
  row = function(r)
    return { Common.name_of(r.source), Common.folder_of(r.source), Common.name_of(r.target or ""), r.note }
  end,
  result_folder = function(v) return folder_of_sources(v.source) end,
}
