-- The rename task and its undo, run in the bundle's host with replayed
-- answers: the preview before anything changes, the names and contents the
-- files end with, actions saved and loaded, clashes that must leave every
-- file in place, and undo lists.
local check = require("check")
local fs = check.fs
local q = fs.q

local run_task = check.app.run_task_ok

local function samples(name) return check.app.samples(fs.fresh(name) .. "/samples") end

-- Every file below dir: relative path -> contents.
local function snapshot(dir)
  local files = {}
  local p = io.popen("cd " .. q(dir) .. " && find . -type f -printf '%P\\n'")
  for rel in p:lines() do files[rel] = fs.read(dir .. "/" .. rel) end
  p:close()
  return files
end

local function names(files)
  local list = {}
  for rel in pairs(files) do list[#list + 1] = rel end
  table.sort(list)
  return table.concat(list, " | ")
end

-- The folder holds exactly the files of before, renamed by renames (old
-- relative path -> new relative path), each with its own contents.
local function check_renamed(dir, before, renames, what)
  local expected = {}
  for rel, contents in pairs(before) do expected[renames[rel] or rel] = contents end
  local now = snapshot(dir)
  check.eq(names(now), names(expected), what .. ": the names")
  for rel, contents in pairs(expected) do
    if now[rel] ~= contents then check.truthy(false, what .. ": the contents of " .. rel) end
  end
end

local function has(text, piece) return text:find(piece, 1, true) ~= nil end

local function undo_lists()
  return fs.list(os.getenv("HOME") .. "/.var/app/imagebatch/Undo")
end

-- The answers that build a new pattern.
local function pattern_lines(p)
  local lines = {
    "button\tNew pattern…",
    "button\tNext\t" .. p.prefix,
    "button\tNext\t" .. p.start,
    "button\tNext\t" .. p.padding,
    "button\t" .. (p.keep and "Keep" or "Drop"),
  }
  if p.keep then
    lines[#lines + 1] = "button\t" .. p.case
    lines[#lines + 1] = "button\t" .. p.class
  end
  return lines
end

local function lines_of(...)
  local all = {}
  for _, part in ipairs({ ... }) do
    for _, line in ipairs(type(part) == "table" and part or { part }) do all[#all + 1] = line end
  end
  return all
end

local function folder_answer(dir) return { "button\tA folder…", "confirm\t" .. dir } end
local function files_answer(...)
  return { "button\tFiles…", "confirm\t" .. table.concat({ ... }, "\t") }
end

local kOriginals = {
  "beach.jpg", "harbour.jpg", "market.png", "more/bridge.tiff", "more/garden.png", "night-sky.JPG", "notes.txt",
  "old town.tiff",
}

-- ---- the preview, then cancel: nothing changes ----
do
  local dir = samples("preview")
  local before = snapshot(dir)
  local r = run_task("rename", lines_of(folder_answer(dir),
    pattern_lines({ prefix = "trip-", start = 1, padding = 3, keep = true, case = "Unchanged", class = "Keep every character" }),
    "button\tCancel"))
  for i, rel in ipairs(kOriginals) do
    local folder, name = rel:match("^(.-)([^/]*)$")
    local base, ext = name:match("^(.*)(%.[^.]*)$")
    local line = rel .. " → " .. folder .. string.format("trip-%03d-", i) .. base .. ext
    check.truthy(has(r.stdout, line), "the preview shows " .. line)
  end
  check_renamed(dir, before, {}, "cancel at the preview")
  check.eq(#undo_lists(), 0, "cancel writes no undo list")

  -- A folder of more than twenty files: the preview ends with a count.
  local many = fs.fresh("many")
  for i = 1, 23 do fs.write(string.format("%s/f%02d.txt", many, i), tostring(i)) end
  r = run_task("rename", lines_of(folder_answer(many),
    pattern_lines({ prefix = "n", start = 1, padding = 2, keep = false }), "button\tCancel"))
  check.truthy(has(r.stdout, "f20.txt → n20.txt"), "the twentieth file is shown")
  check.falsy(has(r.stdout, "f21.txt → "), "the twenty-first is not")
  check.truthy(has(r.stdout, "… and 3 more"), "the rest are counted")
  check.eq(#fs.list(many), 23, "still nothing renamed")
end

-- ---- renames by pattern, each undone ----
-- Files chosen one by one; names with characters that URL text escapes.
do
  local cases = {
    { what = "no old name, unpadded counter from 7",
      pattern = { prefix = "pic", start = 7, padding = 0, keep = false },
      expect = { ["100% #1.JPG"] = "pic7.JPG", ["a b.png"] = "pic8.png", ["noext"] = "pic9" } },
    { what = "old name upper case, letters and digits",
      pattern = { prefix = "x-", start = 1, padding = 2, keep = true, case = "UPPER CASE", class = "Letters and digits" },
      expect = { ["100% #1.JPG"] = "x-01-1001.JPG", ["a b.png"] = "x-02-AB.png", ["noext"] = "x-03-NOEXT" } },
    { what = "capitalised, letters only",
      pattern = { prefix = "", start = 0, padding = 1, keep = true, case = "Capitalised", class = "Letters only" },
      -- nothing of "100% #1" is a letter: no dash before the extension
      expect = { ["100% #1.JPG"] = "0.JPG", ["a b.png"] = "1-AB.png", ["noext"] = "2-Noext" } },
    { what = "lower case, every character",
      pattern = { prefix = "%20", start = 1, padding = 1, keep = true, case = "lower case", class = "Keep every character" },
      expect = { ["100% #1.JPG"] = "%201-100% #1.JPG", ["a b.png"] = "%202-a b.png", ["noext"] = "%203-noext" } },
  }
  for _, case in ipairs(cases) do
    local dir = fs.fresh("pattern")
    fs.write(dir .. "/a b.png", "first")
    fs.write(dir .. "/100% #1.JPG", "second")
    fs.write(dir .. "/noext", "third")
    fs.write(dir .. "/not chosen.png", "fourth")
    local before = snapshot(dir)
    -- chosen in another order than the counter's, which follows the paths
    local r = run_task("rename", lines_of(files_answer(dir .. "/noext", dir .. "/a b.png", dir .. "/100% #1.JPG"),
      pattern_lines(case.pattern), "button\tRename"))
    check_renamed(dir, before, case.expect, case.what)
    check.truthy(has(r.stdout, "Renamed 3 of 3 files (0 failed). Undo list: " .. os.getenv("HOME")),
      case.what .. ": the summary, got " .. r.stdout)

    local u = run_task("undo-rename", { "button\tUndo" })
    check.truthy(has(u.stdout, "Restored 3 of 3 files (0 failed)."), case.what .. ": undone, got " .. u.stdout)
    check_renamed(dir, before, {}, case.what .. ": after undo")
  end
  for _, name in ipairs(undo_lists()) do
    check.truthy(name:match("^rename%-%d+%-%d+.*%-undone%.txt$"), "a used list is put aside: " .. name)
  end
  local again = run_task("undo-rename", { "button\tUndo" })
  check.truthy(has(again.stdout, "Nothing to undo"), "no list is used twice, got " .. again.stdout)
end

-- ---- a whole folder, renamed and undone; the newest list goes first ----
do
  local one, two = samples("first"), samples("second")
  local before_one, before_two = snapshot(one), snapshot(two)
  local plain = { prefix = "s", start = 1, padding = 1, keep = false }
  run_task("rename", lines_of(folder_answer(one), pattern_lines(plain), "button\tRename"))
  run_task("rename", lines_of(folder_answer(two), pattern_lines(plain), "button\tRename"))
  local renamed = {}
  for i, rel in ipairs(kOriginals) do
    local folder = rel:match("^(.-)[^/]*$")
    renamed[rel] = folder .. "s" .. i .. rel:match("%.[^.]*$")
  end
  check_renamed(one, before_one, renamed, "the first folder, subfolders included")
  check_renamed(two, before_two, renamed, "the second folder")

  local list = undo_lists()
  local u = run_task("undo-rename", { "button\tUndo" })
  check.truthy(has(u.stdout, two .. "/more/s4.tiff → bridge.tiff"), "undo shows what it will do first")
  check_renamed(two, before_two, {}, "undo takes back the newest rename")
  check_renamed(one, before_one, renamed, "and leaves the one before")
  run_task("undo-rename", { "button\tUndo" })
  check_renamed(one, before_one, {}, "the next undo takes back the one before")

  -- Declining the undo changes nothing.
  run_task("rename", lines_of(folder_answer(one), pattern_lines(plain), "button\tRename"))
  run_task("undo-rename", { "button\tCancel" })
  check_renamed(one, before_one, renamed, "a declined undo renames nothing")
  check.eq(#undo_lists(), #list + 1, "and keeps the list for later")
end

-- ---- clashes leave every file in place ----
do
  local dir = fs.fresh("clash")
  fs.write(dir .. "/a.png", "a")
  fs.write(dir .. "/b.png", "b")
  fs.write(dir .. "/new-1.png", "was new-1")
  fs.write(dir .. "/new-2.png", "not chosen")
  fs.write(dir .. "/new-4.png", "already right")
  local before = snapshot(dir)
  -- a.png -> new-1 (the name of a chosen file renamed away to new-3),
  -- b.png -> new-2 (taken by a file not chosen), new-4.png keeps its name
  local r = check.app.run_task("rename", lines_of(
    files_answer(dir .. "/a.png", dir .. "/b.png", dir .. "/new-1.png", dir .. "/new-4.png"),
    pattern_lines({ prefix = "new-", start = 1, padding = 0, keep = false }), "button\tRename"))
  check.eq(r.status, 1, "clashes: some files failed")
  check_renamed(dir, before, { ["a.png"] = "new-1.png", ["new-1.png"] = "new-3.png" },
    "clashes: a name given up in the run is taken")
  check.truthy(has(r.stdout, "b.png → new-2.png  (name taken"), "the preview marks a taken name")
  check.truthy(has(r.stdout, "new-4.png → new-4.png  (unchanged)"), "and a name that stays")
  check.truthy(has(r.stdout, "Renamed 2 of 4 files (1 failed)."), "the summary counts the clashes, got " .. r.stdout)

  -- Undo over a name taken in the meantime keeps those entries for later.
  fs.write(dir .. "/a.png", "came back")
  local u = check.app.run_task("undo-rename", { "button\tUndo" })
  check.eq(u.status, 2, "undo: nothing could be done")
  check.truthy(has(u.stdout, "Restored 0 of 2 files (2 failed)."), "undo never renames over a taken name, got " .. u.stdout)
  check.eq(fs.read(dir .. "/a.png"), "came back", "the newcomer is untouched")
  check.eq(fs.read(dir .. "/new-1.png"), "a", "the renamed file stays")
  os.remove(dir .. "/a.png")
  run_task("undo-rename", { "button\tUndo" })
  check_renamed(dir, before, {}, "the kept entries are undone later")

  -- A chain: b.png takes the name a1.png had just given up; undo must
  -- free it again before a1.png can come back.
  local chain = fs.fresh("chain")
  fs.write(chain .. "/a1.png", "a1")
  fs.write(chain .. "/b.png", "b")
  before = snapshot(chain)
  r = run_task("rename", lines_of(files_answer(chain .. "/a1.png", chain .. "/b.png"),
    pattern_lines({ prefix = "a", start = 0, padding = 0, keep = false }), "button\tRename"))
  check_renamed(chain, before, { ["a1.png"] = "a0.png", ["b.png"] = "a1.png" }, "a name freed earlier in the run")
  check.truthy(has(r.stdout, "Renamed 2 of 2 files (0 failed)."), "both renamed, got " .. r.stdout)
  run_task("undo-rename", { "button\tUndo" })
  check_renamed(chain, before, {}, "the chain undone")

  -- A damaged newest list is refused whole.
  fs.write(chain .. "/c.png", "c")
  local damaged = os.getenv("HOME") .. "/.var/app/imagebatch/Undo/rename-29991231-235959.txt"
  fs.write(damaged, chain .. "/c.png\tz.png\nnot a rename\n")
  local u = check.app.run_task("undo-rename", { "button\tUndo" })
  check.eq(u.status, 2, "a damaged list: nothing could be done")
  check.truthy(has(u.stderr, "cannot be used: line 2 is not a rename"), "a damaged list is named, got " .. u.stderr)
  check.eq(fs.read(chain .. "/c.png"), "c", "and nothing of it is undone")
  os.remove(damaged)
end

-- ---- patterns of tokens: the date taken (else the modification date), the
-- camera, the counter in the order of the dates, the extension's case ----
do
  local dir = fs.fresh("tokens")
  local base = os.getenv("IMAGEBATCH_SOURCE") .. "/samples/beach.jpg"
  local function photo(name, date, model)
    local path = dir .. "/" .. name
    assert(fs.sh("exiftool -q -all= -o " .. q(path) .. " " .. q(base)))
    if date then assert(fs.sh("exiftool -q -overwrite_original " .. q("-DateTimeOriginal=" .. date) .. " "
      .. q("-Model=" .. model) .. " " .. q(path))) end
    assert(fs.sh("touch -d '2001-02-03 04:05:06' " .. q(path)))
  end
  photo("late.JPG", "2022:12:31 23:59:58", "Cam/One")
  photo("early.JPG", "2020:01:02 03:04:05", "Two")
  photo("plain.JPG", nil)
  local r = run_task("rename", lines_of(folder_answer(dir), "button\tPattern of tokens…",
    "button\tNext\t{n:2}-{date:%Y%m%d-%H%M%S}-{camera}.{ext}", "button\tNext\t1", "button\tBy date taken",
    "button\textension in lower case", "button\tRename"))
  check.truthy(has(r.stdout, "Renamed 3 of 3 files (0 failed)."), "tokens: renamed, got " .. r.stdout)
  check.eq(table.concat(fs.list(dir), " "), "01-20010203-040506-.jpg 02-20200102-030405-Two.jpg 03-20221231-235958-Cam-One.jpg",
    "tokens: the dates, the camera, the counter by date taken, the lower-case extension")
  -- Bad patterns are refused before anything is asked further.
  r = check.app.run_task("rename", lines_of(folder_answer(dir), "button\tPattern of tokens…",
    "button\tNext\t{n:x}.{ext}", "button\tOK", "cancel"))
  check.truthy(has(r.log[#r.log - 1] or "", "message={n:W} takes the counter's digits"), "tokens: a bad counter is told")
end

-- ---- a pattern saved as an action, then loaded in another run ----
do
  local dir = samples("action")
  local before = snapshot(dir)
  local actions = fs.fresh("actions")
  local pattern = { prefix = "Tidy ", start = 5, padding = 2, keep = true, case = "lower case", class = "Letters only" }
  local r = run_task("rename", lines_of(folder_answer(dir), pattern_lines(pattern),
    "button\tSave as action…", "confirm\t" .. actions .. "/tidy.c-action", "button\tCancel"))
  check.eq(fs.read(actions .. "/tidy.c-action"),
    "prefix=Tidy \nstart=5\npadding=2\nkeep=yes\ncase=lower\nclass=letters\n", "the saved action")
  check_renamed(dir, before, {}, "saving an action renames nothing")
  local shown = {}
  for line in r.stdout:gmatch("[^\n]*→[^\n]*") do shown[#shown + 1] = line end

  r = run_task("rename", lines_of(folder_answer(dir), "button\tLoad action…", "confirm\t" .. actions .. "/tidy.c-action",
    "button\tRename"))
  local again = {}
  for line in r.stdout:gmatch("[^\n]*→[^\n]*") do again[#again + 1] = line end
  check.eq(table.concat(again, "\n"), table.concat(shown, "\n"), "the loaded action gives the same names")
  check.truthy(has(r.stdout, "Tidy 12-oldtown.tiff"), "the names are those of the pattern, got " .. r.stdout)
  local contents = {}
  for _, c in pairs(snapshot(dir)) do contents[#contents + 1] = c end
  check.eq(#contents, 8, "every file is still there")

  -- A file that is not a pattern, and a cancelled load, say so and ask again.
  fs.write(actions .. "/odd.c-action", "prefix=a\ncolour=red\n")
  fs.write(actions .. "/latin1.c-action", "prefix=caf\xe9\n")
  r = run_task("rename", lines_of(files_answer(dir .. "/notes.txt"), "button\tLoad action…",
    "confirm\t" .. actions .. "/odd.c-action", "button\tLoad action…", "confirm\t" .. actions .. "/latin1.c-action",
    "button\tLoad action…", "cancel"))
  check.truthy(has(r.stderr, "\"odd\" is not a rename pattern: line 2 (colour=red)"), "a bad action is named, got " .. r.stderr)
  check.truthy(has(r.stderr, "not UTF-8 text"), "an action that is not UTF-8 is told")
  check.truthy(has(r.stdout, "No action file was loaded."), "a cancelled load is told")
  local asked = 0
  for _, line in ipairs(r.log) do
    if line:find("message=How should the files be named?", 1, true) then asked = asked + 1 end
  end
  check.eq(asked, 4, "the question comes back after each")
end

-- ---- a long run from the command line: Ctrl-C stops at a file's end ----
-- What was renamed is what the summary counts and the journal holds, in
-- the plan's order, and undo takes it all back.
do
  local w = fs.fresh("interrupted")
  local dir, home, out = w .. "/files", w .. "/home", w .. "/out"
  fs.mkdir(dir)
  local n = 20000
  assert(fs.sh("cd " .. q(dir) .. " && seq -f 'f%05g.jpg' 1 " .. n .. " | xargs touch"))
  local host = os.getenv("IMAGEBATCH_APP") .. "/Contents/bin/imagebatch"
  -- The signal comes once the first file has its new name.
  local cmd = string.format("HOME=%s IMAGEBATCH_PANELS=none %s --task rename --source %s --pattern 'img-{n:5}.{ext}' --yes "
    .. "</dev/null >%s 2>&1 & pid=$!; while [ ! -e %s ] && kill -0 $pid 2>/dev/null; do sleep 0.005; done; "
    .. "kill -INT $pid; wait $pid; echo $? >%s.status", q(home), q(host), q(dir), q(out), q(dir .. "/img-00001.jpg"),
    q(out))
  assert(fs.sh(cmd))
  local text = fs.read(out)
  local status = tonumber(fs.read(out .. ".status"))
  local renamed, left = text:match("Renamed (%d+) of " .. n .. " files %(0 failed%)%. Stopped before the other (%d+)%.")
  renamed, left = tonumber(renamed), tonumber(left)
  if check.truthy(renamed, "interrupted: the summary says where it stopped; got " .. text:sub(-300)) then
    check.eq(renamed + left, n, "interrupted: done and left make the whole plan")
    check.eq(status, 1, "interrupted: not every file was done")
    check.truthy(text:find(string.format("Stopped before %s/f%05d.jpg.", dir, renamed + 1), 1, true),
      "interrupted: the next file is named")
    local names = fs.list(dir)
    local first_new = string.format("img-%05d.jpg", renamed)
    local last_old = renamed < n and string.format("f%05d.jpg", renamed + 1)
    local ok = #names == n
    for _, name in ipairs(names) do
      if name:sub(1, 1) == "f" then ok = ok and name >= last_old else ok = ok and name <= first_new end
    end
    check.truthy(ok, "interrupted: the first files of the plan renamed, the others not")
    local list = fs.list(home .. "/.var/app/imagebatch/Undo")
    local journal = fs.read(home .. "/.var/app/imagebatch/Undo/" .. list[1])
    local _, lines = journal:gsub("\n", "")
    check.eq(lines, renamed, "interrupted: a journal line for each rename made")
  end
  local u = check.app.run({ "--task", "undo", "--yes" }, {}, { home = home })
  check.eq(u.status, 0, "interrupted: undone")
  local names = fs.list(dir)
  check.truthy(#names == n and names[1] == "f00001.jpg" and names[n] == string.format("f%05d.jpg", n),
    "interrupted: every file has its old name back")
end

-- ---- a failure in the middle hands the rest to one rename at a time ----
-- A folder that refuses every change (immutable, which binds root too):
-- its files fail with the system's reason, the files after it are still
-- renamed, and undo takes back what was done.
do
  local w = fs.fresh("frozen")
  local dir, home = w .. "/files", w .. "/home"
  for _, rel in ipairs({ "a/p1.jpg", "a/p2.jpg", "b/p3.jpg", "b/p4.jpg", "c/p5.jpg", "c/p6.jpg" }) do
    fs.mkdir(dir .. "/" .. rel:match("^(.*)/"))
    fs.write(dir .. "/" .. rel, rel)
  end
  local before = snapshot(dir)
  if not fs.sh("chattr +i " .. q(dir .. "/b") .. " 2>/dev/null") then
    print("skipped: chattr +i is not possible here")
  else
    local r = check.app.run({ "--task", "rename", "--source", dir, "--pattern", "n{n:1}.{ext}", "--yes" }, {},
      { home = home })
    fs.sh("chattr -i " .. q(dir .. "/b"))
    check.eq(r.status, 1, "frozen: some files failed")
    check.truthy(has(r.stdout, "Renamed 4 of 6 files (2 failed)."), "frozen: the summary, got " .. r.stdout)
    check.truthy(has(r.stdout, "Failed: " .. dir .. "/b/p3.jpg → n3.jpg (Operation not permitted)"),
      "frozen: the system's reason")
    check_renamed(dir, before, { ["a/p1.jpg"] = "a/n1.jpg", ["a/p2.jpg"] = "a/n2.jpg", ["c/p5.jpg"] = "c/n5.jpg",
      ["c/p6.jpg"] = "c/n6.jpg" }, "frozen: the files before and after renamed")
    local u = check.app.run({ "--task", "undo", "--yes" }, {}, { home = home })
    check.truthy(has(u.stdout, "Restored 4 of 4 files (0 failed)."), "frozen: undone, got " .. u.stdout)
    check_renamed(dir, before, {}, "frozen: after undo")
  end
end

-- ---- a folder rename leaves alone what the listing hides, at every level ----
-- A name a hidden file holds is not given to another file either.
do
  local w = fs.fresh("hidden-below")
  local dir, home = w .. "/files", w .. "/home"
  for _, rel in ipairs({ "a.jpg", "sub/b.jpg", "sub/secret.jpg", "sub/.dot.jpg", "sub/deeper/c.jpg" }) do
    fs.mkdir(dir .. "/" .. (rel:match("^(.*)/") or ""))
    fs.write(dir .. "/" .. rel, rel)
  end
  fs.write(dir .. "/sub/.hidden", "secret.jpg\n")
  local before = snapshot(dir)
  local function rename(pattern, ...)
    return check.app.run({ "--task", "rename", "--source", dir, "--pattern", pattern, ... }, {}, { home = home })
  end
  local r = rename("secret.{ext}", "--dry-run")
  check.truthy(has(r.stdout, "sub/b.jpg → sub/secret.jpg  (name taken: left as it is)"),
    "hidden below: the hidden file's name is taken, got " .. r.stdout)
  check.falsy(has(r.stdout, "sub/secret.jpg →"), "hidden below: the hidden file is not in the plan")
  r = rename("n{n:1}.{ext}", "--yes")
  check.eq(r.status, 0, "hidden below: every listed file renamed")
  check_renamed(dir, before, { ["a.jpg"] = "n1.jpg", ["sub/b.jpg"] = "sub/n2.jpg", ["sub/deeper/c.jpg"] = "sub/deeper/n3.jpg" },
    "hidden below: the hidden files as they were")
end

-- ---- a folder's plan, made by the listing's batch, is the plan of its files ----
-- The same folder given as its files goes through the script's own plan:
-- chains, names held by a folder and what they make stay, no extension.
do
  local w = fs.fresh("batch-plan")
  local dir, home = w .. "/files", w .. "/home"
  local rels = { "aaa.jpg", "image-001.jpg", "image-002.jpg", "noext", "sub/image-001.jpg" }
  for _, rel in ipairs(rels) do
    fs.mkdir(dir .. "/" .. (rel:match("^(.*)/") or ""))
    fs.write(dir .. "/" .. rel, rel)
  end
  local function plan_of(sources)
    local args = { "--task", "rename", "--pattern", "image-{n:3}.{ext}", "--dry-run" }
    for _, source in ipairs(sources) do
      args[#args + 1] = "--source"
      args[#args + 1] = source
    end
    return check.app.run(args, {}, { home = home }).stdout
  end
  local files = {}
  for _, rel in ipairs(rels) do files[#files + 1] = dir .. "/" .. rel end
  fs.mkdir(dir .. "/image-003.jpg")
  local held = plan_of({ dir })
  check.truthy(has(held, "aaa.jpg → image-001.jpg  (name taken: left as it is)"), "batch plan: a held name makes others stay, got " .. held)
  check.eq(held, plan_of(files), "batch plan: names held, the same plan")
  fs.sh("rmdir " .. q(dir .. "/image-003.jpg"))
  local chained = plan_of({ dir })
  check.truthy(has(chained, "noext → image-004\n"), "batch plan: no extension, no dot, got " .. chained)
  check.eq(chained, plan_of(files), "batch plan: a chain, the same plan")
  local before = snapshot(dir)
  local r = check.app.run({ "--task", "rename", "--source", dir, "--pattern", "image-{n:3}.{ext}", "--yes" }, {}, { home = home })
  check.eq(r.status, 0, "batch plan: the chain renamed")
  check_renamed(dir, before, { ["aaa.jpg"] = "image-001.jpg", ["image-001.jpg"] = "image-002.jpg",
    ["image-002.jpg"] = "image-003.jpg", ["noext"] = "image-004", ["sub/image-001.jpg"] = "sub/image-005.jpg" },
    "batch plan: the chain")
end

check.done()
