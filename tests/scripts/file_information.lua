-- Dates, sizes, type identifiers, listings, the bundle, reveal and icon
-- requests, text files and property-list keys as a script sees them.
local check = require("check")
local fs = check.fs
local q = fs.q

local sh_out = fs.output

local PNG = "\137PNG\r\n\26\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\8\6\0\0\0\31\21\196\137"

-- Dates: three layouts in local time, and the one field both calls share.
do
  local w = fs.fresh("dates")
  fs.write(w .. "/a", "a")
  fs.write(w .. "/b", "b")
  assert(fs.sh("touch -m -d '2014-03-05 14:07:09' " .. q(w .. "/a")))
  assert(fs.sh("touch -m -d '1999-12-31 23:59:58' " .. q(w .. "/b")))
  for _, case in ipairs({
    { sel = "0", want = "2014-03-05-14-07-09" },
    { sel = "1", want = "03-05-2014-14-07-09" },
    { sel = "2", want = "05-03-2014-14-07-09" },
    { sel = 1, want = "03-05-2014-14-07-09" },
    { sel = 2.0, want = "05-03-2014-14-07-09" },
  }) do
    check.eq(cNSFileHandling.new():hGetModificationDateFile__(w .. "/a", case.sel), case.want,
      "modification date with selector " .. tostring(case.sel) .. " (" .. type(case.sel) .. ")")
  end

  check.eq(cNSFileHandling.new():hGetCreationDateFile__(w .. "/a", "3"), "(null)", "an unknown selector on a new instance")
  check.eq(cNSFileHandling.new():hGetModificationDateFile__(w .. "/a", nil), "(null)", "a null selector is not a layout")

  local fh = cNSFileHandling.new()
  check.eq(fh:hGetModificationDateFile__(w .. "/a", "0"), "2014-03-05-14-07-09", "date of A")
  check.eq(fh:hGetCreationDateFile__(w .. "/b", "x"), "2014-03-05-14-07-09", "an unknown selector answers the last text")
  check.eq(fh:hGetModificationDateFile__(w .. "/b", "00"), "2014-03-05-14-07-09", "\"00\" is not \"0\"")
  local other = cNSFileHandling.new()
  check.eq(other:hGetCreationDateFile__(w .. "/b", "x"), "(null)", "the field belongs to one instance")

  check.eq(fh:hGetModificationDateFile__(w .. "/missing", "0"), "(null)", "a missing file with a valid selector")
  check.eq(fh:hGetModificationDateFile__(w .. "/a", "7"), "(null)", "clears the field for later calls")

  local birth = tonumber(sh_out("stat -c %W " .. q(w .. "/b")))
  if birth and birth > 0 then
    check.eq(fh:hGetCreationDateFile__(w .. "/b", "0"), sh_out("date -d @" .. birth .. " +%Y-%m-%d-%H-%M-%S"),
      "creation date in the year-first layout")
  end

  -- The item itself: a link's own date, not its target's.
  assert(fs.sh("ln -s a " .. q(w .. "/link") .. " && touch -h -m -d '2020-01-02 03:04:05' " .. q(w .. "/link")))
  check.eq(fh:hGetModificationDateFile__(w .. "/link", "0"), "2020-01-02-03-04-05", "a final link is not followed")
end

-- Sizes of the item itself.
do
  local w = fs.fresh("sizes")
  local fh = cNSFileHandling.new()
  fs.write(w .. "/five", "12345")
  assert(fs.sh("ln -s five " .. q(w .. "/link")))
  for _, case in ipairs({
    { path = w .. "/five", want = 5, what = "a file" },
    { path = w .. "/link", want = 4, what = "a link: its own size" },
    { path = w .. "/missing", want = 0, what = "nothing there" },
    { path = nil, want = 0, what = "no Path" },
  }) do
    check.eq(fh:hGetFileSizeOfPath_(case.path), case.want, "size of " .. case.what)
  end
  check.raises("NSInvalidArgumentException", "a number for a Path", fh.hGetFileSizeOfPath_, fh, 5)
end

-- Type identifiers by name, by content when the name says nothing.
do
  local w = fs.fresh("types")
  fs.write(w .. "/p.png", PNG)
  fs.write(w .. "/noext", PNG)
  fs.write(w .. "/t.txt", "text")
  fs.write(w .. "/P.JPG", "not really")
  fs.mkdir(w .. "/folder.jpg")
  for _, case in ipairs({
    { name = "p.png", want = "public.png" },
    { name = "noext", want = "public.png" },
    { name = "t.txt", want = "public.plain-text" },
    { name = "P.JPG", want = "public.jpeg" },
    { name = "folder.jpg", want = "public.folder" },
  }) do
    check.eq(cNSFileHandling.hGetFileType_(w .. "/" .. case.name), case.want, "type of " .. case.name)
  end
  check.eq(cNSFileHandling.hGetFileType_(w .. "/missing.png"), nil, "a missing path has no type")
end

-- The shallow listing.
do
  local w = fs.fresh("listing")
  fs.write(w .. "/f.txt", "f")
  fs.write(w .. "/.hidden-file", "h")
  fs.write(w .. "/listed", "l")
  fs.write(w .. "/.hidden", "listed\n")
  fs.mkdir(w .. "/sub")
  fs.write(w .. "/sub/inner.txt", "i")
  local urls = cNSFileHandling.new():hGetFilesAtPath_(w)
  local got = {}
  for _, u in ipairs(urls) do got[#got + 1] = u:absoluteString() end
  table.sort(got)
  check.eq(table.concat(got, " "), "file://" .. w .. "/f.txt file://" .. w .. "/sub/",
    "entries directly inside, folders with their \"/\", hidden ones left out")
  check.eq(cNSFileHandling.new():hGetFilesAtPath_(w .. "/f.txt"), nil, "a regular file cannot be listed")
  check.eq(cNSFileHandling.new():hGetFilesAtPath_(w .. "/missing"), nil, "nor a missing folder")
  check.raises("NSInvalidArgumentException", "an absent Path", function() return cNSFileHandling.new():hGetFilesAtPath_(nil) end)
end

-- The bundle, and requests that answer nothing.
do
  local fh = cNSFileHandling.new()
  local bundle = fh:mainBundlePath()
  check.truthy(bundle and bundle:match("/imagebatch%.app$"), "the bundle Path names the bundle folder")
  check.truthy(bundle and fs.is_dir(bundle .. "/Contents"), "and the bundle is there")

  local w = fs.fresh("requests")
  fs.write(w .. "/f.png", PNG)
  local started = os.time()
  check.eq(cNSFileHandling.hShowInFinder_(w .. "/f.png"), nil, "reveal without a session bus answers nothing")
  check.truthy(os.time() - started < 30, "and comes back")
  cNSFileHandling.hShowInFinder_(nil)

  local image = NSImage.alloc():initWithContentsOfFile_(w .. "/f.png")
  check.eq(fh:hAddIconToFile__(w .. "/f.png", image), nil, "a custom icon without a metadata service")
  check.eq(fs.read(w .. "/f.png"), PNG, "leaves the file as it was")
  check.eq(table.concat(fs.list(w), " "), "f.png", "and adds nothing beside it")
  fh:hAddIconToFile__(w .. "/f.png", nil)
  check.raises("unrecognized selector", "an icon that is not an image", fh.hAddIconToFile__, fh, w .. "/f.png", "text")
end

-- UTF-8 text files, written whole.
do
  local w = fs.fresh("text")
  local fh = cNSFileHandling.new()
  local f = w .. "/page.html"
  fs.write(f, string.rep("old and much longer contents ", 20))
  fh:hWritHTMLFile__(f, "<p>naïve</p>")
  check.eq(fs.read(f), "<p>naïve</p>", "over a longer file, exactly the new text")
  fh:hWritHTMLFile__(f, nil)
  check.eq(fs.read(f), "", "a null text leaves an empty file")
  fh:hWritHTMLFile__(w .. "/new.html", "new")
  check.eq(fs.read(w .. "/new.html"), "new", "a new file")
  fs.write(f, "keep")
  check.raises("unrecognized selector", "a number for the text", fh.hWritHTMLFile__, fh, f, 42)
  check.eq(fs.read(f), "keep", "leaves the old contents when the write cannot happen")
  fh:hWritHTMLFile__(w .. "/page.html/below", "x")
  check.eq(fs.read(f), "keep", "a Path below a file writes nothing")
  fs.mkdir(w .. "/folder.html")
  fs.write(w .. "/folder.html/inside", "in")
  fh:hWritHTMLFile__(w .. "/folder.html", "x")
  check.eq(fs.read(w .. "/folder.html/inside"), "in", "a write that fails at its rename leaves the folder there")
  check.eq(table.concat(fs.list(w), " "), "folder.html new.html page.html", "and no temporary file")
end

-- Property-list keys.
do
  local w = fs.fresh("plist")
  local fh = cNSFileHandling.new()
  local p = w .. "/prefs.plist"
  check.eq(fh:readPlist__(w .. "/missing.plist", "k"), nil, "reading a missing file")
  fh:writeToPlist___(w .. "/missing.plist", "k", "v")
  check.falsy(fs.exists(w .. "/missing.plist"), "writing to a missing file creates none")

  fs.write(p, [[<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>name</key><string>café</string>
<key>count</key><integer>-7</integer>
<key>on</key><true/>
<key>gone</key><string>soon</string>
</dict></plist>]])
  for _, case in ipairs({
    { key = "name", want = "café" }, { key = "count", want = -7 }, { key = "on", want = true }, { key = "nope", want = nil },
  }) do
    check.eq(fh:readPlist__(p, case.key), case.want, "readPlist of " .. case.key)
  end
  fh:writeToPlist___(p, "gone", nil)
  check.eq(fh:readPlist__(p, "gone"), nil, "a null value removes the key")
  check.eq(fh:readPlist__(p, "name"), "café", "and keeps the others")
  check.eq(fh:readPlist__(p, "count"), -7, "all of them")
  fh:writeToPlist___(p, "size", 3.5)
  check.eq(fh:readPlist__(p, "size"), 3.5, "a new key")
  local before = fs.read(p)
  fh:writeToPlist___(p, "url", NSURL.fileURLWithPath_("/tmp"))
  check.eq(fs.read(p), before, "a value that is no property-list object writes nothing")
  fs.write(w .. "/array.plist", "<plist><array><string>x</string></array></plist>")
  fh:writeToPlist___(w .. "/array.plist", "k", "v")
  check.eq(fs.read(w .. "/array.plist"), "<plist><array><string>x</string></array></plist>", "a root that is no dictionary stays")
end

check.done()
