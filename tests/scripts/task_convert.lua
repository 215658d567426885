-- The convert task in the bundle's host with replayed answers: the format and
-- quality chosen in the save dialog's popups, and every way of ending with
-- nothing written.
local check = require("check")
local fs = check.fs
local q = fs.q

local run_task = check.app.run_task_ok

local function has(text, piece) return text:find(piece, 1, true) ~= nil end

local dir = check.app.samples(fs.fresh("samples") .. "/samples")
local market = fs.read(dir .. "/market.png")

local function convert(source, save_lines)
  local lines = { "confirm\t" .. source }
  for _, line in ipairs(save_lines) do lines[#lines + 1] = line end
  return run_task("convert", lines)
end

-- PNG to JPEG at two qualities: the popups reach the writer.
do
  local out = fs.fresh("jpeg")
  local sizes = {}
  for _, quality in ipairs({ "1", "9" }) do
    local r = convert(dir .. "/market.png", { "select\tpubFileType\tjpeg", "select\tpubJPEGcompression\t" .. quality,
      "confirm\t" .. out .. "/market-" .. quality })
    local written = out .. "/market-" .. quality .. ".jpeg"
    check.truthy(has(r.stdout, "Wrote " .. written .. " as jpeg."), "the summary names the file and format, got " .. r.stdout)
    check.eq((fs.read(written) or ""):sub(1, 3), "\xFF\xD8\xFF", "a JPEG at quality " .. quality)
    sizes[quality] = #(fs.read(written) or "")
    check.truthy(r.log[1] and r.log[1]:match("^open\t"), "the image is chosen in an open panel")
    check.truthy(r.log[2] and has(r.log[2], "\tname=market\t"), "the save panel starts with the base name")
  end
  check.truthy(sizes["1"] < sizes["9"], "the lower quality gives the smaller file")
  check.eq(fs.read(dir .. "/market.png"), market, "the source is left as it was")

  -- The format the popup starts with, untouched.
  local r = convert(dir .. "/old town.tiff", { "confirm\t" .. out .. "/town" })
  check.truthy(has(r.stdout, "Wrote " .. out .. "/town.png as png."), "the default format, got " .. r.stdout)
  check.eq((fs.read(out .. "/town.png") or ""):sub(1, 4), "\x89PNG", "written as PNG")
end

-- Nothing written: cancelled, no image in the source, or a file from before
-- that the dialog's answer would seem to name.
do
  local out = fs.fresh("nothing")
  local r = convert(dir .. "/beach.jpg", { "cancel" })
  check.truthy(has(r.stdout, "Nothing was written"), "a cancelled save says so, got " .. r.stdout)
  check.eq(#fs.list(out), 0, "and writes nothing")

  r = run_task("convert", { "cancel" })
  check.falsy(has(r.stdout, "Wrote"), "no image chosen, nothing written")
  check.eq(#r.log, 1, "and no save panel is shown")

  fs.write(dir .. "/fake.png", "not an image at all")
  r = check.app.run_task("convert", { "confirm\t" .. dir .. "/fake.png", "confirm\t" .. out .. "/fake" })
  check.eq(r.status, 2, "nothing could be done: status")
  check.falsy(fs.exists(out .. "/fake.png"), "a source without an image writes nothing")
  check.truthy(has(r.stderr, "Nothing was written: " .. dir .. "/fake.png could not be read as an image"),
    "and says why, got " .. r.stderr)
  check.falsy(has(r.stdout, "Wrote"), "without a success summary")

  fs.write(out .. "/old.png", "from before")
  assert(fs.sh("touch -d '2020-01-01 12:00' " .. q(out .. "/old.png")))
  r = check.app.run_task("convert", { "confirm\t" .. dir .. "/fake.png", "confirm\t" .. out .. "/old" })
  check.falsy(has(r.stdout, "Wrote"), "a file from before is not taken for the new one, got " .. r.stdout)
  check.eq(fs.read(out .. "/old.png"), "from before", "and stays as it was")
end

-- Many images at once, from the command line: the format and quality of the
-- popups, shrunk to a longest side, metadata kept or stripped, free names,
-- and a failure that leaves the others converted.
local function pixel_size(path)
  local p = io.popen("exiftool -s3 -ImageWidth -ImageHeight " .. q(path))
  local w, h = tonumber(p:read("l") or ""), tonumber(p:read("l") or "")
  p:close()
  return w, h
end

local function tag(path, name)
  local p = io.popen("exiftool -s3 -" .. name .. " " .. q(path))
  local v = p:read("l")
  p:close()
  return v
end

do
  local src = check.app.samples(fs.fresh("batch") .. "/samples")
  os.remove(src .. "/notes.txt")
  local out = fs.fresh("batch-out")
  fs.write(out .. "/beach.jpg", "taken before")
  for _, case in ipairs({ { metadata = "keep", date = "2024:07:14 10:00:00" }, { metadata = "strip", date = nil } }) do
    local r = check.app.run({ "--task", "convert", "--source", src, "--destination", out .. "/" .. case.metadata,
      "--format", "jpeg", "--quality", "8", "--max-size", "32", "--metadata", case.metadata }, {})
    check.eq(r.status, 0, case.metadata .. ": status; " .. r.stderr)
    check.truthy(has(r.stdout, "Converted 7 of 7 images into " .. out .. "/" .. case.metadata .. " as jpeg (0 failed)."),
      case.metadata .. ": summary; got " .. r.stdout)
    local w, h = pixel_size(out .. "/" .. case.metadata .. "/beach.jpg")
    check.truthy(w and h and math.max(w, h) == 32, case.metadata .. ": the longer side is 32, got " .. tostring(w) .. "x"
      .. tostring(h))
    check.eq(tag(out .. "/" .. case.metadata .. "/beach.jpg", "DateTimeOriginal"), case.date, case.metadata .. ": the capture date")
  end
  -- Into a folder that already holds one of the names: a free name, the old file untouched.
  fs.write(src .. "/broken.png", "not an image")
  local r = check.app.run({ "--task", "convert", "--source", src .. "/beach.jpg", "--source", src .. "/broken.png",
    "--destination", out, "--format", "png" }, {})
  check.eq(r.status, 1, "one failed: status")
  check.eq(fs.read(out .. "/beach.jpg"), "taken before", "a file there before is untouched")
  check.eq((fs.read(out .. "/beach.png") or ""):sub(1, 4), "\x89PNG", "the image is written as PNG")
  check.truthy(has(r.stderr, "Could not convert broken.png: "), "the failure is named; got " .. r.stderr)
  check.falsy(fs.exists(out .. "/broken.png"), "and leaves nothing")
  r = check.app.run({ "--task", "convert", "--source", src .. "/beach.jpg", "--destination", out, "--format", "png" }, {})
  check.truthy(fs.exists(out .. "/beach-2.png"), "a second run takes the next free name")
  -- A folder's files that are no images are left alone, not failed.
  os.remove(src .. "/broken.png")
  fs.write(src .. "/notes.txt", "a note")
  r = check.app.run({ "--task", "convert", "--source", src, "--destination", out .. "/folder", "--format", "png" }, {})
  check.eq(r.status, 0, "a folder with a text file: status; " .. r.stderr)
  check.truthy(has(r.stdout, "Converted 7 of 7 images") and
    has(r.stdout, "1 file is not an image that can be converted and was left alone."), "its summary; got " .. r.stdout)
end

check.done()
