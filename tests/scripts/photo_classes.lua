-- IBImageProperties and IBConversionQueue as a script sees them: dictionaries
-- read with objectForKey_, options from a table, results until nil.
local check = require("check")
local fs = check.fs
local q = fs.q

local dir = fs.fresh("photos")
assert(fs.sh("vips gaussnoise " .. q(dir .. "/noise.v") .. " 96 64 && vips cast " .. q(dir .. "/noise.v") .. " "
  .. q(dir .. "/gray.v") .. " uchar && vips bandjoin " .. q(dir .. "/gray.v " .. dir .. "/gray.v " .. dir .. "/gray.v")
  .. " " .. q(dir .. "/rgb.v") .. " && vips copy " .. q(dir .. "/rgb.v") .. " " .. q(dir .. "/photo.jpg")))
assert(fs.sh("exiftool -q -overwrite_original -DateTimeOriginal='2024:07:04 15:30:45' -SubSecTimeOriginal=25 "
  .. "-OffsetTimeOriginal=+02:00 -Make='Canon ' -Model='EOS R5' -Orientation#=6 " .. q(dir .. "/photo.jpg")))
fs.write(dir .. "/notes.txt", "2024:07:04 15:30:45")

-- Properties: every key the file gives, numbers as numbers, nil for no image.
do
  local d = IBImageProperties.propertiesOfFile_(dir .. "/photo.jpg")
  check.truthy(d, "a JPEG has properties")
  local want = { captureDate = "2024-07-04 15:30:45", subSeconds = "25", offset = "+02:00",
    dateSource = "Exif.Photo.DateTimeOriginal", make = "Canon", model = "EOS R5", width = 96, height = 64,
    orientation = 6 }
  local keys = d:allKeys()
  check.eq(#keys, 9, "one key per known property")
  for key, value in pairs(want) do check.eq(d:objectForKey_(key), value, key) end
  check.eq(math.type(d:objectForKey_("width")), "integer", "sizes are integers")
  check.eq(d:objectForKey_("nothing"), nil, "an unknown key answers nil")
  check.eq(IBImageProperties.propertiesOfFile_(dir .. "/notes.txt"), nil, "a text file is no image")
  check.eq(IBImageProperties.propertiesOfFile_(dir .. "/missing.jpg"), nil, "a missing file")
  check.eq(IBImageProperties.propertiesOfFile_(nil), nil, "nil")
  local undated = IBImageProperties.propertiesOfFile_(check.tiny_png and (function()
    fs.write(dir .. "/tiny.png", check.tiny_png) return dir .. "/tiny.png" end)())
  check.eq(undated:objectForKey_("captureDate"), nil, "no date, no key")
  check.eq(undated:objectForKey_("width"), 4, "the size without a date")
end

-- Many files at once: the answers of one file at a time, in order, `false`
-- where there are none; files too large to be read whole in one go included.
do
  assert(fs.sh("vips gaussnoise " .. q(dir .. "/big.v") .. " 900 700 && vips cast " .. q(dir .. "/big.v") .. " "
    .. q(dir .. "/bigu.v") .. " uchar && vips copy " .. q(dir .. "/bigu.v") .. " " .. q(dir .. "/big.jpg[Q=95]")
    .. " && vips copy " .. q(dir .. "/bigu.v") .. " " .. q(dir .. "/big.png")
    .. " && exiftool -q -overwrite_original -DateTimeOriginal='2021:02:03 04:05:06' -Model=Big "
    .. q(dir .. "/big.jpg") .. " " .. q(dir .. "/big.png")))
  local names = { "photo.jpg", "notes.txt", "missing.jpg", "tiny.png", "big.jpg", "big.png" }
  local list = {}
  for round = 1, 8 do
    for _, name in ipairs(names) do list[#list + 1] = dir .. "/" .. name end
  end
  local answers = IBImageProperties.propertiesOfFiles_(list)
  check.eq(#answers, #list, "one answer per path")
  for k, path in ipairs(list) do
    local one, many = IBImageProperties.propertiesOfFile_(path), answers[k]
    if one == nil then
      check.eq(many, false, path .. ": none")
    else
      check.truthy(many, path .. ": an answer")
      local keys = one:allKeys()
      check.eq(#many:allKeys(), #keys, path .. ": the same keys")
      for _, key in ipairs(keys) do check.eq(many:objectForKey_(key), one:objectForKey_(key), path .. " " .. key) end
    end
  end
  local dates = IBImageProperties.captureDatesOfFiles_(list)
  check.eq(#dates, #list, "one date per path")
  for k, path in ipairs(list) do
    check.eq(dates[k], answers[k] and answers[k]:objectForKey_("captureDate") or false, path .. ": the date alone")
  end
  check.eq(answers[5]:objectForKey_("captureDate"), "2021-02-03 04:05:06", "a large JPEG's date")
  check.eq(answers[6]:objectForKey_("model"), "Big", "a large PNG's camera")
  check.eq(#IBImageProperties.propertiesOfFiles_({}), 0, "no paths, no answers")
  check.eq(IBImageProperties.propertiesOfFiles_(nil), nil, "nil")
end

local function drain(queue)
  local results = {}
  while true do
    local r = queue:nextResult()
    if r == nil then break end
    results[r:objectForKey_("destination")] = r
  end
  return results
end

local function width_of(path)
  local p = io.popen("vipsheader -f width " .. q(path) .. " 2>/dev/null")
  local w = p:read("n")
  p:close()
  return w
end

-- Conversions: formats, quality, size, a taken name, a reason for each failure.
do
  local out = fs.fresh("converted")
  fs.write(out .. "/taken.png", "mine")
  local queue = IBConversionQueue.alloc():init()
  local jobs = {
    { "q1.jpeg", { format = "jpeg", quality = 1, keepMetadata = false } },
    { "q9.jpeg", { format = "jpeg", quality = 9, keepMetadata = false } },
    { "small.png", { format = "png", maxSize = 32, keepMetadata = true } },
    { "taken.png", { format = "png" } },
    { "page.pdf", { format = "pdf" } },
  }
  for _, job in ipairs(jobs) do
    queue:addSource_destination_options_(dir .. "/photo.jpg", out .. "/" .. job[1], job[2])
  end
  queue:addSource_destination_options_(dir .. "/notes.txt", out .. "/notes.png", { format = "png" })
  check.eq(queue:count(), 6, "count is the jobs added")
  queue:start()
  local results = drain(queue)
  for _, name in ipairs({ "q1.jpeg", "q9.jpeg", "small.png", "page.pdf" }) do
    local r = results[out .. "/" .. name]
    check.eq(r and r:objectForKey_("status"), "OK", name)
    check.eq(r and r:objectForKey_("source"), dir .. "/photo.jpg", name .. " names its source")
    check.eq(r and r:objectForKey_("error"), nil, name .. " has no error")
  end
  check.truthy(#fs.read(out .. "/q1.jpeg") < #fs.read(out .. "/q9.jpeg"), "quality 1 is smaller than 9")
  check.eq(width_of(out .. "/small.png"), 21, "the longer side (64, upright) is now 32")
  local taken = results[out .. "/taken.png"]
  check.eq(taken:objectForKey_("status"), "Failed", "a taken name fails")
  check.eq(taken:objectForKey_("error"), "File exists", "and says why")
  check.eq(fs.read(out .. "/taken.png"), "mine", "the taken file is untouched")
  check.eq(results[out .. "/notes.png"]:objectForKey_("error"), "Not an image of a format that can be read",
    "a text file fails with a reason")
  check.eq(queue:nextResult(), nil, "nil again once every job has ended")
end

-- Cancel: what has not started is dropped, and the results still end in nil.
do
  local out = fs.fresh("cancelled")
  local queue = IBConversionQueue.new()
  for i = 1, 200 do
    queue:addSource_destination_options_(dir .. "/photo.jpg", out .. "/" .. i .. ".gif", { format = "gif" })
  end
  queue:start()
  local first = queue:nextResult()
  queue:cancel()
  local ended = 1 + (function() local n = 0 for _ in pairs(drain(queue)) do n = n + 1 end return n end)()
  check.truthy(first and ended < 200, "cancel dropped the jobs that had not started (" .. ended .. " ended)")
  check.eq(queue:count(), 200, "count still says what was added")
end

-- Options a script gets wrong raise at once.
do
  local queue = IBConversionQueue.new()
  check.raises("format must be one of", "an unknown format",
    function() queue:addSource_destination_options_("/a.jpg", "/b.jpg", { format = "JPEG" }) end)
  check.raises("maxSize", "a negative size",
    function() queue:addSource_destination_options_("/a.jpg", "/b.jpg", { format = "png", maxSize = -1 }) end)
  check.raises("options must be a table", "no options",
    function() queue:addSource_destination_options_("/a.jpg", "/b.jpg", nil) end)
  check.raises("destination must be a path", "no destination",
    function() queue:addSource_destination_options_("/a.jpg", nil, { format = "png" }) end)
  check.eq(queue:count(), 0, "nothing was added")
  check.eq(queue:nextResult(), nil, "an empty queue ends at once")
end

-- A process that ends while conversions run: it ends with the status asked
-- for, not a crash, and leaves only whole files and no temporary ones.
do
  local big = fs.fresh("big") .. "/photo.jpg"
  assert(fs.sh("vips gaussnoise " .. q(big .. ".v") .. " 900 600 && vips cast " .. q(big .. ".v") .. " " .. q(big)
    .. " uchar"))
  local child = fs.fresh("exit-child") .. "/child.lua"
  fs.write(child, [[
local src, out, wait = arg[1], arg[2], tonumber(arg[3])
local queue = IBConversionQueue.new()
for i = 1, 40 do queue:addSource_destination_options_(src, out .. "/" .. i .. ".png", { format = "png" }) end
queue:start()
for _ = 1, wait do queue:nextResult() end
os.exit(3)
]])
  local function whole_png(path)
    local data = fs.read(path) or ""
    return data:sub(1, 8) == "\x89PNG\r\n\x1a\n" and data:sub(-8, -5) == "IEND"
  end
  for round = 1, 3 do
    for _, wait in ipairs({ 0, 1, 6 }) do
      local out = fs.fresh("exit-" .. round .. "-" .. wait)
      local _, how, code = os.execute(q(os.getenv("TEST_RUNNER")) .. " " .. q(child) .. " " .. q(big) .. " " .. q(out)
        .. " " .. wait)
      check.eq(how .. " " .. tostring(code), "exit 3", "ended as asked after " .. wait .. " results")
      local names = fs.output("ls -A " .. q(out))
      for name in names:gmatch("[^\n]+") do
        check.truthy(name:match("^%d+%.png$") and whole_png(out .. "/" .. name), "a whole file: " .. name)
      end
    end
  end
end

check.done()
