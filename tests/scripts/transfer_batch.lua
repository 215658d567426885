-- A plan's copies on worker threads: each source checked to be the item the
-- plan saw, nothing written over, the results in the plan's order, and a
-- cancel that leaves exactly the reported copies behind.
local check = require("check")
local fs = check.fs
local q = fs.q

local function id_of(path)
  local s = assert(IBFileIdentity.identityOfPath_(path), path)
  return string.format("%d:%d", s[2], s[3])
end

-- Every result the batch hands over, in order.
local function drain(batch, into)
  into = into or {}
  while true do
    local some = batch:results()
    if not some then return into end
    check.truthy(#some > 0, "a handful holds at least one result")
    for _, r in ipairs(some) do into[#into + 1] = r end
  end
end

local function left_in(folder)
  local p = io.popen("ls -A " .. q(folder) .. " 2>/dev/null")
  local names = {}
  for name in p:lines() do names[#names + 1] = name end
  p:close()
  return names
end

-- One row of each outcome, in one batch.
do
  local w = fs.fresh("outcomes")
  local src, dest = w .. "/src", w .. "/dest"
  fs.mkdir(src)
  fs.mkdir(dest .. "/2020/2020-01-01")
  for _, name in ipairs({ "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg" }) do fs.write(src .. "/" .. name, "bytes of " .. name) end
  assert(fs.sh("touch -d '2001-02-03 04:05:06' " .. q(src .. "/a.jpg")))
  local ids = {}
  for _, name in ipairs({ "a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg" }) do ids[name] = id_of(src .. "/" .. name) end
  -- After the plan: b replaced by another file, c by a link, d gone; a
  -- file already at e's target; a file where f's day folder goes.
  assert(fs.sh("cd " .. q(src) .. " && echo other > b.new && mv b.new b.jpg && rm c.jpg && ln -s a.jpg c.jpg && rm d.jpg"))
  fs.write(dest .. "/2020/2020-01-01/e.jpg", "already there")
  fs.write(dest .. "/2022", "a file")
  local day, new_year, new_day = dest .. "/2020/2020-01-01", dest .. "/2021", dest .. "/2021/2021-05-06"
  local rows = {
    { src .. "/a.jpg", new_day .. "/a.jpg", ids["a.jpg"], new_year, new_day },
    { src .. "/b.jpg", day .. "/b.jpg", ids["b.jpg"] },
    { src .. "/c.jpg", day .. "/c.jpg", ids["c.jpg"] },
    { src .. "/d.jpg", day .. "/d.jpg", ids["d.jpg"] },
    { src .. "/e.jpg", day .. "/e.jpg", ids["e.jpg"] },
    { src .. "/f.jpg", dest .. "/2022/2022-01-01/f.jpg", ids["f.jpg"], dest .. "/2022", dest .. "/2022/2022-01-01" },
  }
  local batch = IBTransferBatch.new()
  batch:copyRows_(rows)
  local r = drain(batch)
  check.eq(#r, 6, "one result per row")
  check.eq(r[1], true, "a copied into folders made for it")
  check.eq(fs.read(new_day .. "/a.jpg"), "bytes of a.jpg", "a's bytes")
  check.eq(IBFileIdentity.identityOfPath_(new_day .. "/a.jpg")[5], IBFileIdentity.identityOfPath_(src .. "/a.jpg")[5],
    "a's modification date travels")
  for k, name in ipairs({ "b", "c", "d" }) do
    check.eq(r[k + 1], false, name .. ": not the planned item")
    check.falsy(fs.exists(day .. "/" .. name .. ".jpg"), name .. ": nothing copied")
  end
  check.eq(type(r[5]), "table", "e: a failure")
  check.eq(r[5][1], "File exists", "e: the system's reason")
  check.eq(fs.read(day .. "/e.jpg"), "already there", "e: the file there is untouched")
  check.eq(r[6][1], "Not a directory", "f: the folder cannot be made")
  check.eq(r[6][2], dest .. "/2022", "f: which folder")
  check.eq(table.concat(left_in(day), " "), "e.jpg", "no temporaries, nothing else in the day folder")
  check.eq(batch:results(), nil, "nothing more")
end

-- A cancel: the rows not started are never copied, and every copy made was
-- reported.
do
  local w = fs.fresh("cancel")
  local src, dest = w .. "/src", w .. "/dest"
  fs.mkdir(src)
  fs.mkdir(dest)
  local rows = {}
  for k = 1, 2000 do
    local name = string.format("p%04d.jpg", k)
    fs.write(src .. "/" .. name, name)
    rows[k] = { src .. "/" .. name, dest .. "/" .. name, id_of(src .. "/" .. name) }
  end
  local batch = IBTransferBatch.new()
  batch:copyRows_(rows)
  local r = batch:results()
  batch:cancel()
  r = drain(batch, r)
  check.truthy(#r < #rows, "a cancel stops the batch early (" .. #r .. " of " .. #rows .. ")")
  local copied = 0
  for k, result in ipairs(r) do
    check.eq(result, true, "row " .. k)
    copied = copied + 1
  end
  check.eq(#left_in(dest), copied, "exactly the reported copies are there")
  check.falsy(fs.exists(rows[#r + 1][2]), "the next row was not copied")
end

-- Rows the batch cannot read are refused before anything starts.
for _, case in ipairs({
  { what = "no identity", rows = { { "/a", "/b/c" } } },
  { what = "a target without a folder", rows = { { "/a", "c", "1:2" } } },
  { what = "a bad identity", rows = { { "/a", "/b/c", "x:2" } } },
}) do
  local ok = pcall(function() IBTransferBatch.new():copyRows_(case.rows) end)
  check.falsy(ok, case.what .. ": refused")
end

-- One copy at a time: never written over, nothing left beside a failure.
do
  local w = fs.fresh("one")
  fs.write(w .. "/a", "a")
  fs.write(w .. "/b", "b")
  check.eq(IBFileTransfer.copyPath_to_(w .. "/a", w .. "/b"), "File exists", "a taken name")
  check.eq(fs.read(w .. "/b"), "b", "the file there stays")
  check.eq(IBFileTransfer.copyPath_to_(w .. "/a", w .. "/none/c"), "No such file or directory", "a missing folder")
  check.eq(IBFileTransfer.copyPath_to_(w .. "/a", w .. "/c"), nil, "a copy")
  check.eq(fs.read(w .. "/c"), "a", "its bytes")
  check.eq(table.concat(left_in(w), " "), "a b c", "no temporaries")
end

check.done()
