-- The command line: `imagebatch --task NAME [OPTIONS]`. Every answer a task
-- asks for can come as an option; a task asks only for what is missing, and
-- never when nothing can answer (standard input not a terminal): a missing
-- answer is then a usage error.
local Options = {}
Options.__index = Options

-- name -> what it takes: a list of words, "number", "text", "texts"
-- (repeatable) or false for a flag.
local kTakes = {
  task = "text", source = "texts", destination = "text", copy = false, move = false,
  date = { "taken", "modified", "created" }, undated = { "fallback", "folder" }, pattern = "text",
  start = "number", order = { "name", "taken", "modified" }, ["ext-case"] = { "keep", "lower", "upper" },
  format = { "pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2" }, quality = "number", ["max-size"] = "number",
  metadata = { "keep", "strip" }, journal = "text", ["dry-run"] = false, yes = false, help = false, version = false,
}

-- A usage error travels as this table, so the task runner can tell it from
-- a task's own failure.
local UsageError = {}
UsageError.__index = UsageError
UsageError.__tostring = function(e) return e.message end

function Options.usage_error(message) error(setmetatable({ message = message }, UsageError), 0) end
function Options.is_usage_error(e) return getmetatable(e) == UsageError end

local function listed(words) return table.concat(words, "|") end

-- The options of an argument list (the program's name first), or nil and
-- what is wrong.
function Options.parse(args)
  local o = setmetatable({ values = { source = {} }, given = {} }, Options)
  local k = 2
  while k <= #args do
    local arg = args[k]
    local name, inline = arg:match("^%-%-([%w%-]+)=(.*)$")
    if not name then name = arg:match("^%-%-([%w%-]+)$") end
    if not name or kTakes[name] == nil then return nil, "unknown option " .. arg end
    local takes = kTakes[name]
    local value = true
    if takes ~= false then
      value = inline
      if value == nil then
        k = k + 1
        value = args[k]
      end
      if value == nil or value == "" then return nil, "--" .. name .. " needs a value" end
      if type(takes) == "table" then
        local ok = false
        for _, w in ipairs(takes) do ok = ok or w == value end
        if not ok then return nil, "--" .. name .. " takes " .. listed(takes) .. ", not " .. value end
      elseif takes == "number" then
        local n = value:match("^%d+$") and math.tointeger(tonumber(value))
        if not n then return nil, "--" .. name .. " takes a whole number, not " .. value end
        value = n
      end
    elseif inline ~= nil then
      return nil, "--" .. name .. " takes no value"
    end
    if takes == "texts" then
      local list = o.values[name]
      list[#list + 1] = value
    else
      o.values[name] = value
    end
    o.given[name] = true
    if name ~= "task" then o.any = true end
    k = k + 1
  end
  if o.values.copy and o.values.move then return nil, "--copy and --move exclude each other" end
  if o.values.quality and (o.values.quality < 1 or o.values.quality > 9) then
    return nil, "--quality takes 1 to 9, not " .. o.values.quality
  end
  return o
end

-- The options of a run that has none: every answer is asked for.
function Options.none() return setmetatable({ values = { source = {} }, given = {}, can_ask = true }, Options) end

function Options:get(name) return self.values[name] end
function Options:has(name) return self.given[name] == true end

-- The value of an option, or else the answer of ask(); ask may answer nil
-- (cancelled). Without the option and with nothing to ask on, a usage error
-- names the option.
function Options:answer(name, option_text, ask)
  if self.given[name] then return self.values[name] end
  if not self.can_ask then Options.usage_error("missing " .. option_text .. " (there is no terminal to ask on)") end
  return ask()
end

-- The same for an answer that has a default: the default is the answer
-- when there is nothing to ask on, or when the command line gave answers
-- (what it leaves out is then meant to be the default).
function Options:answer_or(name, default, ask)
  if self.given[name] then return self.values[name] end
  if not self.can_ask or self.any then return default end
  return ask()
end

-- Whether the user agrees with a plan: --yes, --dry-run (shows it and
-- stops), or the question.
function Options:confirmed(ask)
  if self.values["dry-run"] then return false end
  if self.values.yes then return true end
  if not self.can_ask then Options.usage_error("missing --yes or --dry-run (there is no terminal to confirm on)") end
  return ask()
end

function Options:dry_run() return self.values["dry-run"] == true end

Options.kHelp = [==[
Usage: imagebatch [--task NAME [OPTIONS]] | --help | --version

Without a task the window opens, or on a terminal a menu of the tasks.
With --task the task runs at once; it asks only for the answers that
options do not give, and never when standard input is not a terminal.

Options:
  --source PATH            an image, or one folder scanned deeply (repeatable)
  --destination DIR        the folder the images go into
  --copy | --move          copy or move the images
  --date taken|modified|created
                           the date the images are sorted by
  --undated fallback|folder
                           images without a capture date: by their
                           modification date, or into Undated/
  --pattern TEXT           new names: {name} {ext} {n:W} {date:FORMAT} {camera}
  --start N                the counter's first number (default 1)
  --order name|taken|modified
                           the order the counter follows (default name)
  --ext-case keep|lower|upper
                           the case of {ext} in new names (default keep)
  --format pdf|png|tiff|bmp|gif|jpeg|jp2
  --quality 1..9           the JPEG quality (9 the best)
  --max-size N             shrink so the longer side is at most N pixels
  --metadata keep|strip    keep the images' metadata (default) or strip it
  --journal PATH           undo: the run of this undo list, not the newest
  --dry-run                show the plan and change nothing
  --yes                    do the work without asking to confirm the plan
  --help                   this text; with --task NAME, that task's
  --version                the version

Exit status: 0 when every item was done, 1 when some failed, 2 for bad
usage or when nothing could be done.
]==]

return Options
