-- The recent folders when the bookmark key cannot be used, is gone, or was
-- replaced: the list is kept, the user is told why, and it comes back with
-- the key.
local check = require("check")
local fs, app = check.fs, check.app

dofile(os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/recent_folders.lua")
local home = cToolBox.hGetHomeDir()
local store, key, aside = home .. "/RecentFolders.plist", home .. "/bookmark.key", home .. "/key-aside"
local fh = cNSFileHandling.new()
local function stored_count() return #(fh:readPlist__(store, "RecentFolders") or {}) end
local function joined(list) return table.concat(list, ",") end
local function sh(cmd) assert(fs.sh(cmd), cmd) end

local w = fs.fresh("key")
local a, b, c = w .. "/a", w .. "/b", w .. "/c"
for _, f in ipairs({ a, b, c }) do fs.mkdir(f) end
check.truthy(RecentFolders.remember(a) and RecentFolders.remember(b), "two folders remembered")
sh("cp -p " .. fs.q(key) .. " " .. fs.q(aside))

-- A key that cannot be used: nothing is shown, nothing is pruned.
for what, break_it in pairs({
  fifo = "rm " .. fs.q(key) .. " && mkfifo -m 600 " .. fs.q(key),
  ["mode 0666"] = "chmod 666 " .. fs.q(key),
  missing = "rm " .. fs.q(key),
}) do
  sh("rm -f " .. fs.q(key) .. " && cp -p " .. fs.q(aside) .. " " .. fs.q(key) .. " && " .. break_it)
  local list, note = RecentFolders.list()
  check.eq(joined(list), "", what .. ": nothing listed")
  check.truthy(note and note:find("2 recent folders are kept", 1, true) and note:find("key cannot be used", 1, true),
    what .. ": the user is told why; got " .. tostring(note))
  check.eq(stored_count(), 2, what .. ": the list is kept")
  if what == "fifo" then
    local r = app.run_task("recent-folders", {})
    check.truthy(r.stdout:find("key cannot be used", 1, true) and r.stdout:find("No recent folders to show.", 1, true),
      "task: the reason is shown; got " .. r.stdout)
    check.eq(stored_count(), 2, "task: the list is kept")
  end
end

-- Remembering while the key is missing makes a new one; the older entries
-- wait for theirs, and come back when it is put back.
sh("rm -f " .. fs.q(key))
check.truthy(RecentFolders.remember(c), "remembered under a new key")
local list, note = RecentFolders.list()
check.eq(joined(list), c, "the new key's folder is listed")
check.truthy(note and note:find("2 recent folders are kept", 1, true) and note:find("another bookmark key", 1, true),
  "the others are kept under their key; got " .. tostring(note))
check.eq(stored_count(), 3, "none is pruned")
sh("cp -p " .. fs.q(aside) .. " " .. fs.q(key))
list, note = RecentFolders.list()
check.eq(joined(list), joined({ b, a }), "the old key back: its folders are listed again")
check.truthy(note and note:find("1 recent folder is kept", 1, true), "and the new key's one waits; got " .. tostring(note))

-- Only a folder known to be gone leaves the list.
sh("rm -rf " .. fs.q(b))
list = RecentFolders.list()
check.eq(joined(list), a, "a gone folder is not listed")
check.eq(stored_count(), 2, "and is dropped from the file, the waiting one kept")

check.done()
