-- Converting images, chosen as files or as a folder, into a destination
-- folder: the format and the JPEG quality as the save dialog's popups name
-- them, optionally shrunk so the longer side is at most N pixels, metadata
-- kept or stripped. The platform's conversion queue does the work on every
-- core and hands each result back here, one at a time; it never writes over
-- a file, so each image gets a free name first.
local Common = require("common")
local Options = require("options")

ConvertTask = {}
local Convert = ConvertTask

-- The save dialog's format popup, and the words of the command line.
local kFormats = {
  { title = "pdf", word = "pdf", ext = "pdf" }, { title = "png", word = "png", ext = "png" },
  { title = "tiff", word = "tiff", ext = "tiff" }, { title = "bmp", word = "bmp", ext = "bmp" },
  { title = "gif", word = "gif", ext = "gif" }, { title = "jpeg", word = "jpeg", ext = "jpg" },
  { title = "jp2", word = "jp2", ext = "jp2" },
}
-- The quality popup: 1 the least to 9 the best.
local kQualities = { "1", "2", "3", "4", "5", "6", "7", "8", "9" }

local function format_by_word(word)
  for _, f in ipairs(kFormats) do
    if f.word == word then return f end
  end
  return nil
end

-- A free name in folder for the image's stem and the format's extension,
-- none taken on disk nor by another image of this run.
local function free_target(folder, source, ext, claimed)
  local stem = Common.name_of(source):match("^(.+)%.[^.]*$") or Common.name_of(source)
  for n = 1, 9999 do
    local target = folder .. "/" .. stem .. (n == 1 and "" or "-" .. n) .. "." .. ext
    if not claimed[target] and not Common.exists(target) then
      claimed[target] = true
      return target
    end
  end
  return nil
end

local kWriters = { pdf = true, png = true, tiff = true, bmp = true, gif = true, jpeg = true, jp2 = true }

-- The date layout that sorts as text in time order.
local kDateLayout = "0"
local function now_text() return os.date("%Y-%m-%d-%H-%M-%S") end

-- Without the conversion queue: one image through the save dialog.
local function convert_one(ui, chosen)
  local source = chosen[1]

  local fh = cNSFileHandling.new()
  local started = now_text()
  local result = cToolBox.new():hSaveDialogFile_(source)
  if not result then
    ui:log("Nothing was written: the save dialog was cancelled.")
    return nil
  end
  local target, format = result[1]:path(), result[2]

  -- A file there from before the dialog is not a file this run wrote.
  local written = fh:hGetModificationDateFile__(target, kDateLayout)
  if written ~= "(null)" and written >= started and fh:hGetFileSizeOfPath_(target) > 0 then
    return "Wrote " .. target .. " as " .. format .. "."
  end
  if not kWriters[format] then
    ui:error("Nothing was written: \"" .. tostring(format) .. "\" is not a format this application can write.")
  else
    ui:error("Nothing was written: " .. source .. " could not be read as an image, or " .. target
      .. " could not be written.")
  end
  return "No file was written.", 2
end

local function has_queue()
  local ok, cls = pcall(function() return IBConversionQueue end)
  return ok and cls ~= nil
end

-- The formats the converter reads. Files named one by one are tried
-- whatever they are; a folder's other files are left alone.
local kReadable = {}
for ext in ("jpg jpeg jpe png tif tiff gif webp jp2 j2k jpf jpx"):gmatch("%S+") do kReadable[ext] = true end

local function images_of(list)
  local out, passed = {}, 0
  for _, path in ipairs(list) do
    path = Common.absolute(path)
    if Common.is_folder(path) then
      local found = {}
      Common.scan(path, found)
      for _, p in ipairs(found) do
        if kReadable[Common.extension_of(Common.name_of(p))] then out[#out + 1] = p else passed = passed + 1 end
      end
    else
      out[#out + 1] = path
    end
  end
  return out, passed
end

function Convert.run(ui)
  local o = ui.options or Options.none()
  local sources, passed = nil, 0
  if o:has("source") then
    sources, passed = images_of(o:get("source"))
  else
    sources = o:answer("source", "--source PATH", function() return cToolBox.hOpenDialogFiles_("rescale") end)
    if not sources or #sources == 0 then return nil end
    -- One image chosen by hand: the save dialog, where the name is chosen too.
    if #sources == 1 or not has_queue() then return convert_one(ui, sources) end
  end
  if not has_queue() then
    ui:error("Nothing was converted: this application cannot convert many images at once.")
    return nil, 2
  end
  local dest = o:answer("destination", "--destination DIR", function() return cToolBox.new():hChooseDirectory() end)
  if not dest then return nil end
  dest = Common.absolute(dest)
  local word = o:answer("format", "--format FORMAT", function()
    local titles = {}
    for k, f in ipairs(kFormats) do titles[k] = f.title end
    local pick = Ask.choose("Convert into which format?", nil, titles)
    return pick and kFormats[pick].word
  end)
  if not word then return nil end
  local format = format_by_word(word)
  local quality = 8
  if word == "jpeg" or word == "jp2" then
    quality = o:answer_or("quality", 8, function()
      local pick = Ask.choose("Quality", "The quality popup of the save dialog: 9 is the best.", kQualities)
      return pick
    end)
    if not quality then return nil end
  end
  local max_size = o:answer_or("max-size", 0, function()
    local text = Ask.text("Largest side in pixels", "Larger images are shrunk to fit; 0 keeps every size.", "0", "Next")
    return text and math.tointeger(tonumber(text:match("^%s*(%d+)%s*$") or ""))
  end)
  if not max_size then return nil end
  local metadata = o:answer_or("metadata", "keep", function()
    local pick = Ask.choose("Keep the images' metadata?", "Dates, camera and place stay with the copies when kept.",
      { "Keep", "Strip" })
    return pick and (pick == 1 and "keep" or "strip")
  end)
  if not metadata then return nil end

  local fh = cNSFileHandling.new()
  if not Common.is_folder(dest) and (fh:hCreateDirectory_(dest) == "FAILED" or not Common.is_folder(dest)) then
    ui:error("Nothing was converted: " .. dest .. " is not a folder that can hold the images.")
    return nil, 2
  end

  local queue = IBConversionQueue.alloc():init()
  local claimed, failed, queued = {}, 0, 0
  local settings = { format = word, quality = quality, maxSize = max_size, keepMetadata = metadata == "keep" }
  for _, source in ipairs(sources) do
    local target = free_target(dest, source, format.ext, claimed)
    if not target then
      failed = failed + 1
      ui:error("Could not convert " .. Common.name_of(source) .. ": every free name is taken.")
    else
      queue:addSource_destination_options_(source, target, settings)
      queued = queued + 1
    end
  end
  Tasks.begin(ui, queued)
  queue:start()
  local done, seen, stopped = 0, 0, false
  while true do
    if not stopped and ui.cancelled and ui:cancelled() then
      queue:cancel()
      stopped = true
    end
    local r = queue:nextResult()
    if r == nil then break end
    local function field(k) if type(r) == "table" then return r[k] end return r:objectForKey_(k) end
    seen = seen + 1
    local source, target = field("source"), field("destination")
    if field("status") == "OK" then
      done = done + 1
      ui:log("Converted " .. Common.name_of(source) .. " to " .. target)
    else
      failed = failed + 1
      local why = tostring(field("error") or "it failed")
      ui:error("Could not convert " .. Common.name_of(source) .. ": " .. why .. ".")
      -- Every later image would fail the same way.
      if why:find(Common.kDiskFull, 1, true) and not stopped then
        queue:cancel()
        stopped = true
      end
    end
    ui:progress(seen, queued, source)
  end
  local summary = string.format("Converted %d of %s into %s as %s (%d failed).", done, Tasks.count(#sources, "image"), dest,
    format.title, failed)
  if stopped then summary = summary .. string.format(" Stopped before the other %d.", #sources - done - failed) end
  if passed > 0 then
    summary = summary .. (passed == 1 and " 1 file is not an image that can be converted and was left alone."
      or string.format(" %d files are not images that can be converted and were left alone.", passed))
  end
  return summary, Common.status_of(done, failed + (stopped and (#sources - done - failed) or 0))
end

-- The plan for the answers of `o` without asking or changing anything, as
-- the window's form previews it: rows { source, target, state, note } and
-- the totals; nil and what is missing while the answers are not enough.
function Convert.plan(o)
  if #(o:get("source") or {}) == 0 then return nil, "Choose the images to convert." end
  local dest = o:get("destination")
  if not dest or dest == "" then return nil, "Choose the folder the copies go into." end
  dest = Common.absolute(dest)
  local format = format_by_word(o:get("format") or "jpeg")
  local sources, passed = images_of(o:get("source"))
  local max_size = o:get("max-size") or 0
  local how = "into " .. format.title .. (max_size > 0 and ", at most " .. max_size .. " px" or "")
  local out, claimed, failed = {}, {}, 0
  for k, source in ipairs(sources) do
    local target = free_target(dest, source, format.ext, claimed)
    if not target then failed = failed + 1 end
    out[k] = { source = source, target = target, state = target and "convert" or "failed",
      note = target and how or "every free name is taken" }
  end
  local totals = string.format("%d to convert %s", #sources - failed, how)
  if failed > 0 then totals = totals .. string.format(", %d cannot be", failed) end
  if passed > 0 then totals = totals .. (passed == 1 and ", 1 other file left alone" or string.format(", %d other files left alone", passed)) end
  return out, totals .. "."
end

return ConvertTask
