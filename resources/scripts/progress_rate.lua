-- The rate and the time left of a task's items, counted from its first
-- item: the questions and the plan before it are not work done slowly.
local ProgressRate = {}
ProgressRate.__index = ProgressRate

local function system_clock() return NSDate:date():timeIntervalSince1970() end

-- clock: answers seconds (tests give their own).
function ProgressRate.new(clock)
  return setmetatable({ clock = clock or system_clock }, ProgressRate)
end

-- Called just before the first item.
function ProgressRate:begin()
  self.started, self.base = self.clock(), 0
end

-- "1:05", "1:02:03".
local function duration(seconds)
  seconds = math.floor(seconds + 0.5)
  local h, m, s = seconds // 3600, seconds // 60 % 60, seconds % 60
  if h > 0 then return string.format("%d:%02d:%02d", h, m, s) end
  return string.format("%d:%02d", m, s)
end

-- "12.5 files/s, 0:40 left" after `done` of `total` items, or "" while
-- nothing was timed yet. A task that never said it began is timed
-- from its first report, which then is not counted.
function ProgressRate:text(done, total)
  local now = self.clock()
  if not self.started then
    self.started, self.base = now, done
    return ""
  end
  local elapsed, counted = now - self.started, done - self.base
  if elapsed <= 0 or counted <= 0 then return "" end
  local rate = counted / elapsed
  local text = string.format("%.1f files/s", rate)
  if total > done then text = text .. ", " .. duration((total - done) / rate) .. " left" end
  return text
end

return ProgressRate
