-- The `ui` of a task run from the terminal or with --task: log lines and the
-- summary on standard output, errors on standard output and standard error,
-- and on a terminal a progress line redrawn in place.
local Options = require("options")
local ProgressRate = require("progress_rate")

local ConsoleUI = {}
ConsoleUI.__index = ConsoleUI

-- options: the command line's answers (Options.none() when it gave none).
function ConsoleUI.new(options)
  local on_terminal = require("common").app():interfaceStyle() == "terminal"
  return setmetatable({ on_terminal = on_terminal, rate = ProgressRate.new(), drawn = 0,
    options = options or Options.none() }, ConsoleUI)
end

function ConsoleUI:begin_items() self.rate:begin() end

-- The progress line stays at the bottom: a log line takes its place and
-- the line is drawn again below it.
function ConsoleUI:above_progress(write)
  if self.drawn == 0 then return write() end
  io.stdout:write("\r", string.rep(" ", self.drawn), "\r")
  write()
  io.stdout:write("\r", self.line)
  io.stdout:flush()
  self.drawn = #self.line
end

-- The summary comes after the last state of the progress line.
function ConsoleUI:end_progress()
  if self.drawn > 0 then
    io.stdout:write("\n")
    self.drawn = 0
  end
end

-- Written at once on a terminal; into a file or a pipe, in blocks.
function ConsoleUI:log(line)
  self:above_progress(function() io.stdout:write(tostring(line), "\n") end)
  if self.on_terminal then io.stdout:flush() end
end

-- On a terminal, where both streams show on one screen, the message is
-- written once, on standard error, in the progress line's place.
function ConsoleUI:error(message)
  if self.on_terminal then
    self:above_progress(function()
      io.stdout:flush()
      io.stderr:write("imagebatch: ", tostring(message), "\n")
      io.stderr:flush()
    end)
    return
  end
  self:above_progress(function() io.stdout:write(tostring(message), "\n") end)
  io.stdout:flush()
  io.stderr:write("imagebatch: ", tostring(message), "\n")
end

function ConsoleUI:summary(text)
  self:end_progress()
  io.stdout:write(tostring(text), "\n")
  io.stdout:flush()
end

-- Room for "[2000/2000] " and "  12.5 files/s, 1:05:00 left" in 80 columns.
local kNameWidth = 36

-- The last component of a Path, cut so the line fits on one row: a line
-- that wraps cannot be redrawn with "\r".
local function short_name(name)
  name = tostring(name or "")
  name = name:match("([^/]+)/*$") or name
  if utf8.len(name) and utf8.len(name) > kNameWidth then
    name = name:sub(1, utf8.offset(name, kNameWidth) - 1) .. "…"
  end
  return name
end

function ConsoleUI:progress(done, total, name)
  if not self.on_terminal then return end
  local line = string.format("[%d/%d] %s", done, total, short_name(name))
  local rate = self.rate:text(done, total)
  if rate ~= "" then line = line .. "  " .. rate end
  -- Blanks wipe what a longer line drew before.
  local pad = self.drawn > #line and string.rep(" ", self.drawn - #line) or ""
  io.stdout:write("\r", line, pad)
  io.stdout:flush()
  self.line = line
  self.drawn = #line + #pad
end

-- Ctrl-C asks the task to stop between items.
function ConsoleUI:cancelled() return IBTerminal.interrupted() end

return ConsoleUI
