-- The rate and time left of the progress line, on a clock the test turns.
local check = require("check")
local ProgressRate = dofile(os.getenv("IMAGEBATCH_SOURCE") .. "/resources/scripts/progress_rate.lua")

local function timed()
  local t = { now = 100 }
  return ProgressRate.new(function() return t.now end), t
end

-- Counted from the first item: a minute of questions before it does not
-- slow the rate down.
do
  local rate, clock = timed()
  clock.now = 160
  rate:begin()
  clock.now = 162
  check.eq(rate:text(10, 100), "5.0 files/s, 0:18 left", "from the first item")
end

-- { seconds since begin, done, total, text }
local cases = {
  { 0, 3, 10, "" },                         -- no time has passed
  { 2, 0, 10, "" },                         -- nothing done yet
  { 4, 10, 10, "2.5 files/s" },             -- done: no time left
  { 10, 5, 3605, "0.5 files/s, 2:00:00 left" },
  { 1, 1, 2, "1.0 files/s, 0:01 left" },
}
for _, c in ipairs(cases) do
  local rate, clock = timed()
  rate:begin()
  clock.now = clock.now + c[1]
  check.eq(rate:text(c[2], c[3]), c[4], string.format("%gs, %d of %d", c[1], c[2], c[3]))
end

-- A loop that never said it began is timed from its first report, which
-- is not counted.
do
  local rate, clock = timed()
  check.eq(rate:text(1, 10), "", "the first report starts the clock")
  clock.now = clock.now + 2
  check.eq(rate:text(5, 10), "2.0 files/s, 0:03 left", "counted after it")
end

check.done()
