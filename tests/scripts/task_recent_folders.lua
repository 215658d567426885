-- The recent folders: the list kept in the application's home, and the task
-- that shows or forgets them. The list's own file is loaded from the bundle,
-- so this script and the application share the list.
local check = require("check")
local fs, app = check.fs, check.app

dofile(os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/recent_folders.lua")
local store = cToolBox.hGetHomeDir() .. "/RecentFolders.plist"
local fh = cNSFileHandling.new()
local function stored_count() return #(fh:readPlist__(store, "RecentFolders") or {}) end
local function joined(list) return table.concat(list, ",") end

local w = fs.fresh("list")
local folders = {}
for k = 1, 10 do
  folders[k] = w .. "/folder " .. k
  fs.mkdir(folders[k])
end
local a, b, c = folders[1], folders[2], folders[3]

-- Remembering: newest first, once each, at most eight, a trailing "/" the
-- same folder, nothing for a folder that is not there.
check.eq(joined(RecentFolders.list()), "", "nothing remembered yet")
check.falsy(fs.exists(store), "listing writes no file")
check.truthy(RecentFolders.remember(a), "remember a folder in a home not made yet")
check.truthy(RecentFolders.remember(b), "remember another")
check.truthy(RecentFolders.remember(a .. "/"), "remember the first again")
check.eq(joined(RecentFolders.list()), joined({ a, b }), "the last remembered first, no duplicate")
check.falsy(RecentFolders.remember(w .. "/missing"), "a missing folder cannot be remembered")
check.eq(joined(RecentFolders.list()), joined({ a, b }), "and leaves the list as it was")
for k = 1, 10 do RecentFolders.remember(folders[k]) end
local list = RecentFolders.list()
check.eq(#list, 8, "at most eight")
check.eq(list[1] .. "|" .. list[8], folders[10] .. "|" .. folders[3], "the eight newest")

-- Folders that are gone are dropped from the file as the list is read.
for k = 4, 10 do assert(fs.sh("rm -rf " .. fs.q(folders[k]))) end
check.eq(joined(RecentFolders.list()), c, "gone folders are not listed")
check.eq(stored_count(), 1, "and are dropped from the file")

-- The task: the folders as a list, one shown, then done.
RecentFolders.remember(b)
local r = app.run_task("recent-folders", { "button\t" .. c, "button\tDone" })
local alerts = app.panels_of(r, "alert")
check.eq(#alerts, 2, "task: asked again after showing a folder")
check.truthy(alerts[1]:find("buttons=Show in file manager,Forget all,Done\tfield=no\tlist=" .. b .. "," .. c, 1, true),
  "task: the list; " .. alerts[1])
check.truthy(r.stdout:find("Asked the file manager to show " .. c .. ".", 1, true), "task: shown; got " .. r.stdout)
check.truthy(r.stdout:find("2 recent folders.", 1, true), "task: summary; got " .. r.stdout)

r = app.run_task("recent-folders", { "button\tForget all" })
check.truthy(r.stdout:find("Forgot 2 recent folders.", 1, true), "forget all: summary; got " .. r.stdout)
check.eq(stored_count(), 0, "forget all: the file holds none")
check.truthy(fs.exists(b) and fs.exists(c), "forget all: the folders themselves stay")
r = app.run_task("recent-folders", {})
check.eq(r.stdout, "No recent folders.\n", "none left: nothing to ask")
check.eq(#r.log, 0, "none left: no alert")

check.done()
