-- Helpers every task uses: names and folders of Paths, what is at a path,
-- the application object, and a task's exit status.
local Common = {}

function Common.app() return NSApplication:sharedApplication() end

function Common.name_of(path) return path:match("[^/]*$") end
function Common.folder_of(path) return path:match("^(.*)/[^/]*$") or "" end

-- What lstat says about the item itself, a link not followed:
-- { kind = "file"|"folder"|"link"|"other", id = "DEV:INO", size, modified,
-- born } or nil when nothing is there.
function Common.status(path)
  local s = IBFileIdentity.identityOfPath_(path)
  if not s then return nil end
  return { kind = s[1], id = string.format("%d:%d", s[2], s[3]), size = s[4], modified = s[5],
    born = s[6] ~= 0 and s[6] or nil, path = path }
end

-- Any item at the path, a dangling link included.
function Common.exists(path) return IBFileIdentity.identityOfPath_(path) ~= nil end

-- Whether a link leads to something.
function Common.link_resolves(path)
  local f = io.open(path, "rb")
  if not f then return false end
  f:close()
  return true
end

function Common.is_folder(path)
  local s = IBFileIdentity.identityOfPath_(path)
  return s ~= nil and s[1] == "folder"
end

-- The extension in lower case, without its dot; "" when there is none.
function Common.extension_of(name)
  local ext = name:match("^.+%.([^.]*)$")
  return ext and ext:lower() or ""
end

-- The photo formats a sort or a rename by date reads dates from, and the
-- other image files the sort has always taken.
Common.kPhotoExtensions = {}
for ext in ("jpg jpeg jpe tif tiff png webp jp2 j2k jpf jpx heic heif avif cr2 cr3 nef dng arw orf rw2 pef raf gif bmp pdf")
    :gmatch("%S+") do
  Common.kPhotoExtensions[ext] = true
end

function Common.is_photo_name(name) return Common.kPhotoExtensions[Common.extension_of(name)] == true end

-- Each key asked for once, when first asked: a sort needs one of them.
local function lazy_properties(d)
  if type(d) == "table" then return d end
  return setmetatable({}, { __index = function(t, key)
    local v = d:objectForKey_(key)
    rawset(t, key, v)
    return v
  end })
end

-- The image's own properties, or nil (not an image, or no reader for them).
local properties_class = false
function Common.image_properties(path)
  if properties_class == false then
    local ok, cls = pcall(function() return IBImageProperties end)
    properties_class = ok and cls or nil
  end
  if not properties_class then return nil end
  local ok, d = pcall(properties_class.propertiesOfFile_, path)
  if not ok or d == nil then return nil end
  return lazy_properties(d)
end

-- Common.image_properties of many files, read at once on every core:
-- Path -> properties, a path left out where there are none.
function Common.image_properties_of(list)
  local found = {}
  if #list == 0 then return found end
  if properties_class == false then Common.image_properties(list[1]) end
  local ok, answers = false, nil
  if properties_class then ok, answers = pcall(properties_class.propertiesOfFiles_, list) end
  if not ok or type(answers) ~= "table" then
    for _, path in ipairs(list) do found[path] = Common.image_properties(path) end
    return found
  end
  for k, path in ipairs(list) do
    local d = answers[k]
    if d then found[path] = lazy_properties(d) end
  end
  return found
end

-- { year, month, day, hour, min, sec } from "YYYY-MM-DD HH:MM:SS", or nil.
function Common.parse_date(text)
  if type(text) ~= "string" then return nil end
  local y, mo, d, h, mi, s = text:match("^(%d%d%d%d)%-(%d%d)%-(%d%d)[ T](%d%d):(%d%d):(%d%d)")
  if not y then return nil end
  return { year = tonumber(y), month = tonumber(mo), day = tonumber(d), hour = tonumber(h), min = tonumber(mi),
    sec = tonumber(s) }
end

-- The local time of seconds since 1970 as the same fields.
function Common.local_date(seconds)
  if not seconds then return nil end
  return os.date("*t", math.floor(seconds))
end

-- strftime's %Y %m %d %H %M %S (and %%) over date fields.
function Common.format_date(fields, layout)
  if layout == "%Y-%m-%d" then return string.format("%04d-%02d-%02d", fields.year, fields.month, fields.day) end
  local values = { Y = string.format("%04d", fields.year), m = string.format("%02d", fields.month),
    d = string.format("%02d", fields.day), H = string.format("%02d", fields.hour), M = string.format("%02d", fields.min),
    S = string.format("%02d", fields.sec), ["%"] = "%" }
  return (layout:gsub("%%(.)", function(c) return values[c] or ("%" .. c) end))
end

-- The exit status of a run: 0 when every item was done, 1 when some
-- failed, 2 when nothing could be done.
function Common.status_of(done, failed)
  if failed == 0 then return 0 end
  if done == 0 then return 2 end
  return 1
end

Common.kDiskFull = "No space left on device"
Common.kCrossDevice = "Invalid cross-device link"

-- Moves an item without replacing anything: a rename, or across file
-- systems a copy and then the original removed. nil when done, else the
-- system's reason.
function Common.move(source, target)
  local why = IBFileTransfer.renamePath_to_(source, target)
  if why ~= Common.kCrossDevice then return why end
  why = IBFileTransfer.copyPath_to_(source, target)
  if why then return why end
  local removed, problem = os.remove(source)
  if removed then return nil end
  os.remove(target)
  return tostring(problem):match(": ([^:]*)$") or tostring(problem)
end

-- What the scans saw: folder -> { [name] = true }, and Path -> { kind, id }.
-- A scan reads only its folders, so a plan can ask these instead of the
-- disk; what changes meanwhile is caught where the change is made.
local listed_names, listed_items = {}, {}
local kKinds = { f = "file", d = "folder", l = "link", o = "other" }

-- Every file below the folder (a deep scan; links are listed, never
-- followed; hidden items, and the names a folder's ".hidden" file lists,
-- are left out), in name order.
function Common.scan(folder, into)
  into = into or {}
  local entries = IBFileIdentity.listFolder_(folder)
  if not entries then return into end
  local device = entries[1]
  local names, subfolders, files = {}, {}, {}
  for k = 2, #entries do
    local kind, inode, name = entries[k]:match("^(%a) (%d+) (.*)$")
    names[name] = true
    if name:sub(1, 1) ~= "." and kind ~= "h" then
      local path = folder .. "/" .. name
      listed_items[path] = { kind = kKinds[kind], id = device .. ":" .. inode, path = path }
      if kind == "d" then subfolders[#subfolders + 1] = path else files[#files + 1] = path end
    end
  end
  listed_names[folder] = names
  table.sort(files)
  table.sort(subfolders)
  -- Files first, then each subfolder's, as a listing shows them.
  for _, path in ipairs(files) do into[#into + 1] = path end
  for _, path in ipairs(subfolders) do Common.scan(path, into) end
  return into
end

-- The item at a Path as a scan saw it, else as lstat says; its dates are
-- read when asked for (Common.dated). nil when nothing is there.
function Common.item(path)
  return listed_items[path] or Common.status(path)
end

function Common.dated(item)
  if item.modified == nil then
    local s = Common.status(item.path)
    item.modified, item.born = s and s.modified or false, s and s.born or nil
  end
  return item
end

-- Whether anything has the Path, from a scan of its folder when there was one.
function Common.taken(path) return Common.taken_in(Common.folder_of(path), Common.name_of(path)) end

-- The same for a name in a folder, for callers that hold both already.
function Common.taken_in(folder, name)
  local names = listed_names[folder]
  if names then return names[name] == true end
  return Common.exists(folder .. "/" .. name)
end

-- The Paths of --source options: files as they are, folders scanned deeply.
-- A Path of the command line made whole (journals and plans hold whole
-- Paths), without a trailing "/".
function Common.absolute(path)
  if path:sub(1, 1) ~= "/" then path = NSURL.fileURLWithPath_(path):path() end
  if #path > 1 then path = path:gsub("/+$", "") end
  return path
end

function Common.expand_sources(list)
  local out = {}
  for _, path in ipairs(list) do
    path = Common.absolute(path)
    if Common.is_folder(path) then Common.scan(path, out) else out[#out + 1] = path end
  end
  return out
end

return Common
