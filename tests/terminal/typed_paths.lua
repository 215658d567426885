-- Paths as they are pasted: in quotes, with "\ ", as a file URL, with white
-- space after them; and a yes/no question that asks again until it is answered.
local check = require("check")
local folder = ...

local panel = NSOpenPanel.openPanel()
panel:setAllowsMultipleSelection_(true)
panel:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(panel:runModal(), 1, "confirmed")
local got = {}
for k, u in ipairs(panel:URLs()) do got[k] = u:path():sub(#folder + 2) end
check.eq(table.concat(got, "|"), "a b.jpg|it's.jpg|c d.jpg|e f.jpg|g h.jpg", "each pasted path")

local save = NSSavePanel.savePanel()
save:setDirectoryURL_(NSURL.fileURLWithPath_(folder))
check.eq(save:runModal(), 1, "replaced after a yes")
check.eq(save:URL() and save:URL():path(), folder .. "/a b.jpg", "the file that was there")
check.done()
