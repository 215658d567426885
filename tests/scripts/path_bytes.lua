-- Paths whose bytes are not UTF-8 reach every file operation as those bytes:
-- the items on disk have exactly the names given, and the answers are those a
-- plain name gets.
local check = require("check")
local fs = check.fs
local fh = cNSFileHandling.new()
local TB = cToolBox

local function listed(dir)
  local names = fs.list(dir)
  table.sort(names)
  return table.concat(names, "|")
end

local function sorted(names)
  table.sort(names)
  return table.concat(names, "|")
end

-- Bytes of each kind that is no UTF-8: a lone lead, a lone continuation, an
-- overlong "/", a truncated sequence, an encoded surrogate; and valid "é"
-- beside them.
local names = { "\xff\xfe", "\x80", "\xc0\xaf", "\xe2\x82", "é\xe2\x82é", "\xed\xa0\x80" }
fs.mkdir(TB.hGetTempDir())

for _, n in ipairs(names) do
  local w = fs.fresh("bytes")
  local p = w .. "/" .. n
  local what = string.format("%q", n)
  fs.write(p, "data")

  -- Facts and listings.
  check.eq(fh:hGetFileSizeOfPath_(p), 4, what .. ": size")
  check.truthy(fh:hGetModificationDateFile__(p, "0"):match("^%d%d%d%d%-"), what .. ": date")
  local id = IBFileIdentity.identityOfPath_(p)
  check.eq(id and id[1], "file", what .. ": identity")
  check.eq(id and id[4], 4, what .. ": identity's size")
  local urls = fh:hGetFilesAtPath_(w)
  check.eq(#urls == 1 and urls[1]:path(), p, what .. ": the listing's URL names it")
  check.eq(IBFileIdentity.listFolder_(w)[2], string.format("f %d %s", id[3], n), what .. ": the folder's line")

  -- Transfers, each into a name of its own in W.
  check.eq(cNSFileHandling.hCopyFileTo__(p, w .. "/copy/" .. n), "OK", what .. ": copy")
  check.eq(fh:hMoveFileTo__(w .. "/copy/" .. n, w .. "/moved" .. n .. "/" .. n), "OK", what .. ": move")
  check.eq(listed(w .. "/copy"), "", what .. ": the move took the copy")
  check.eq(fs.read(w .. "/moved" .. n .. "/" .. n), "data", what .. ": moved data")
  check.eq(cNSFileHandling.hAliasFileTo__(p, w .. "/link" .. n), "OK", what .. ": link")
  check.eq(fs.readlink(w .. "/link" .. n), p, what .. ": the link's text")
  check.eq(cNSFileHandling.hAliasFileTo__(n, w .. "/link" .. n), "OK", what .. ": a relative link replacing it")
  check.eq(fs.readlink(w .. "/link" .. n), n, what .. ": the relative link's text")
  check.eq(fh:hCreateDirectory_(w .. "/dir" .. n), "OK", what .. ": create directory")
  check.eq(fh:hCreateDirectory_(w .. "/dir" .. n), "EXISTS", what .. ": create it again")
  fh:hWritHTMLFile__(w .. "/page" .. n, "text")
  check.eq(fs.read(w .. "/page" .. n), "text", what .. ": text file")
  check.eq(TB.hStoreFiles2__(p, w .. "/dir" .. n .. "/" .. n), "successfull", what .. ": copy to a full Path")
  check.eq(fs.read(w .. "/dir" .. n .. "/" .. n), "data", what .. ": copied data")
  check.eq(TB.hStoreTempFile__(p, n), "successfull", what .. ": staging copy")
  check.eq(fs.read(TB.hGetTempDir() .. "/" .. n), "data", what .. ": staged data")

  check.eq(IBFileTransfer.makeFolder_(w .. "/made" .. n), nil, what .. ": made folder")
  check.eq(IBFileTransfer.copyPath_to_(p, w .. "/made" .. n .. "/" .. n), nil, what .. ": plain copy")
  check.eq(IBFileTransfer.renamePath_to_(w .. "/made" .. n .. "/" .. n, w .. "/made" .. n .. "/r" .. n), nil,
    what .. ": rename")
  check.eq(listed(w .. "/made" .. n), "r" .. n, what .. ": the rename's name")

  local batch = IBTransferBatch.new()
  batch:copyRows_({ { p, w .. "/batch" .. n .. "/" .. n, string.format("%d:%d", id[2], id[3]), w .. "/batch" .. n } })
  local results = batch:results()
  check.eq(results and results[1], true, what .. ": batch copy")
  check.eq(fs.read(w .. "/batch" .. n .. "/" .. n), "data", what .. ": batch copy's data")

  -- Nothing under another spelling of the name.
  check.eq(listed(w), sorted({ n, "batch" .. n, "copy", "dir" .. n, "link" .. n, "made" .. n, "moved" .. n, "page" .. n }),
    what .. ": every name on disk")
end
check.eq(listed(TB.hGetTempDir()), sorted({ table.unpack(names) }), "the staging folder holds the names as given")

-- Images read, thumbnailed and converted from and to such names.
do
  local w = fs.fresh("image bytes")
  local p = w .. "/\xff\xc0\xaf.png"
  fs.write(p, check.tiny_png)
  local d = IBImageProperties.propertiesOfFile_(p)
  check.eq(d and d:objectForKey_("width"), 4, "properties")
  local many = IBImageProperties.propertiesOfFiles_({ p })
  check.eq(many[1] and many[1]:objectForKey_("height"), 3, "properties of many")
  local thumb = IBThumbnails.thumbnailPathForFile_size_(p, 128)
  check.truthy(thumb and fs.exists(thumb), "a thumbnail")
  check.eq(IBThumbnails.currentThumbnailPathForFile_size_(p, 128), thumb, "found again")

  local out = w .. "/\x80\xe2\x82.bmp"
  local queue = IBConversionQueue.new()
  queue:addSource_destination_options_(p, out, { format = "bmp" })
  queue:start()
  local r = queue:nextResult()
  check.eq(r and r:objectForKey_("status"), "OK", "conversion")
  check.eq(r and r:objectForKey_("source"), p, "the result names its source")
  check.eq(r and r:objectForKey_("destination"), out, "and its destination")
  check.eq(fs.read(out):sub(1, 2), "BM", "the converted file")
end

-- A value that is no text is refused as before, by each kind of operation.
for _, case in ipairs({
  { "identityOfPath:", function() return IBFileIdentity.identityOfPath_(5) end },
  { "attributesOfItemAtPath:error:", function() return fh:hGetFileSizeOfPath_(5) end },
  { "fileSystemRepresentation", function() return fh:hCreateDirectory_(5) end },
  { "stringByDeletingLastPathComponent", function() return cNSFileHandling.hCopyFileTo__("/a", 5) end },
  { "copyItemAtPath:toPath:error:", function() return TB.hStoreFiles2__(5, "/b") end },
  { "renamePath:to:", function() return IBFileTransfer.renamePath_to_("/a", 5) end },
}) do
  check.raises("%[NSNumber " .. case[1]:gsub("%p", "%%%0") .. "%]: unrecognized selector", case[1], case[2])
end
check.raises("copyItemAtPath:toPath:error:: nil argument", "a nil Path", TB.hStoreFiles2__, nil, "/b")
check.raises("thumbnailPathForFile:size:: nil argument", "a nil file", IBThumbnails.thumbnailPathForFile_size_, nil, 128)

check.done()
