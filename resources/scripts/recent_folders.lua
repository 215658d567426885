-- The folders the user sorted into lately, kept across launches as bookmark
-- text in a property list of the application's home, newest first.
RecentFolders = {}

local kKey = "RecentFolders"
local kMax = 8
local kEmptyList = '<?xml version="1.0" encoding="UTF-8"?>\n'
  .. '<plist version="1.0">\n<dict/>\n</plist>\n'

local function store_path() return cToolBox.hGetHomeDir() .. "/RecentFolders.plist" end

-- Any item at the path: its own date is there exactly when it exists.
local function exists(fh, path) return fh:hGetModificationDateFile__(path, "0") ~= "(null)" end

local function without_trailing_slash(path)
  if #path > 1 then path = path:gsub("/+$", "") end
  if path == "" then return "/" end
  return path
end

-- The stored bookmark texts, as they are in the file.
local function stored_texts(fh)
  local texts = fh:readPlist__(store_path(), kKey)
  if type(texts) ~= "table" then return {} end
  local out = {}
  for _, t in ipairs(texts) do
    if type(t) == "string" then out[#out + 1] = t end
  end
  return out
end

-- The property-list update writes only into a file that is already there.
local function store(fh, texts)
  local path = store_path()
  if not exists(fh, path) then
    if fh:hCreateDirectory_(cToolBox.hGetHomeDir()) == "FAILED" then return false end
    fh:hWritHTMLFile__(path, kEmptyList)
  end
  fh:writeToPlist___(path, kKey, texts)
  return true
end

-- The folder's Path for one bookmark text, or nil when it no longer resolves.
local function resolve(strings, bookmarks, text)
  local data = strings:hConvertNSstrToNSd_(text)
  if not data then return nil end
  local url = bookmarks:urlForBookmark_(data)
  if not url then return nil end
  return without_trailing_slash(url:path())
end

-- Each kept entry: { text = bookmark text, path = its folder }, newest first,
-- one per folder.
local function resolved_entries(fh)
  local strings, bookmarks = cNSStringHandling.new(), QVbookmarks.new()
  local texts = stored_texts(fh)
  local kept, seen = {}, {}
  for _, text in ipairs(texts) do
    local path = resolve(strings, bookmarks, text)
    if path and not seen[path] and #kept < kMax then
      seen[path] = true
      kept[#kept + 1] = { text = text, path = path }
    end
  end
  return kept, #kept ~= #texts
end

local function texts_of(entries)
  local texts = {}
  for k, e in ipairs(entries) do texts[k] = e.text end
  return texts
end

-- The remembered folders that still resolve; the others are dropped from
-- the file.
function RecentFolders.list()
  local fh = cNSFileHandling.new()
  local entries, dropped = resolved_entries(fh)
  if dropped then store(fh, texts_of(entries)) end
  local paths = {}
  for k, e in ipairs(entries) do paths[k] = e.path end
  return paths
end

-- Puts the folder first. False when no bookmark can be made for it (it is
-- not there) or the list cannot be stored.
function RecentFolders.remember(path)
  if type(path) ~= "string" or path == "" then return false end
  local fh = cNSFileHandling.new()
  local data = QVbookmarks.new():bookmarkForURL_(NSURL.fileURLWithPath_(path))
  if not data then return false end
  local text = cNSStringHandling.new():hConvertNSdToNSstr_(data)
  if not text then return false end
  path = without_trailing_slash(path)
  local entries = resolved_entries(fh)
  local list = { { text = text, path = path } }
  for _, e in ipairs(entries) do
    if e.path ~= path and #list < kMax then list[#list + 1] = e end
  end
  return store(fh, texts_of(list))
end

function RecentFolders.forget_all()
  local fh = cNSFileHandling.new()
  if not exists(fh, store_path()) then return true end
  return store(fh, {})
end
