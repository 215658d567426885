-- NSTimer: selectors sent later from the loop, once or repeatedly, and
-- timers called off before they fire, also from their own handler.
local check = require("check")

local Owner = ASSuperclass:subclass("TimerOwner")
local owner = Owner.new()
local heard = {}

function Owner:once_(timer)
  heard[#heard + 1] = "once:" .. tostring(timer:userInfo())
  check.eq(timer:isValid(), true, "a timer is valid while its handler runs")
end
function Owner:never_(timer) heard[#heard + 1] = "never" end
function Owner:again_(timer)
  heard[#heard + 1] = "again"
  if #heard >= 4 then timer:invalidate() end
end
function Owner:last_(timer)
  check.eq(table.concat(heard, " "), "once:a again again again", "fired in time order; the called-off one never")
  check.eq(self.onceTimer:isValid(), false, "a one-shot timer is done once it fired")
  check.done()
end

local schedule = NSTimer.scheduledTimerWithTimeInterval_target_selector_userInfo_repeats_
owner.onceTimer = schedule(0.01, owner, "once:", "a", false)
local never = schedule(0.02, owner, "never:", nil, false)
never:invalidate()
check.eq(never:isValid(), false, "called off")
never:invalidate()  -- twice is harmless
schedule(0.03, owner, "again:", nil, true)
schedule(0.3, owner, "last:", nil, false)
check.eq(#heard, 0, "nothing fires before the loop runs")
check.raises("interval", "a negative interval is refused", function() schedule(-1, owner, "once:", nil, false) end)
