-- The command line of the bundle's host: help, version, usage errors and
-- exit statuses, answers given as options and never asked for when nothing
-- can answer, the plan of --dry-run against the real run, what a sort
-- passes over, and Ctrl-C between items.
local check = require("check")
local fs, app = check.fs, check.app
local q = fs.q

local function has(text, piece) return text:find(piece, 1, true) ~= nil end

-- A list of arguments and more after it.
local function plus(list, ...)
  local out = {}
  for _, a in ipairs(list) do out[#out + 1] = a end
  for _, a in ipairs({ ... }) do out[#out + 1] = a end
  return out
end

-- Without replay answers and without a terminal: nothing can be asked.
local function run(args, home) return app.run(args, {}, { home = home, env = { IMAGEBATCH_PANELS = "none" } }) end

-- ---- help and version ----
do
  local r = run({ "--help" })
  check.eq(r.status, 0, "--help: status")
  check.truthy(has(r.stdout, "Usage: imagebatch") and has(r.stdout, "--max-size N") and has(r.stdout, "  undo "),
    "--help: the options and the tasks; got " .. r.stdout)
  r = run({ "--task", "sort-by-date", "--help" })
  check.eq(r.status, 0, "task help: status")
  check.truthy(has(r.stdout, "--undated fallback|folder"), "task help: its options; got " .. r.stdout)
  local plist = fs.read(os.getenv("IMAGEBATCH_APP") .. "/Contents/Info.plist")
  local version = plist:match("<key>CFBundleShortVersionString</key>%s*<string>([^<]*)</string>")
  r = run({ "--version" })
  check.eq(r.stdout, "imagebatch " .. version .. "\n", "--version: the bundle's version")
end

-- ---- bad usage: status 2, the reason, nothing done ----
do
  local w = fs.fresh("usage")
  local samples = app.samples(w .. "/samples")
  local dest = w .. "/sorted"
  local sort = { "--task", "sort-by-date", "--source", samples, "--destination", dest }
  for _, case in ipairs({
    { args = { "--task", "rename", "--frobnicate" }, message = "unknown option --frobnicate" },
    { args = { "--task", "convert", "--quality", "12" }, message = "--quality takes 1 to 9, not 12" },
    { args = { "--task", "sort-by-date", "--date", "yesterday" }, message = "--date takes taken|modified|created" },
    { args = { "--task", "sort-by-date", "--copy", "--move" }, message = "--copy and --move exclude each other" },
    { args = { "--task", "sort-by-date", "--source", samples }, message = "missing --destination DIR" },
    { args = { "--task", "sort-by-date", "--source", samples, "--destination", dest }, message = "missing --copy or --move" },
    { args = plus(sort, "--copy"), message = "missing --yes or --dry-run" },
    { args = { "--task", "rename", "--source", samples }, message = "missing --pattern TEXT" },
    { args = { "--task", "rename", "--source", samples, "--pattern", "{nme}", "--yes" }, message = "{nme} is not a token" },
    { args = { "--task", "rename", "--ext-case", "title" }, message = "--ext-case takes keep|lower|upper, not title" },
    { args = { "--task", "undo", "--journal", samples, "--yes" }, message = "--journal takes an undo list" },
  }) do
    local what = table.concat(case.args, " ")
    local r = run(case.args, w .. "/home")
    check.eq(r.status, 2, what .. ": status")
    check.truthy(has(r.stderr, case.message), what .. ": says " .. case.message .. "; got " .. r.stderr)
  end
  check.falsy(fs.exists(dest), "bad usage: nothing was made")
  check.eq(#app.tree(samples), 8, "bad usage: nothing was renamed")
end

-- ---- exit statuses of a run ----
do
  local w = fs.fresh("statuses")
  local samples = app.samples(w .. "/samples")
  local function sort(dest, ...)
    local args = { "--task", "sort-by-date", "--destination", w .. "/" .. dest, "--copy", "--date", "modified", "--yes" }
    for _, s in ipairs({ ... }) do
      args[#args + 1] = "--source"
      args[#args + 1] = s
    end
    return run(args, w .. "/home")
  end
  check.eq(sort("a", samples .. "/beach.jpg").status, 0, "every item done: 0")
  check.eq(sort("a", samples .. "/beach.jpg").status, 0, "identical files skipped count as done: 0")
  local r = sort("b", samples .. "/beach.jpg", samples .. "/gone.jpg")
  check.eq(r.status, 1, "some items failed: 1")
  check.eq(sort("c", samples .. "/gone.jpg").status, 2, "nothing could be done: 2")
end

-- ---- the plan of --dry-run is what the real run does ----
local function plan_rows(stdout)
  local rows = {}
  for source, rel in stdout:gmatch("\n([^\n]-) → ([^\n]*)") do rows[#rows + 1] = source .. " => " .. rel end
  table.sort(rows)
  return rows
end

do
  local w = fs.fresh("dry-run")
  local samples = app.samples(w .. "/samples")
  -- Another beach.jpg of the same day, other bytes: it takes beach-2.jpg.
  fs.mkdir(samples .. "/second")
  fs.write(samples .. "/second/beach.jpg", "another beach")
  assert(fs.sh("touch -r " .. q(samples .. "/beach.jpg") .. " " .. q(samples .. "/second/beach.jpg")))
  local dest = w .. "/sorted"
  local args = { "--task", "sort-by-date", "--source", samples, "--destination", dest, "--copy", "--date", "modified" }
  local dry = run(plus(args, "--dry-run"), w .. "/home")
  check.eq(dry.status, 0, "dry run: status")
  check.falsy(fs.exists(dest), "dry run: nothing made")
  local rows = plan_rows(dry.stdout)
  check.eq(#rows, 8, "dry run: every image in the plan; got " .. dry.stdout)
  check.truthy(has(dry.stdout, samples .. "/notes.txt: is not an image, left alone"), "dry run: what is passed over")
  local real = run(plus(args, "--yes"), w .. "/home")
  check.eq(real.status, 0, "real run: status")
  local done = {}
  for _, rel in ipairs(app.tree(dest)) do
    for _, row in ipairs(rows) do
      local source, target = row:match("^(.-) => (.*)$")
      if target == rel then
        check.eq(fs.read(dest .. "/" .. rel), fs.read(source), "real run: " .. rel .. " holds " .. source)
        done[#done + 1] = row
      end
    end
  end
  table.sort(done)
  check.eq(table.concat(done, "\n"), table.concat(rows, "\n"), "real run: exactly the plan")
  check.truthy(has(dry.stdout, "/second/beach.jpg → 2024/2024-07-14/beach-2.jpg"), "dry run: the collision resolved")

  -- The same for a rename.
  local files = w .. "/files"
  fs.mkdir(files)
  for _, name in ipairs({ "b.jpg", "a.jpg", "image-1.jpg", "notes" }) do fs.write(files .. "/" .. name, name) end
  local rename = { "--task", "rename", "--source", files, "--pattern", "image-{n}.{ext}" }
  dry = run(plus(rename, "--dry-run"), w .. "/home")
  check.eq(#fs.list(files), 4, "rename dry run: nothing renamed")
  real = run(plus(rename, "--yes"), w .. "/home")
  check.eq(real.status, 0, "rename: status")
  local expected = {}
  for _, row in ipairs(plan_rows(dry.stdout)) do
    local old, new = row:match("^(.-) => (.*)$")
    expected[#expected + 1] = new .. "=" .. old
  end
  table.sort(expected)
  local now = {}
  for _, name in ipairs(fs.list(files)) do now[#now + 1] = name .. "=" .. fs.read(files .. "/" .. name) end
  table.sort(now)
  check.eq(table.concat(now, " "), table.concat(expected, " "), "rename: the names of the plan")
  check.eq(table.concat(now, " "), "image-1.jpg=a.jpg image-2.jpg=b.jpg image-3.jpg=image-1.jpg image-4=notes",
    "rename: a name given up is taken, an extension missing stays missing")

  -- Names no file can have are refused in the plan, and nothing is renamed.
  for _, case in ipairs({
    { pattern = "{camera}", why = "the new name is empty" },
    { pattern = "a/{n}.{ext}", why = "the new name holds \"/\"" },
    { pattern = string.rep("x", 255) .. "{n}.{ext}", why = "the new name is longer than 255 bytes" },
  }) do
    local r = run({ "--task", "rename", "--source", files .. "/image-4", "--pattern", case.pattern, "--yes" }, w .. "/home")
    check.eq(r.status, 2, case.why .. ": nothing could be done")
    check.truthy(has(r.stdout, "(refused: " .. case.why .. ")"), case.why .. ": shown in the plan; got " .. r.stdout)
    check.eq(fs.read(files .. "/image-4"), "notes", case.why .. ": the file is untouched")
  end

  -- A relative --source: the journal holds whole Paths, so undo finds them.
  -- The extension's case as asked for.
  local relative = files:sub(#os.getenv("TEST_WORK") + 2)
  real = run({ "--task", "rename", "--source", relative, "--pattern", "x-{n}.{ext}", "--ext-case", "upper", "--yes" },
    w .. "/home")
  check.eq(real.status, 0, "relative source: renamed")
  check.eq(table.concat(fs.list(files), " "), "x-1.JPG x-2.JPG x-3.JPG x-4", "--ext-case upper")
  local u = run({ "--task", "undo", "--yes" }, w .. "/home")
  check.eq(u.status, 0, "relative source: undone; " .. u.stderr)
  check.eq(table.concat(fs.list(files), " "), "image-1.jpg image-2.jpg image-3.jpg image-4", "relative source: the names back")
end

-- ---- what a sort passes over: links, files that are not images; every
-- photo format, whatever the case of its extension ----
do
  local w = fs.fresh("passed-over")
  local photos = w .. "/photos"
  fs.mkdir(photos)
  for _, name in ipairs({ "a.jpg", "b.HEIC", "c.Webp", "d.CR2", "e.dng" }) do fs.write(photos .. "/" .. name, name) end
  fs.write(photos .. "/notes.txt", "notes")
  fs.write(photos .. "/list.csv", "1,2")
  assert(fs.sh("ln -s nowhere.jpg " .. q(photos .. "/dangling.jpg") .. " && ln -s a.jpg " .. q(photos .. "/link.jpg")))
  assert(fs.sh("touch -h -d '2021-02-03 12:00' " .. q(photos) .. "/*"))
  local dest = w .. "/sorted"
  local r = run({ "--task", "sort-by-date", "--source", photos, "--destination", dest, "--copy", "--yes" }, w .. "/home")
  check.eq(r.status, 0, "passed over: status")
  check.eq(table.concat(app.tree(dest), " "), "2021/2021-02-03/a.jpg 2021/2021-02-03/b.HEIC 2021/2021-02-03/c.Webp "
    .. "2021/2021-02-03/d.CR2 2021/2021-02-03/e.dng", "passed over: the photos are sorted, nothing else")
  check.eq(fs.sh("find " .. q(dest) .. " -type l | grep -q ."), false, "passed over: no link was copied")
  check.truthy(has(r.stdout, "2 files are not images and were left alone."), "passed over: counted; got " .. r.stdout)
  check.truthy(has(r.stdout, "2 links were left alone."), "passed over: links counted")
  check.truthy(has(r.stdout, "dangling.jpg is a link to nothing: left alone."), "passed over: the dangling link named")
  check.truthy(has(r.stdout, "5 images had no date taken and sorted by their modification date."), "the fallback counted")
end

-- ---- Ctrl-C stops between items and prints the summary ----
do
  local w = fs.fresh("interrupt")
  local photos, dest = w .. "/photos", w .. "/sorted"
  fs.mkdir(photos)
  for i = 1, 3000 do fs.write(string.format("%s/p%04d.jpg", photos, i), "photo " .. i) end
  local host = os.getenv("IMAGEBATCH_APP") .. "/Contents/bin/imagebatch"
  local out = w .. "/out"
  -- After the plan is shown, the copies begin; the signal comes while they run.
  local cmd = string.format("HOME=%s IMAGEBATCH_PANELS=none %s --task sort-by-date --source %s --destination %s --copy "
    .. "--date modified --yes </dev/null >%s 2>&1 & pid=$!; while ! grep -q '^Copied' %s 2>/dev/null; do sleep 0.01; done; "
    .. "kill -INT $pid; wait $pid; echo $? >%s.status", q(w .. "/home"), q(host), q(photos), q(dest), q(out), q(out), q(out))
  assert(fs.sh(cmd))
  local status = tonumber(fs.read(out .. ".status"))
  local text = fs.read(out)
  local seen, copied = text:match("Sorted (%d+) images into [^:]*: (%d+) copied, 0 skipped, 0 failed. Stopped before the other")
  check.truthy(seen ~= nil, "interrupted: the summary says where it stopped; got " .. text:sub(-300))
  check.eq(status, 1, "interrupted: not every item was done")
  check.eq(#app.tree(dest), tonumber(copied), "interrupted: the copies made are the ones counted")
end

check.done()
