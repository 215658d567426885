-- Copies beside the source, to a full Path and into the staging folder, with
-- the one result word they share.
local check = require("check")
local fs = check.fs
local q = fs.q
local TB = cToolBox

local function names(dir) return table.concat(fs.list(dir), " ") end

-- Beside the source under a new name.
do
  local w = fs.fresh("store")
  fs.write(w .. "/a.jpg", "A")
  check.eq(TB.hStoreFiles__(w .. "/a.jpg", "b.jpg"), "successfull", "a free name")
  check.eq(fs.read(w .. "/b.jpg"), "A", "gets a copy")

  fs.write(w .. "/b.jpg", "B")
  check.eq(TB.hStoreFiles__(w .. "/a.jpg", "b.jpg"), "Failed", "a taken name")
  check.eq(fs.read(w .. "/b.jpg"), "B", "is left unchanged")
  check.eq(fs.read(w .. "/b.jpg-temp"), "A", "and the copy waits beside it as NAME-temp")

  check.eq(TB.hStoreFiles__(w .. "/a.jpg", "a.jpg"), "Failed", "the source's own name")
  check.eq(fs.read(w .. "/a.jpg"), "A", "leaves the source as it was")
  check.eq(fs.read(w .. "/a.jpg-temp"), "A", "with its -temp copy beside it")

  fs.write(w .. "/b.jpg-temp", "older")
  check.eq(TB.hStoreFiles__(w .. "/a.jpg", "b.jpg"), "Failed", "a taken name and a taken -temp name")
  check.eq(fs.read(w .. "/b.jpg-temp"), "older", "the older -temp item stays")

  local before = names(w)
  check.eq(TB.hStoreFiles__(w .. "/missing.jpg", "c.jpg"), "Failed", "a missing source")
  check.eq(names(w), before, "creates nothing")

  -- The name is a name in the source's folder, never a way out of it.
  local top = fs.fresh("escape")
  local inner = top .. "/in"
  fs.mkdir(inner .. "/sub")
  fs.mkdir(top .. "/outside")
  fs.write(inner .. "/a.jpg", "A")
  local function everything() return fs.sh("cd " .. q(top) .. " && find . | sort > ../escape.list") and fs.read(top .. "/../escape.list") end
  local before_all = everything()
  for _, n in ipairs({ "../outside/escaped", "sub/x.jpg", "/abs.jpg", "x.jpg/", ".", "..", "../in" }) do
    check.eq(TB.hStoreFiles__(inner .. "/a.jpg", n), "Failed", "a name that leaves the folder: " .. n)
  end
  check.eq(everything(), before_all, "names that leave the folder write nothing anywhere")
  check.eq(TB.hStoreFiles__(inner .. "/a.jpg", "fine.jpg"), "successfull", "a plain name right after")

  check.raises("NSInvalidArgumentException", "an absent name", TB.hStoreFiles__, w .. "/a.jpg", nil)
  check.raises("unrecognized selector", "a number for the source", TB.hStoreFiles__, 7, "x")
end

-- To a full destination Path.
do
  local w = fs.fresh("store2")
  fs.write(w .. "/s", "S")
  fs.write(w .. "/d", "D")
  check.eq(TB.hStoreFiles2__(w .. "/s", w .. "/d"), "Failed", "onto an existing destination")
  check.eq(fs.read(w .. "/d"), "D", "which is unchanged")
  check.eq(TB.hStoreFiles2__(w .. "/s", w .. "/no/such/d"), "Failed", "into a folder that does not exist")
  check.falsy(fs.exists(w .. "/no"), "which is not created")
  check.eq(TB.hStoreFiles2__(w .. "/s", w .. "/new"), "successfull", "a successful copy right after a failed one")

  fs.mkdir(w .. "/tree/sub/deeper")
  fs.write(w .. "/tree/one", "1")
  fs.write(w .. "/tree/sub/deeper/two", "2")
  assert(fs.sh("ln -s one " .. q(w .. "/tree/link")))
  check.eq(TB.hStoreFiles2__(w .. "/tree", w .. "/copy"), "successfull", "a folder")
  check.truthy(fs.sh("diff -r --no-dereference " .. q(w .. "/tree") .. " " .. q(w .. "/copy")), "with all its contents")
  check.eq(TB.hStoreFiles2__(w .. "/tree", w .. "/tree/sub/inside"), "Failed", "a folder into itself")
  check.falsy(fs.exists(w .. "/tree/sub/inside"), "leaves nothing there")
  check.eq(names(w), "copy d new s tree", "no temporary items are left")
end

-- Into the staging folder, which only scripts create.
do
  local w = fs.fresh("temp")
  fs.write(w .. "/pic.png", "P")
  local temp = TB.hGetTempDir()
  local home = TB.hGetHomeDir()
  check.eq(temp, home .. "/Temp", "the staging folder is Temp in the home directory")
  check.eq(home, os.getenv("HOME") .. "/.var/app/imagebatch", "the home directory is the application's container")
  check.falsy(fs.exists(temp), "and is not made by asking for it")
  check.eq(TB.hStoreTempFile__(w .. "/pic.png", "staged.png"), "Failed", "before the staging folder exists")
  check.falsy(fs.exists(temp), "the copy does not create it")
  check.eq(cNSFileHandling.new():hCreateDirectory_(temp), "OK", "the script creates it")
  check.eq(TB.hGetTempDir(), temp, "its Path is the same afterwards")
  check.eq(TB.hStoreTempFile__(w .. "/pic.png", "staged.png"), "successfull", "then the copy succeeds")
  check.eq(fs.read(temp .. "/staged.png"), "P", "under the name given")
  check.eq(TB.hStoreTempFile__(w .. "/pic.png", "staged.png"), "Failed", "and never writes over a staged file")
  -- A name that leaves the staging folder is no name in it.
  for _, name in ipairs({ "../escaped.png", "..", ".", "a/b.png" }) do
    check.eq(TB.hStoreTempFile__(w .. "/pic.png", name), "Failed", "staging under " .. name)
  end
  check.falsy(fs.exists(home .. "/escaped.png"), "nothing lands beside the staging folder")
end

check.done()
