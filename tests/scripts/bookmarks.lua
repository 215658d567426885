-- Keeping a chosen folder across runs: bookmark data, its base64 text, and
-- resolving it again, in this process and in a new one.
local check = require("check")
local fs = check.fs
local sh = cNSStringHandling.new()
local qv = QVbookmarks.new()

local function data(s) return NSData.dataWithBytes_length_(s, #s) end

-- Base64 text.
local all = {}
for b = 0, 255 do all[#all + 1] = string.char(b) end
for _, s in ipairs({ "", "f", "fo", "foo", "foob", "fooba", "foobar", table.concat(all), string.rep("\0\255", 1000) }) do
  local text = sh:hConvertNSdToNSstr_(data(s))
  check.eq(type(text), "string", "base64 of " .. #s .. " bytes is text")
  check.falsy(text:find("[\r\n]"), "base64 of " .. #s .. " bytes is one line")
  local back = sh:hConvertNSstrToNSd_(text)
  check.truthy(back and back:isEqualToData_(data(s)), #s .. " bytes come back byte for byte")
end
check.eq(sh:hConvertNSdToNSstr_(data("foobar")), "Zm9vYmFy", "the standard alphabet")
check.eq(sh:hConvertNSdToNSstr_(data("\251\255")), "+/8=", "with + and / and padding")
check.eq(sh:hConvertNSstrToNSd_(""):length(), 0, "empty text gives empty data, not absent")
check.truthy(sh:hConvertNSstrToNSd_(" Zm9v\nYmFy\r\n"):isEqualToData_(data("foobar")), "line breaks and spaces are skipped")
for _, text in ipairs({ "Zm9vYg", "Zg=", "Zm9vY", "Zg==Zg==", "=Zg=" }) do
  check.eq(sh:hConvertNSstrToNSd_(text), nil, "incomplete groups: " .. text)
end
check.eq(sh:hConvertNSdToNSstr_(nil), nil, "absent data")
check.eq(sh:hConvertNSstrToNSd_(nil), nil, "absent text")
check.raises("unrecognized selector", "text is not data", function() return sh:hConvertNSdToNSstr_("foo") end)

-- A folder's bookmark, kept as text, resolves in a new run.
local work = fs.fresh("bookmarks")
local chosen = work .. "/Chosen photos é"
fs.mkdir(chosen)
local bookmark = qv:bookmarkForURL_(NSURL.fileURLWithPath_(chosen))
check.truthy(bookmark and bookmark:className() == "NSData", "a folder's URL gives bookmark data")
local text = sh:hConvertNSdToNSstr_(bookmark)
check.falsy(text:find("[\r\n]"), "its text is one line")
local url = qv:urlForBookmark_(sh:hConvertNSstrToNSd_(text))
check.eq(url and url:path(), chosen, "it resolves to the folder")
check.eq(url and url:absoluteString():sub(-1), "/", "as a folder's URL")

local child = work .. "/resolve.lua"
fs.write(child, [[
local text = io.read("a")
local url = QVbookmarks.new():urlForBookmark_(cNSStringHandling.new():hConvertNSstrToNSd_(text))
io.write(url and url:absoluteString() or "absent")
]])
local function resolve_in_new_process(t)
  fs.write(work .. "/bookmark.txt", t)
  local p = io.popen(fs.q(os.getenv("TEST_RUNNER")) .. " " .. fs.q(child) .. " < " .. fs.q(work .. "/bookmark.txt"))
  local out = p:read("a")
  p:close()
  return out
end
check.eq(resolve_in_new_process(text), url:absoluteString(), "and so it does in a new process")

-- One changed character, foreign bytes, and URLs without an item.
local changed = text:sub(1, 20) .. (text:sub(21, 21) == "A" and "B" or "A") .. text:sub(22)
check.eq(qv:urlForBookmark_(sh:hConvertNSstrToNSd_(changed)), nil, "an altered bookmark answers absent")
check.eq(resolve_in_new_process(changed), "absent", "in a new process too")
fs.write(work .. "/photo.jpg", "\255\216\255\224 not a bookmark at all, but long enough to look like one")
check.eq(qv:urlForBookmark_(NSData.dataWithContentsOfFile_(work .. "/photo.jpg")), nil, "a file's bytes are no bookmark")
check.eq(qv:urlForBookmark_(data("")), nil, "empty data is no bookmark")
check.eq(qv:urlForBookmark_(nil), nil, "absent data")
check.eq(qv:bookmarkForURL_(NSURL.fileURLWithPath_(work .. "/missing")), nil, "a URL whose item does not exist")
check.eq(qv:bookmarkForURL_(NSURL.URLWithString_("https://example.org/photos/")), nil, "a URL that is not a file URL")
check.eq(qv:bookmarkForURL_(nil), nil, "an absent URL")
check.raises("unrecognized selector", "a path is not a URL", function() return qv:bookmarkForURL_(chosen) end)

-- Replaced by another folder of the same name: stale, so absent.
fs.write(chosen .. "/inside.jpg", "x")
check.eq(qv:urlForBookmark_(bookmark):path(), chosen, "new contents keep the folder")
assert(fs.sh("rm -r " .. fs.q(chosen) .. " && mkdir " .. fs.q(chosen)))
check.eq(qv:urlForBookmark_(bookmark), nil, "a replaced folder answers absent")
check.eq(resolve_in_new_process(text), "absent", "in a new process too")
assert(fs.sh("rmdir " .. fs.q(chosen)))
check.eq(qv:urlForBookmark_(bookmark), nil, "a missing folder answers absent")

local fresh = qv:bookmarkForURL_(NSURL.fileURLWithPath_(work))
check.eq(qv:urlForBookmark_(fresh):path(), work, "new data comes only from a URL held again")

check.raises("unrecognized selector", "bookmarks belong to instances",
  function() return QVbookmarks.bookmarkForURL_(NSURL.fileURLWithPath_(work)) end)
check.done()
