-- Moves, copies, links, trash, delete, rename and create directory as a
-- script sees them, with the cases where the destination must survive.
local check = require("check")
local fs = check.fs
local q = fs.q
local fh = cNSFileHandling.new()

local function tree(dir)
  fs.mkdir(dir .. "/sub")
  fs.write(dir .. "/one.txt", "one")
  fs.write(dir .. "/sub/two.txt", "two")
  assert(fs.sh("ln -s one.txt " .. q(dir .. "/link")))
end

local function same_tree(a, b) return fs.sh("diff -r --no-dereference " .. q(a) .. " " .. q(b) .. " >/dev/null") end

-- Both transfers make room for their destination.
for _, case in ipairs({
  { name = "copy", run = function(s, d) return cNSFileHandling.hCopyFileTo__(s, d) end, keeps_source = true },
  { name = "move", run = function(s, d) return fh:hMoveFileTo__(s, d) end, keeps_source = false },
}) do
  local w = fs.fresh(case.name)
  local function src(content)
    local s = w .. "/src-" .. math.random(1e9)
    fs.write(s, content)
    return s
  end
  local function source_state(s, what)
    check.eq(fs.exists(s), case.keeps_source, case.name .. ": source after " .. what)
  end

  local s = src("data")
  check.eq(case.run(s, w .. "/new/deeper/f.txt"), "OK", case.name .. " into folders that do not exist yet")
  check.eq(fs.read(w .. "/new/deeper/f.txt"), "data", case.name .. " puts the data there")
  source_state(s, "into new folders")

  fs.write(w .. "/old.txt", "old")
  s = src("new")
  check.eq(case.run(s, w .. "/old.txt"), "OK", case.name .. " onto an existing file")
  check.eq(fs.read(w .. "/old.txt"), "new", case.name .. " replaces the file")

  tree(w .. "/olddir")
  s = src("file over folder")
  check.eq(case.run(s, w .. "/olddir"), "OK", case.name .. " of a file onto a folder with contents")
  check.eq(fs.read(w .. "/olddir"), "file over folder", case.name .. " replaces the folder")

  tree(w .. "/srcdir")
  fs.sh("cp -a " .. q(w .. "/srcdir") .. " " .. q(w .. "/expected"))
  fs.write(w .. "/target", "a file")
  check.eq(case.run(w .. "/srcdir", w .. "/target"), "OK", case.name .. " of a folder onto a file")
  check.truthy(same_tree(w .. "/expected", w .. "/target"), case.name .. " carries the whole folder, links as links")
  check.truthy(fs.is_link(w .. "/target/link"), case.name .. " keeps a link a link")
  source_state(w .. "/srcdir", "a folder")

  -- Failures leave the old destination exactly as it was.
  tree(w .. "/keep")
  fs.write(w .. "/keep.txt", "keep")
  for _, d in ipairs({ w .. "/keep", w .. "/keep.txt" }) do
    check.eq(case.run(w .. "/missing", d), "Failed", case.name .. " of a missing source onto " .. d)
  end
  check.eq(fs.read(w .. "/keep/one.txt"), "one", case.name .. ": folder kept after a missing source")
  check.eq(fs.read(w .. "/keep.txt"), "keep", case.name .. ": file kept after a missing source")

  check.eq(case.run(w .. "/keep.txt", w .. "/keep.txt"), "Failed", case.name .. " of an item onto itself")
  check.eq(case.run(w .. "/keep.txt", w .. "//./keep.txt"), "Failed", case.name .. " onto itself by another path")
  assert(fs.sh("ln -s keep.txt " .. q(w .. "/alias")))
  check.eq(case.run(w .. "/alias", w .. "/keep.txt"), "Failed", case.name .. " of a link onto its own target")
  check.eq(case.run(w .. "/keep", w .. "/keep"), "Failed", case.name .. " of a folder onto itself")
  check.eq(fs.read(w .. "/keep.txt"), "keep", case.name .. ": the item survives being its own destination")
  check.eq(fs.read(w .. "/keep/sub/two.txt"), "two", case.name .. ": the folder survives too")

  s = src("stays")
  fs.write(w .. "/plain-file", "x")
  check.eq(case.run(s, w .. "/plain-file/below/f"), "Failed", case.name .. " where the folder cannot be made")
  check.eq(fs.read(s), "stays", case.name .. " leaves the source where it was")

  assert(fs.sh("ln -s nowhere " .. q(w .. "/dangling")))
  check.eq(case.run(s, w .. "/dangling"), "Failed", case.name .. " onto a dangling link")
  check.eq(fs.readlink(w .. "/dangling"), "nowhere", case.name .. ": the dangling link is left alone")
  check.eq(fs.read(s), "stays", case.name .. ": and so is the source")

  -- Names that are not UTF-8 survive byte for byte.
  local odd = w .. "/\xFF\xFE-\xC3.jpg"
  fs.write(odd, "odd")
  check.eq(case.run(odd, w .. "/out/\x80\x81.jpg"), "OK", case.name .. " of a name that is not UTF-8")
  check.eq(fs.read(w .. "/out/\x80\x81.jpg"), "odd", case.name .. ": the new name is exact")
  check.eq(fs.exists(odd), case.keeps_source, case.name .. ": the old name is exact")
end

-- A folder copied below itself would never end.
do
  local w = fs.fresh("copy-into-itself")
  tree(w .. "/d")
  check.eq(cNSFileHandling.hCopyFileTo__(w .. "/d", w .. "/d/sub/again"), "Failed", "copy of a folder into itself")
  check.falsy(fs.exists(w .. "/d/sub/again"), "nothing is left inside it")
end

-- Moves between file systems.
do
  local shm = "/dev/shm/imagebatch-test-" .. math.random(1e9)
  local w = fs.fresh("cross")
  fs.write(w .. "/f", "across")
  tree(w .. "/d")
  check.eq(fh:hMoveFileTo__(w .. "/f", shm .. "/f"), "OK", "move of a file to another file system")
  check.eq(fs.read(shm .. "/f"), "across", "it arrives")
  check.falsy(fs.exists(w .. "/f"), "and leaves")
  check.eq(fh:hMoveFileTo__(w .. "/d", shm .. "/d"), "OK", "move of a folder to another file system")
  check.eq(fs.read(shm .. "/d/sub/two.txt"), "two", "with its contents")
  check.falsy(fs.exists(w .. "/d"), "and the source folder goes")
  fs.write(w .. "/back", "back")
  check.eq(fh:hMoveFileTo__(w .. "/back", shm .. "/d"), "OK", "across, onto a folder with contents")
  check.eq(fs.read(shm .. "/d"), "back", "replaces it")
  fs.sh("rm -rf " .. q(shm))
end

-- Links store their target as given.
do
  local w = fs.fresh("alias")
  fs.write(w .. "/t.txt", "t")
  check.eq(cNSFileHandling.hAliasFileTo__("t.txt", w .. "/l1"), "OK", "link with a relative target")
  check.eq(fs.readlink(w .. "/l1"), "t.txt", "the relative text is stored unchanged")
  check.eq(fs.read(w .. "/l1"), "t", "and resolves from the link's folder")
  check.eq(cNSFileHandling.hAliasFileTo__(w .. "/none", w .. "/new/l2"), "OK", "link to a missing target, in new folders")
  check.eq(fs.readlink(w .. "/new/l2"), w .. "/none", "gives a dangling link")
  check.eq(cNSFileHandling.hAliasFileTo__(w .. "/t.txt", w .. "/new/l2"), "Failed", "link onto a dangling link")
  check.eq(fs.readlink(w .. "/new/l2"), w .. "/none", "which stays")
  fs.write(w .. "/occupied", "o")
  check.eq(cNSFileHandling.hAliasFileTo__("t.txt", w .. "/occupied"), "OK", "link onto an existing file")
  check.eq(fs.readlink(w .. "/occupied"), "t.txt", "replaces it")
  check.eq(cNSFileHandling.hAliasFileTo__(w .. "/t.txt", w .. "/t.txt"), "Failed", "link onto its own target")
  check.eq(cNSFileHandling.hAliasFileTo__("t.txt", w .. "/t.txt"), "Failed", "same, relative")
  check.eq(fs.read(w .. "/t.txt"), "t", "the target survives")
end

-- The item at D is D's own entry: a link there, or a hard link of S, is
-- replaced; only S's own entry (or a link that leads to it) is refused.
do
  local w = fs.fresh("entries")
  local copy = function(a, b) return cNSFileHandling.hCopyFileTo__(a, b) end
  local move = function(a, b) return fh:hMoveFileTo__(a, b) end
  local alias = function(a, b) return cNSFileHandling.hAliasFileTo__(a, b) end
  local function setup(d)
    fs.sh("rm -rf " .. q(d))
    fs.mkdir(d .. "/dir")
    fs.write(d .. "/S", "source")
    fs.write(d .. "/dir/inside", "in")
  end
  for _, c in ipairs({
    -- what, operation, S, D, how D is made, answer, S afterwards, D's link text or contents afterwards
    { "copy onto a link to S", copy, "S", "D", "ln -s S D", "OK", "source", { data = "source" } },
    { "copy onto a hard link of S", copy, "S", "D", "ln S D", "OK", "source", { data = "source", own = true } },
    { "move onto a link to S", move, "S", "D", "ln -s S D", "OK", nil, { data = "source" } },
    { "move onto a hard link of S", move, "S", "D", "ln S D", "OK", nil, { data = "source" } },
    { "copy onto a link to a folder", copy, "S", "D", "ln -s dir D", "OK", "source", { data = "source" } },
    { "move onto a link to a folder", move, "S", "D", "ln -s dir D", "OK", nil, { data = "source" } },
    { "link onto a link to a folder", alias, "S", "D", "ln -s dir D", "OK", "source", { link = "S" } },
    { "link re-made, same text", alias, "S", "D", "ln -s S D", "OK", "source", { link = "S" } },
    { "link re-made, new text", alias, "./S", "D", "ln -s S D", "OK", "source", { link = "./S" } },
    { "copy onto S through a link in D's folder path", copy, "S", "here/S", "ln -s . here", "Failed", "source" },
    { "move onto S through a link in D's folder path", move, "S", "here/S", "ln -s . here", "Failed", "source" },
    { "link onto its own target", alias, "S", "S", "true", "Failed", "source" },
    { "copy of a link onto what it leads to", copy, "L", "S", "ln -s S L", "Failed", "source" },
    { "move of a link onto what it leads to", move, "L", "S", "ln -s S L", "Failed", "source" },
    { "link onto what the target link leads to", alias, "L", "S", "ln -s S L", "Failed", "source" },
  }) do
    local what, run, S, D, make, answer, after, want = table.unpack(c)
    local d = w .. "/" .. what:gsub("[^%w]", "_")
    setup(d)
    assert(fs.sh("cd " .. q(d) .. " && " .. make))
    local target = run == alias and S or d .. "/" .. S
    check.eq(run(target, d .. "/" .. D), answer, what)
    check.eq(fs.is_link(d .. "/S") and "link" or fs.read(d .. "/S"), after, what .. ": the source afterwards")
    check.eq(fs.read(d .. "/dir/inside"), "in", what .. ": a folder that a link led to is untouched")
    if want and want.link then
      check.eq(fs.readlink(d .. "/" .. D), want.link, what .. ": the link's text")
    elseif want then
      check.falsy(fs.is_link(d .. "/" .. D), what .. ": D is no longer a link")
      check.eq(fs.read(d .. "/" .. D), want.data, what .. ": D's contents")
      if want.own then
        fs.write(d .. "/D", "changed")
        check.eq(fs.read(d .. "/S"), "source", what .. ": D is a file of its own")
      end
    end
  end
end

-- The Trash, in this test's HOME.
do
  local w = fs.fresh("trash")
  local trash = os.getenv("XDG_DATA_HOME") .. "/Trash"
  fs.write(w .. "/photo.jpg", "first")
  check.eq(cNSFileHandling.hTrashFile_(w .. "/photo.jpg"), "OK", "trash a file")
  check.falsy(fs.exists(w .. "/photo.jpg"), "it is gone from its folder")
  check.eq(fs.read(trash .. "/files/photo.jpg"), "first", "and in the Trash")
  local info = fs.read(trash .. "/info/photo.jpg.trashinfo") or ""
  check.truthy(info:match("^%[Trash Info%]\n"), "with its trash info")
  check.truthy(info:find("\nPath=" .. w .. "/photo.jpg\n", 1, true), "that says where it was")
  check.truthy(info:match("\nDeletionDate=%d%d%d%d%-%d%d%-%d%dT%d%d:%d%d:%d%d"), "and when")
  fs.write(w .. "/photo.jpg", "second")
  check.eq(cNSFileHandling.hTrashFile_(w .. "/photo.jpg"), "OK", "trash a second item of the same name")
  check.eq(fs.read(trash .. "/files/photo.jpg"), "first", "the first is not overwritten")
  check.eq(#fs.list(trash .. "/files"), 2, "the second gets a name of its own")
  tree(w .. "/folder")
  check.eq(cNSFileHandling.hTrashFile_(w .. "/folder/"), "OK", "trash a folder, trailing / and all")
  check.eq(fs.read(trash .. "/files/folder/sub/two.txt"), "two", "with its contents")
  check.eq(cNSFileHandling.hTrashFile_(w .. "/nothing"), "Failed", "nothing to trash")
  check.eq(cNSFileHandling.hTrashFile_(nil), "Failed", "no path")
  local shm = "/dev/shm/imagebatch-trash-" .. math.random(1e9)
  fs.write(shm, "stays")
  check.eq(cNSFileHandling.hTrashFile_(shm), "Failed", "a location without a trash")
  check.eq(fs.read(shm), "stays", "keeps its item")
  os.remove(shm)
end

-- Delete removes what it can and always answers OK.
do
  local w = fs.fresh("delete")
  check.eq(fh:hDeleteFiles_({}), "OK", "delete nothing")
  tree(w .. "/d")
  fs.write(w .. "/a", "a")
  local urls = { NSURL.fileURLWithPath_(w .. "/a"), NSURL.fileURLWithPath_(w .. "/missing"), NSURL.fileURLWithPath_(w .. "/d") }
  check.eq(fh:hDeleteFiles_(urls), "OK", "delete with a missing item among them")
  check.falsy(fs.exists(w .. "/a") or fs.exists(w .. "/d"), "the others are removed, folders with all they hold")
  fs.write(w .. "/keep", "k")
  assert(fs.sh("ln -s keep " .. q(w .. "/l")))
  check.eq(fh:hDeleteFiles_({ NSURL.fileURLWithPath_(w .. "/l") }), "OK", "delete a link")
  check.eq(fs.read(w .. "/keep"), "k", "not its target")
end

-- Rename moves within the folder of a file URL's text and answers nothing.
do
  local w = fs.fresh("rename")
  fs.write(w .. "/a.txt", "a")
  local url = NSURL.fileURLWithPath_(w .. "/a.txt"):absoluteString()
  check.eq(select("#", fh:hRenameFile__(url, "b.txt")), 0, "rename answers nothing")
  check.eq(fs.read(w .. "/b.txt"), "a", "the item has its new name")
  check.falsy(fs.exists(w .. "/a.txt"), "and not its old one")
  fs.write(w .. "/\xFF.txt", "odd")
  fh:hRenameFile__(NSURL.fileURLWithPath_(w .. "/\xFF.txt"):absoluteString(), "\xFE\xC3.txt")
  check.eq(fs.read(w .. "/\xFE\xC3.txt"), "odd", "rename of names that are not UTF-8")
  fs.write(w .. "/c.txt", "c")
  fh:hRenameFile__(NSURL.fileURLWithPath_(w .. "/c.txt"):absoluteString(), "b.txt")
  check.eq(fs.read(w .. "/b.txt"), "a", "rename never replaces")
  check.eq(fs.read(w .. "/c.txt"), "c", "and then leaves the item where it was")
  fh:hRenameFile__(w .. "/c.txt", "d.txt")
  check.eq(fs.read(w .. "/c.txt"), "c", "a plain path is not URL text: nothing happens")
  fh:hRenameFile__("file://" .. w .. "/c.txt", "with space & 50%.txt")
  check.eq(fs.read(w .. "/with space & 50%.txt"), "c", "a name that is not URL text is the name it spells")
  fh:hRenameFile__("file://" .. w .. "/with%20space%20&%2050%25.txt", "%41.txt")
  check.eq(fs.read(w .. "/A.txt"), "c", "a name that is URL text is read as such")
end

-- Create directory.
do
  local w = fs.fresh("mkdir")
  check.eq(fh:hCreateDirectory_(w .. "/x/y/z"), "OK", "three new levels")
  check.truthy(fs.is_dir(w .. "/x/y/z"), "are made")
  check.eq(fh:hCreateDirectory_(w .. "/x/y/z"), "EXISTS", "a second time")
  fs.write(w .. "/file", "f")
  check.eq(fh:hCreateDirectory_(w .. "/file"), "EXISTS", "an existing file")
  check.eq(fh:hCreateDirectory_(w .. "/file/sub"), "FAILED", "below a file")
  check.eq(fh:hCreateDirectory_(w .. "/" .. string.rep("n", 300)), "FAILED", "a name too long for the file system")
end

check.done()
