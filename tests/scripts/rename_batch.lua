-- IBRenameBatch as the rename task uses it: the listing it plans from, and
-- planned steps carried out in order, each checked and journaled first,
-- stopping at a row's end or at once on a failure.
local check = require("check")
local fs = check.fs
local q = fs.q

local function id_of(path)
  local s = IBFileIdentity.identityOfPath_(path)
  return s and string.format("%d:%d", s[2], s[3])
end

local function lines_of(path)
  local lines = {}
  local f = io.open(path, "rb")
  if not f then return lines end
  for line in f:lines() do lines[#lines + 1] = line end
  f:close()
  return lines
end

-- ---- the listing: runs of one folder in the order of the Paths ----
do
  local dir = fs.fresh("listing")
  for _, name in ipairs({ "b.jpg", "a.jpg", ".hidden.jpg", "z.jpg", "sub/c.jpg", ".secret/d.jpg", "sub/listed.jpg" }) do
    fs.mkdir((dir .. "/" .. name):match("^(.*)/"))
    fs.write(dir .. "/" .. name, name)
  end
  fs.write(dir .. "/sub/.hidden", "listed.jpg\n")
  assert(fs.sh("ln -s nowhere " .. q(dir .. "/link.jpg")))
  local found = IBRenameBatch.filesBelow_(dir)
  local rows, others = found[1], found[2]
  local expected = {
    dir, 3, "a.jpg", dir .. "/a.jpg", id_of(dir .. "/a.jpg"), "b.jpg", dir .. "/b.jpg", id_of(dir .. "/b.jpg"),
    "link.jpg", dir .. "/link.jpg", id_of(dir .. "/link.jpg"),
    dir .. "/sub", 1, "c.jpg", dir .. "/sub/c.jpg", id_of(dir .. "/sub/c.jpg"),
    dir, 1, "z.jpg", dir .. "/z.jpg", id_of(dir .. "/z.jpg"),
  }
  check.eq(table.concat(rows, "|"), table.concat(expected, "|"),
    "listing: files by Path in runs of a folder, a link listed as it is, hidden items (dot-names and .hidden's) left out")
  local held = {}
  for k = 1, #others - 1, 2 do held[#held + 1] = others[k]:sub(#dir + 1) .. "/" .. others[k + 1] end
  table.sort(held)
  check.eq(table.concat(held, " "), "/.hidden.jpg /.secret /sub /sub/.hidden /sub/listed.jpg", "listing: the other names of each folder")
  local none = IBRenameBatch.filesBelow_(dir .. "/missing")
  check.eq(#none[1] + #none[2], 0, "listing: a folder that is not there lists nothing")
end

-- ---- steps in order, one row at a time, each journaled before it is made ----
do
  local dir = fs.fresh("steps")
  local journal = dir .. "/journal.txt"
  fs.write(dir .. "/one.txt", "1")
  fs.write(dir .. "/two.txt", "2")
  fs.write(dir .. "/tab\tname.txt", "3")
  local batch = IBRenameBatch.new()
  batch:setJournal_(journal)
  batch:addSteps_({
    dir, "one.txt", "uno.txt", id_of(dir .. "/one.txt"), 1,
    -- a chain: the check first, then the name one.txt gave up
    dir, "two.txt", "", id_of(dir .. "/two.txt"), 2,
    dir, "two.txt", "one.txt", "", 2,
    dir, "tab\tname.txt", "back\\slash.txt", id_of(dir .. "/tab\tname.txt"), 3,
  })
  check.eq(batch:count(), 4, "steps: all added")
  -- No time at all: each call still finishes the row it starts.
  check.eq(batch:performFor_(0), 1, "steps: the first row")
  check.eq(fs.read(dir .. "/uno.txt"), "1", "steps: renamed")
  check.eq(batch:performFor_(0), 3, "steps: the second row, both of its steps")
  check.eq(fs.read(dir .. "/one.txt"), "2", "steps: the name given up is taken")
  check.eq(batch:performFor_(10), 4, "steps: the rest")
  check.eq(batch:failure(), nil, "steps: no failure")
  check.eq(batch:journaled(), 3, "steps: a line per rename, none for a check")
  batch:close()
  check.eq(table.concat(lines_of(journal), "\n"), table.concat({
    dir .. "/uno.txt\tone.txt", dir .. "/one.txt\ttwo.txt", dir .. "/back\\\\slash.txt\ttab\\tname.txt" }, "\n"),
    "steps: the undo lines, tabs and backslashes escaped")
  check.eq(fs.read(dir .. "/back\\slash.txt"), "3", "steps: odd names renamed")
end

-- ---- a failure stops at once, before anything of the failing step ----
do
  local dir = fs.fresh("failures")
  local journal = dir .. "/journal.txt"
  fs.write(dir .. "/a.txt", "a")
  fs.write(dir .. "/b.txt", "b")
  fs.write(dir .. "/taken.txt", "taken")
  local cases = {
    { what = "another file under the planned name", steps = { dir, "a.txt", "x.txt", "0:0", 1 },
      failure = "it is no longer the file the plan was made for", lines = 0 },
    -- The line is written first: undo passes over a change announced but
    -- never made.
    { what = "a name taken meanwhile", steps = { dir, "a.txt", "taken.txt", id_of(dir .. "/a.txt"), 1 },
      failure = "File exists", lines = 1 },
    { what = "a folder that is gone", steps = { dir .. "/gone", "a.txt", "x.txt", "", 1 },
      failure = "No such file or directory", lines = 0 },
  }
  for _, case in ipairs(cases) do
    os.remove(journal)
    local batch = IBRenameBatch.new()
    batch:setJournal_(journal)
    local steps = case.steps
    for _, v in ipairs({ dir, "b.txt", "y.txt", id_of(dir .. "/b.txt"), 2 }) do steps[#steps + 1] = v end
    batch:addSteps_(steps)
    check.eq(batch:performFor_(10), 0, case.what .. ": no step done")
    check.eq(batch:failure(), case.failure, case.what .. ": the reason")
    check.eq(#lines_of(journal), case.lines, case.what .. ": the journal")
    check.eq(batch:journaled(), case.lines, case.what .. ": lines counted")
    check.eq(fs.read(dir .. "/a.txt") .. fs.read(dir .. "/b.txt") .. fs.read(dir .. "/taken.txt"), "abtaken",
      case.what .. ": nothing renamed or written over, the next row not begun")
    batch:close()
  end
  check.raises("folder, from, to, identity and item", "steps come in fives",
    function() IBRenameBatch.new():addSteps_({ dir, "a.txt", "b.txt", "" }) end)
end

-- ---- a listing planned by the batch: its steps' lines go ahead of them,
-- and those of steps not reached are taken back when a call ends ----
do
  local dir = fs.fresh("planned")
  local journal = dir .. "/journal.txt"
  fs.mkdir(dir .. "/in")
  for _, name in ipairs({ "a.txt", "b.txt", "c.txt", "d.txt" }) do fs.write(dir .. "/in/" .. name, name) end
  local batch = IBRenameBatch.new()
  batch:listBelow_(dir .. "/in")
  local plan = batch:planPattern_start_extCase_("n{n}.{ext}", 1, "upper")
  check.eq(table.concat(plan[1], " ") .. " " .. table.concat(plan[2], " "), "n1.TXT n2.TXT n3.TXT n4.TXT ready ready ready ready",
    "planned: names and statuses")
  check.eq(plan[4], false, "planned: no chain")
  check.eq(batch:planPattern_start_extCase_("{date:%Y}", 1, "keep"), nil, "planned: dates are not the batch's")
  batch:setJournal_(journal)
  check.eq(batch:addPlannedSteps(), 4, "planned: a step per ready row")
  check.eq(batch:performFor_(0), 1, "planned: a call without time does one row")
  check.eq(#lines_of(journal), 1, "planned: only the line of the step made is left")
  fs.write(dir .. "/in/n3.TXT", "in the way")
  check.eq(batch:performFor_(10), 2, "planned: stops at the name taken meanwhile")
  check.eq(batch:failure(), "File exists", "planned: the reason")
  check.eq(table.concat(lines_of(journal), "\n"), table.concat({ dir .. "/in/n1.TXT\ta.txt", dir .. "/in/n2.TXT\tb.txt",
    dir .. "/in/n3.TXT\tc.txt" }, "\n"), "planned: the lines of the steps made and of the one that failed")
  check.eq(batch:journaled(), 3, "planned: lines counted")
  batch:close()
end

check.done()
