-- Custom icons from every image format the imaging service reads, read back
-- through GIO's metadata::custom-icon: a PNG, upright, scaled down to fit
-- 256×256 and never up.
local check = require("check")
local fs = check.fs
local q = fs.q

local sh_out = fs.output
local function vips(args) assert(fs.sh("vips " .. args .. " >/dev/null 2>&1"), "vips " .. args) end

-- 64×32 pixels, the top-left quarter red and the rest blue: any turn shows.
local w = fs.fresh("icons")
local quad = w .. "/quad.v"
vips("black " .. q(w .. "/black.v") .. " 64 32 --bands 3")
vips("linear " .. q(w .. "/black.v") .. " " .. q(quad) .. " '1 1 1' '0 0 255' --uchar")
vips("draw_rect " .. q(quad) .. " '255 0 0' 0 0 32 16 --fill")
local sources = {}
for _, ext in ipairs({ "jpg", "tiff", "gif", "webp", "jp2", "png" }) do
  sources[ext] = w .. "/icon." .. ext
  vips("copy " .. q(quad) .. " " .. q(sources[ext]))
end
sources.turned = w .. "/turned.jpg"  -- stored as the others, shown a quarter turn clockwise
assert(fs.sh("cp " .. q(sources.jpg) .. " " .. q(sources.turned)))
assert(fs.sh("exiftool -q -overwrite_original -Orientation#=6 " .. q(sources.turned)))
sources.big = w .. "/big.png"
vips("resize " .. q(quad) .. " " .. q(sources.big) .. " 10 --kernel nearest")

local function icon_of(item)
  local uri = sh_out("gio info -a metadata::custom-icon " .. q(item) .. " 2>/dev/null | sed -n 's/^ *metadata::custom-icon: //p'")
  if uri == "" then return nil end
  return (uri:gsub("^file://", ""):gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
end
local function colour_at(path, x, y)
  local r, g, b = sh_out("vips getpoint " .. q(path) .. " " .. x .. " " .. y):match("^(%S+) (%S+) (%S+)")
  r, g, b = tonumber(r), tonumber(g), tonumber(b)
  if not b then return "?" end
  if r > 200 and g < 60 and b < 60 then return "red" end
  if r < 60 and g < 60 and b > 200 then return "blue" end
  return string.format("%d %d %d", r, g, b)
end

local fh = cNSFileHandling.new()
local cases = {
  -- source, size of the icon, {x, y, colour}...
  { "jpg", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "tiff", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "gif", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "webp", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "jp2", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "png", "64x32", { 8, 4, "red" }, { 56, 4, "blue" }, { 8, 28, "blue" } },
  { "turned", "32x64", { 24, 8, "red" }, { 4, 8, "blue" }, { 24, 56, "blue" } },
  { "big", "256x128", { 20, 10, "red" }, { 240, 10, "blue" }, { 20, 120, "blue" } },
}
for _, case in ipairs(cases) do
  local name = case[1]
  local item = w .. "/item-" .. name
  fs.write(item, "the item's own contents")
  local image = NSImage.alloc():initWithContentsOfFile_(sources[name])
  check.truthy(image, name .. ": the image loads")
  check.eq(fh:hAddIconToFile__(item, image), nil, name .. ": answers nothing")
  local icon = icon_of(item)
  check.truthy(icon, name .. ": the item has a custom icon")
  if icon then
    check.eq((fs.read(icon) or ""):sub(1, 8), "\137PNG\r\n\26\n", name .. ": the icon is a PNG")
    check.eq(sh_out("vipsheader -f width " .. q(icon)) .. "x" .. sh_out("vipsheader -f height " .. q(icon)), case[2],
      name .. ": icon size")
    for k = 3, #case do
      local x, y, want = table.unpack(case[k])
      check.eq(colour_at(icon, x, y), want, name .. ": upright, at " .. x .. "," .. y)
    end
  end
  check.eq(fs.read(item), "the item's own contents", name .. ": the item itself is untouched")
end

-- A folder takes an icon as a file does; a missing item gets none and keeps no copy.
local folder = w .. "/folder"
fs.mkdir(folder)
fh:hAddIconToFile__(folder, NSImage.alloc():initWithContentsOfFile_(sources.jpg))
check.truthy(icon_of(folder), "a folder's custom icon")
local before = sh_out("ls " .. q(os.getenv("HOME") .. "/.var/app/imagebatch/Icons") .. " | wc -l")
fh:hAddIconToFile__(w .. "/missing", NSImage.alloc():initWithContentsOfFile_(sources.tiff))
check.falsy(fs.exists(w .. "/missing"), "a missing item is not made")
check.eq(sh_out("ls " .. q(os.getenv("HOME") .. "/.var/app/imagebatch/Icons") .. " | wc -l"), before,
  "and no icon copy is kept for it")
check.done()
