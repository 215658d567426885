-- Undo journals end to end through the bundle's host: chains and cycles of
-- renames made and taken back, a move-sort taken back, and runs killed with
-- SIGKILL at random points undone to exactly the files of before.
local check = require("check")
local fs, app = check.fs, check.app
local q = fs.q

-- Every item below dir: relative path -> contents (files) or "<dir>".
local function snapshot(dir)
  local items = {}
  local p = io.popen("cd " .. q(dir) .. " && find . -mindepth 1 -printf '%y %P\\n'")
  for line in p:lines() do
    local kind, rel = line:match("^(%a) (.*)$")
    items[rel] = kind == "f" and fs.read(dir .. "/" .. rel) or "<" .. kind .. ">"
  end
  p:close()
  return items
end

local function same_snapshot(a, b, what)
  local diffs = {}
  for rel, v in pairs(a) do
    if b[rel] ~= v then diffs[#diffs + 1] = rel .. (b[rel] and " differs" or " is missing") end
  end
  for rel in pairs(b) do
    if a[rel] == nil then diffs[#diffs + 1] = rel .. " is new" end
  end
  table.sort(diffs)
  check.eq(table.concat(diffs, ", "), "", what)
end

local function run(args, home) return app.run(args, {}, { home = home }) end

local function touch(path, stamp) assert(fs.sh("touch -d " .. q(stamp) .. " " .. q(path))) end

-- ---- chains and cycles, renamed and undone ----
-- The counter follows the modification dates, which run against the names:
-- a and b swap names, c, d and e go round a cycle of three, and f takes a
-- name that g gives up.
do
  local w = fs.fresh("cycles")
  local dir, home = w .. "/files", w .. "/home"
  fs.mkdir(dir)
  local files = {
    { "p-1.jpg", "2020-01-02" }, { "p-2.jpg", "2020-01-01" },                                -- a <-> b
    { "p-3.jpg", "2020-01-04" }, { "p-4.jpg", "2020-01-05" }, { "p-5.jpg", "2020-01-03" },  -- 3 -> 4 -> 5 -> 3
    { "p-7.jpg", "2020-01-06" }, { "p-zz.jpg", "2020-01-07" },                              -- chain into 6 and 7
  }
  for _, f in ipairs(files) do
    fs.write(dir .. "/" .. f[1], "contents of " .. f[1])
    touch(dir .. "/" .. f[1], f[2])
  end
  local before = snapshot(dir)
  local r = run({ "--task", "rename", "--source", dir, "--pattern", "p-{n}.{ext}", "--order", "modified", "--yes" }, home)
  check.eq(r.status, 0, "cycles: status; " .. r.stderr)
  local expected = {
    ["p-2.jpg"] = "contents of p-1.jpg", ["p-1.jpg"] = "contents of p-2.jpg",
    ["p-3.jpg"] = "contents of p-5.jpg", ["p-4.jpg"] = "contents of p-3.jpg", ["p-5.jpg"] = "contents of p-4.jpg",
    ["p-6.jpg"] = "contents of p-7.jpg", ["p-7.jpg"] = "contents of p-zz.jpg",
  }
  same_snapshot(expected, snapshot(dir), "cycles: every file has its new name, no temporary name is left")
  check.truthy(r.stdout:find("Renamed 7 of 7 files (0 failed).", 1, true), "cycles: summary; got " .. r.stdout)

  local u = run({ "--task", "undo", "--yes" }, home)
  check.eq(u.status, 0, "cycles: undo status")
  check.truthy(u.stdout:find("Restored 7 of 7 files (0 failed).", 1, true), "cycles: undo summary; got " .. u.stdout)
  same_snapshot(before, snapshot(dir), "cycles: undone to the names of before")
end

-- ---- a move-sort undone ----
do
  local w = fs.fresh("move-undo")
  local samples = app.samples(w .. "/samples")
  local before = snapshot(samples)
  local dest = w .. "/sorted"
  local r = run({ "--task", "sort-by-date", "--source", samples, "--destination", dest, "--move", "--date", "modified",
    "--yes" }, w .. "/home")
  check.truthy(r.stdout:find(": 7 moved, 0 skipped, 0 failed.", 1, true), "move-sort: summary; got " .. r.stdout)
  check.eq(#app.tree(dest), 7, "move-sort: the images are in the destination")
  local u = run({ "--task", "undo", "--yes" }, w .. "/home")
  check.eq(u.status, 0, "move-sort undo: status; " .. u.stderr)
  check.truthy(u.stdout:find("Restored 7 of 7 files (0 failed).", 1, true), "move-sort undo: summary; got " .. u.stdout)
  same_snapshot(before, snapshot(samples), "move-sort undo: every image is back")
  check.eq(#app.tree(dest), 0, "move-sort undo: no image left in the destination")
end

-- ---- killed with SIGKILL at random points, then undone ----
-- Seeded, so a failure can be repeated; each point is a fraction of the
-- time a whole run takes here.
local function killed_run(args, home, delay)
  local host = os.getenv("IMAGEBATCH_APP") .. "/Contents/bin/imagebatch"
  local words = {}
  for _, a in ipairs(args) do words[#words + 1] = q(a) end
  local cmd = string.format("HOME=%s IMAGEBATCH_PANELS=none %s %s </dev/null >/dev/null 2>&1 & pid=$!; sleep %.3f; "
    .. "kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null; true", q(home), q(host), table.concat(words, " "), delay)
  assert(fs.sh(cmd))
end

local function timed(fn)
  local started = io.popen("date +%s.%N"):read("l")
  fn()
  return tonumber(io.popen("date +%s.%N"):read("l")) - tonumber(started)
end

math.randomseed(20261219)
do
  local w = fs.fresh("killed-rename")
  local dir, home = w .. "/files", w .. "/home"
  fs.mkdir(dir)
  -- Renumbering in reverse order of the names: one long run of cycles.
  local n = 600
  for i = 1, n do
    local name = string.format("%s/img-%04d.jpg", dir, i)
    fs.write(name, "image " .. i)
    touch(name, string.format("@%d", 1600000000 + (n - i) * 60))
  end
  local before = snapshot(dir)
  -- Then without chains, counted by name: the platform plans the names
  -- and writes the journal's lines ahead of their renames.
  for _, way in ipairs({ { "img-{n:4}.{ext}", "modified", "killed rename" }, { "n-{n:4}.{ext}", "name", "killed plain rename" } }) do
    local args = { "--task", "rename", "--source", dir, "--pattern", way[1], "--order", way[2], "--yes" }
    local what = way[3]
    local whole = timed(function() run(args, home) end)
    run({ "--task", "undo", "--yes" }, home)
    same_snapshot(before, snapshot(dir), what .. ": a whole run undone")
    for round = 1, 6 do
      local delay = whole * (0.1 + 0.8 * math.random())
      killed_run(args, home, delay)
      local u = run({ "--task", "undo", "--yes" }, home)
      check.truthy(u.status == 0, string.format("%s %d (after %.3f s): undo status %d; %s", what, round, delay,
        u.status, u.stdout:match("Restored[^\n]*") or u.stdout))
      same_snapshot(before, snapshot(dir), string.format("%s %d (after %.3f s): the files of before", what, round, delay))
    end
  end
end

do
  local w = fs.fresh("killed-sort")
  local src, dest, home = w .. "/photos", w .. "/sorted", w .. "/home"
  fs.mkdir(src)
  for i = 1, 400 do
    local name = string.format("%s/p%03d.jpg", src, i)
    fs.write(name, "photo " .. i)
    touch(name, string.format("@%d", 1500000000 + i * 86400 * 3))
  end
  local before = snapshot(src)
  local args = { "--task", "sort-by-date", "--source", src, "--destination", dest, "--move", "--date", "modified", "--yes" }
  local whole = timed(function() run(args, home) end)
  run({ "--task", "undo", "--yes" }, home)
  same_snapshot(before, snapshot(src), "killed sort: a whole run undone")
  for round = 1, 4 do
    local delay = whole * (0.1 + 0.8 * math.random())
    killed_run(args, home, delay)
    run({ "--task", "undo", "--yes" }, home)
    same_snapshot(before, snapshot(src), string.format("killed sort %d (after %.3f s): every photo is back", round, delay))
    check.eq(#app.tree(dest), 0, string.format("killed sort %d: nothing left in the destination", round))
  end
end

check.done()
