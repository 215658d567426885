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

-- The folder's Path for one bookmark text; otherwise nil and whether the
-- text must be kept: data whose key is unusable or that another key sealed
-- may resolve again once its key is back, so only a folder known to be gone
-- (or replaced) lets its entry go.
local function resolve(strings, bookmarks, text)
  local data = strings:hConvertNSstrToNSd_(text)
  if not data then return nil, false end
  local url = bookmarks:urlForBookmark_(data)
  if url then return without_trailing_slash(url:path()) end
  local status = IBBookmarks.statusOfBookmark_(data)
  return nil, status ~= "gone" and status ~= "stale", status
end

-- Each kept entry: { text = bookmark text, path = its folder }, newest first,
-- one per folder; then the texts kept unresolved, and why.
local function resolved_entries(fh)
  local strings, bookmarks = cNSStringHandling.new(), QVbookmarks.new()
  local texts = stored_texts(fh)
  local kept, seen, held, why = {}, {}, {}, nil
  for _, text in ipairs(texts) do
    local path, hold, status = resolve(strings, bookmarks, text)
    if path and not seen[path] and #kept < kMax then
      seen[path] = true
      kept[#kept + 1] = { text = text, path = path }
    elseif hold and #held < kMax then
      held[#held + 1] = text
      why = why or status
    end
  end
  return kept, #kept + #held ~= #texts, held, why
end

local function texts_of(entries, held)
  local texts = {}
  for k, e in ipairs(entries) do texts[k] = e.text end
  for _, t in ipairs(held or {}) do texts[#texts + 1] = t end
  return texts
end

local function held_note(held, why)
  if #held == 0 then return nil end
  local what = #held == 1 and "1 recent folder is" or string.format("%d recent folders are", #held)
  if why == "key unusable" then
    return what .. " kept but not shown: the bookmark key cannot be used. Put it back to see them again."
  end
  return what .. " kept but not shown: remembered under another bookmark key."
end

-- The remembered folders that still resolve; those known to be gone are
-- dropped from the file. The second answer, when there is one, tells the
-- user why some are kept without being shown.
function RecentFolders.list()
  local fh = cNSFileHandling.new()
  local entries, dropped, held, why = resolved_entries(fh)
  if dropped then store(fh, texts_of(entries, held)) end
  local paths = {}
  for k, e in ipairs(entries) do paths[k] = e.path end
  return paths, held_note(held, why)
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
  local entries, _, held = resolved_entries(fh)
  local list = { { text = text, path = path } }
  for _, e in ipairs(entries) do
    if e.path ~= path and #list < kMax then list[#list + 1] = e end
  end
  return store(fh, texts_of(list, held))
end

function RecentFolders.forget_all()
  local fh = cNSFileHandling.new()
  if not exists(fh, store_path()) then return true end
  return store(fh, {})
end
