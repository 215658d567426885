-- Thumbnails in the desktop's shared cache: made for images, read back by
-- GIO's own look-up, made again once the file changed, nil for what is no
-- image; and the queued form, handed back on the main loop.
local check = require("check")
local fs, app = check.fs, check.app
local q = fs.q

local cache = os.getenv("XDG_CACHE_HOME") .. "/thumbnails"

-- GIO's answer for thumbnail::path (nil when it finds none), and whether
-- it takes that thumbnail for current.
local function gio_thumbnail(path)
  local p = io.popen("gio info -a thumbnail::path,thumbnail::is-valid " .. q(path) .. " 2>/dev/null")
  local out = p:read("a")
  p:close()
  return out:match("thumbnail::path: ([^\n]+)"), out:match("thumbnail::is%-valid: (%u+)")
end

-- One field of stat(1): %a the mode, %Y the modification time.
local function stat_field(path, format)
  local p = io.popen("stat -c " .. format .. " " .. q(path))
  local out = p:read("l")
  p:close()
  return out
end

local function mode_of(path) return stat_field(path, "%a") end
local function mtime_of(path) return stat_field(path, "%Y") end

-- The width and height in a PNG's header.
local function png_size(path)
  local bytes = fs.read(path) or ""
  if #bytes < 24 then return nil end
  return (">I4"):unpack(bytes, 17), (">I4"):unpack(bytes, 21)
end

-- A tEXt chunk's value, read as any PNG reader does: chunk by chunk.
local function text_of(path, key)
  local bytes = fs.read(path) or ""
  local at = 9
  while at + 8 <= #bytes do
    local length, kind = (">I4"):unpack(bytes, at), bytes:sub(at + 4, at + 7)
    local data = bytes:sub(at + 8, at + 7 + length)
    if kind == "tEXt" and data:sub(1, #key + 1) == key .. "\0" then return data:sub(#key + 2) end
    at = at + 12 + length
  end
  return nil
end

local w = fs.fresh("thumbnails")
local samples = app.samples(w .. "/samples")
assert(fs.sh("cp " .. q(samples .. "/beach.jpg") .. " " .. q(samples .. "/Été à Zoë.jpg")))
local images = { "beach.jpg", "old town.tiff", "market.png", "more/garden.png", "night-sky.JPG", "Été à Zoë.jpg" }

-- Normal, then large: each written where GIO looks, private, no bigger
-- than its size, labelled with the file's URI and time.
for _, size in ipairs({ { 128, "normal" }, { 256, "large" } }) do
  local pixels, folder = size[1], size[2]
  for _, name in ipairs(images) do
    local file = samples .. "/" .. name
    local thumb = IBThumbnails.thumbnailPathForFile_size_(file, pixels)
    local what = folder .. " " .. name
    check.truthy(thumb and thumb:find(cache .. "/" .. folder .. "/", 1, true) == 1, what .. ": in the cache; got " ..
      tostring(thumb))
    if thumb then
      local found, valid = gio_thumbnail(file)
      check.eq(found, thumb, what .. ": GIO finds it")
      check.eq(valid, "TRUE", what .. ": GIO takes it for current")
      check.eq(mode_of(thumb), "600", what .. ": private")
      local width, height = png_size(thumb)
      check.truthy(width and width > 0 and width <= pixels and height > 0 and height <= pixels,
        what .. ": fits the size; got " .. tostring(width) .. "x" .. tostring(height))
      check.eq(text_of(thumb, "Thumb::MTime"), mtime_of(file), what .. ": the file's time")
      check.eq(IBThumbnails.currentThumbnailPathForFile_size_(file, pixels), thumb, what .. ": current")
    end
  end
  check.eq(mode_of(cache .. "/" .. folder), "700", folder .. ": the folder is private")
end
check.eq(#fs.list(cache .. "/normal"), #images, "nothing but the thumbnails is left in the folder")

-- A file changed since: its thumbnail is stale, and made again.
do
  local file = samples .. "/market.png"
  local thumb = IBThumbnails.currentThumbnailPathForFile_size_(file, 100)
  assert(fs.sh("cp " .. q(samples .. "/more/garden.png") .. " " .. q(file) .. " && touch -d '2020-02-02 12:00' " .. q(file)))
  check.eq(IBThumbnails.currentThumbnailPathForFile_size_(file, 100), nil, "stale: no longer current")
  check.eq(select(2, gio_thumbnail(file)), "FALSE", "stale: GIO agrees")
  check.eq(IBThumbnails.thumbnailPathForFile_size_(file, 100), thumb, "stale: made again, same name")
  check.eq(text_of(thumb, "Thumb::MTime"), mtime_of(file), "stale: the new time")
  -- GIO looks at the large one first: made again as well.
  local large = IBThumbnails.thumbnailPathForFile_size_(file, 256)
  local found, valid = gio_thumbnail(file)
  check.eq(found, large, "stale: GIO finds the large one")
  check.eq(valid, "TRUE", "stale: GIO takes the new one")
end

-- What is no image, or no file, has none; nothing is written for it.
local bad = {
  { "a text file", samples .. "/notes.txt" },
  { "text named .jpg", w .. "/fake.jpg" },
  { "a truncated PNG", w .. "/cut.png" },
  { "a folder", samples .. "/more" },
  { "a missing file", w .. "/missing.jpg" },
  { "an empty path", "" },
}
fs.write(w .. "/fake.jpg", "not a picture\n")
fs.write(w .. "/cut.png", check.tiny_png:sub(1, 40))
for _, case in ipairs(bad) do
  check.eq(IBThumbnails.thumbnailPathForFile_size_(case[2], 128), nil, case[1] .. ": nil")
end
check.eq(#fs.list(cache .. "/normal"), #images, "no thumbnail for what is no image")

-- A file that could not be read is recorded as failed, as it is now: not
-- tried again until it changes, even when it has become an image meanwhile.
do
  local failed = cache .. "/fail/imagebatch"
  check.eq(#fs.list(failed), 3, "a failure recorded for each file that is no image, none for the others")
  check.eq(mode_of(failed), "700", "failures: the folder is private")
  local fake = w .. "/fake.jpg"
  local record
  for _, name in ipairs(fs.list(failed)) do
    if text_of(failed .. "/" .. name, "Thumb::URI") == "file://" .. fake then record = failed .. "/" .. name end
  end
  check.truthy(record, "the failure names the file's URI")
  check.eq(record and text_of(record, "Thumb::MTime"), mtime_of(fake), "and its time")
  check.eq(record and mode_of(record), "600", "and is private")
  -- The same size as the image that takes its place, so that only the time tells them apart.
  local later = w .. "/later.jpg"
  local image = fs.read(samples .. "/beach.jpg")
  fs.write(later, ("not a picture\n"):rep(#image // 14 + 1):sub(1, #image))
  check.eq(IBThumbnails.thumbnailPathForFile_size_(later, 128), nil, "no image: none")
  local stamp = mtime_of(later)
  assert(fs.sh("cp " .. q(samples .. "/beach.jpg") .. " " .. q(later) .. " && touch -d @" .. stamp .. " " .. q(later)))
  check.eq(IBThumbnails.thumbnailPathForFile_size_(later, 128), nil, "unchanged: not tried again")
  assert(fs.sh("touch -d '2021-03-03 12:00' " .. q(later)))
  check.truthy(IBThumbnails.thumbnailPathForFile_size_(later, 128), "changed since: tried again, and made")
end
check.raises("^NSInvalidArgumentException", "a size beyond large",
  function() IBThumbnails.thumbnailPathForFile_size_(samples .. "/beach.jpg", 512) end)
check.raises("^NSInvalidArgumentException", "no size", function() IBThumbnails.thumbnailPathForFile_size_(samples .. "/beach.jpg", 0) end)

-- Waited for, without a delegate.
do
  local file = samples .. "/harbour.jpg"
  local u = IBThumbnails.alloc():init()
  u:requestFile_size_(file, 256)
  u:requestFile_size_(w .. "/fake.jpg", 256)
  local got = {}
  repeat
    local batch = u:waitForFinished()
    for _, r in ipairs(batch) do got[r:objectForKey_("file")] = r:objectForKey_("path") or false end
  until #batch == 0
  check.eq(got[file], IBThumbnails.currentThumbnailPathForFile_size_(file, 256), "waited: the image's thumbnail")
  check.eq(got[w .. "/fake.jpg"], false, "waited: none for the fake")
  check.eq(u:outstanding(), 0, "waited: nothing left")
end

-- Queued with a delegate: every request answered once (a repeated one
-- too), the fake with no path, handed over by the main loop, which runs
-- until the last one was.
local fresh = w .. "/queued"
fs.mkdir(fresh)
local wanted, count = {}, 0
for k = 1, 40 do
  local file = string.format("%s/copy-%02d.jpg", fresh, k)
  assert(fs.sh("cp " .. q(samples .. "/harbour.jpg") .. " " .. q(file)))
  wanted[file], count = true, count + 1
end
wanted[w .. "/fake.jpg"], count = false, count + 1

local Owner = ASSuperclass:subclass("ThumbnailsOwner")
local owner = Owner.new()
local queue = IBThumbnails.alloc():init()
local heard, calls = {}, 0
function Owner:thumbnailsFinished_(results)
  calls = calls + 1
  for _, r in ipairs(results) do heard[#heard + 1] = r end
  if #heard < count then return end
  local right = 0
  for _, r in ipairs(heard) do
    local file, path = r:objectForKey_("file"), r:objectForKey_("path")
    local ok = wanted[file] and path ~= nil and path == IBThumbnails.currentThumbnailPathForFile_size_(file, 128)
      or wanted[file] == false and path == nil
    if ok and r:objectForKey_("size") == 128 then right = right + 1 end
  end
  check.eq(#heard, count, "queued: one answer per file")
  check.eq(right, count, "queued: each its file's thumbnail, none for the fake")
  check.eq(queue:outstanding(), 0, "queued: nothing left")
  check.done()
  os.exit(0)
end
function Owner:timedOut_()
  check.eq(#heard, count, "queued: answered before the time ran out")
  check.done()
end
queue:setDelegate_(owner)
for file in pairs(wanted) do queue:requestFile_size_(file, 128) end
queue:requestFile_size_(fresh .. "/copy-01.jpg", 128)
owner:performSelector_withObject_afterDelay_("timedOut:", nil, 60)
