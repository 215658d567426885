-- Shallow listings, the extension filter, and the two URL helpers.
local check = require("check")
local fs = check.fs
local TB = cToolBox
local tb = TB.new()

local w = fs.fresh("listing")
for _, f in ipairs({ "a.jpg", "b.JPG", "c.png", ".h.jpg", "x.tar.gz" }) do fs.write(w .. "/" .. f, f) end
fs.mkdir(w .. "/d.jpg")
fs.write(w .. "/d.jpg/e.jpg", "e")
local base = "file://" .. w .. "/"

-- Names of URLs, in the order given, or nil.
local function shown(urls)
  if urls == nil then return nil end
  local out = {}
  for _, u in ipairs(urls) do out[#out + 1] = u:absoluteString():sub(#base + 1) end
  return table.concat(out, " ")
end
local function sorted(urls)
  local out = {}
  for name in shown(urls):gmatch("%S+") do out[#out + 1] = name end
  table.sort(out)
  return table.concat(out, " ")
end

local all = shown(TB.hGetFilesInDir_(w))
check.eq(sorted(TB.hGetFilesInDir_(w)), "a.jpg b.JPG c.png d.jpg/ x.tar.gz", "the class listing")
check.eq(shown(tb:hGetEveryFilesInDir_(w)), all, "the instance listing is the same, in the same order")
check.eq(TB.hGetFilesInDir_(w .. "/none"), nil, "no folder: absent")
check.eq(tb:hGetEveryFilesInDir_(w .. "/a.jpg"), nil, "a file: absent")
check.raises("NSInvalidArgumentException", "an absent Path", TB.hGetFilesInDir_, nil)

-- In listing order inside each group.
local function in_listing_order(...)
  local wanted = {}
  for _, n in ipairs({ ... }) do wanted[n] = true end
  local out = {}
  for name in all:gmatch("%S+") do if wanted[name] then out[#out + 1] = name end end
  return table.concat(out, " ")
end

for _, case in ipairs({
  { list = { "jpg" }, want = "a.jpg" },
  { list = { "jpg", "png" }, want = "a.jpg c.png" },
  { list = { "png", "jpg" }, want = "c.png a.jpg" },
  { list = { "jpg", "jpg" }, want = "a.jpg a.jpg" },
  { list = { "jpg", "*" }, want = "a.jpg " .. all },
  { list = { "*", "png" }, want = all },
  { list = { "*" }, want = all },
  { list = {}, want = "" },
  { list = nil, want = "" },
  { list = { "gz", "tar.gz" }, want = "x.tar.gz x.tar.gz" },
  { list = { "JPG" }, want = "b.JPG" },
  { list = { "jpg/" }, want = "d.jpg/" },
  { list = { "*.jpg" }, want = "" },
  { list = { "g" }, want = "" },
  { list = { "jpg", "gz", "png" }, want = "a.jpg x.tar.gz c.png" },
  { list = { "jpg", "png", "*" }, want = "a.jpg c.png " .. in_listing_order("a.jpg", "b.JPG", "c.png", "d.jpg/", "x.tar.gz") },
}) do
  local what = "extensions {" .. table.concat(case.list or { "nil" }, ",") .. "}"
  check.eq(shown(tb:hGetTypeFilesInDir__(w, case.list)), case.want, what)
  check.eq(shown(tb:hGetFilesInDirToo____(w, case.list, "x", nil)), case.want, what .. ", four-argument form")
end
check.eq(shown(tb:hGetTypeFilesInDir__(w .. "/none", { "*" })), "", "a missing folder: empty, with \"*\" too")
check.eq(shown(tb:hGetFilesInDirToo____(w .. "/none", { "jpg" }, nil, nil)), "", "and in the four-argument form")
check.raises("unrecognized selector", "an extension that is not text", tb.hGetTypeFilesInDir__, tb, w, { "jpg", 5 })

-- The suffix test reads the URL text: escaped characters never match.
do
  local v = fs.fresh("escaped")
  fs.write(v .. "/a.my ext", "")
  fs.write(v .. "/b.é", "")
  check.eq(#tb:hGetTypeFilesInDir__(v, { "my ext" }), 0, "an extension with a space")
  check.eq(#tb:hGetTypeFilesInDir__(v, { "é" }), 0, "an extension beyond ASCII")
  check.eq(#tb:hGetTypeFilesInDir__(v, { "my%20ext" }), 1, "its escaped text does match")
end

-- Text into a URL.
for _, case in ipairs({
  { text = "/tmp/My Pictures/a b.jpg", want = "/tmp/My%20Pictures/a%20b.jpg" },
  { text = "https://example.com:8080/a b/c?d=e&f=g#top", want = "https://example.com:8080/a%20b/c?d=e&f=g#top" },
  { text = "/photos/été.jpg", want = "/photos/%C3%A9t%C3%A9.jpg" },
  { text = "100%", want = "100%25" },
  { text = "a\tb\"c<d>e\\f^g`h{i|j}", want = "a%09b%22c%3Cd%3Ee%5Cf%5Eg%60h%7Bi%7Cj%7D" },
  { text = "mailto:me@host!$&'()*+,;=", want = "mailto:me@host!$&'()*+,;=" },
  { text = "/x/\xFF.jpg", want = "/x/%FF.jpg" },
}) do
  local url = TB.hNSStrToUrl_(case.text)
  check.eq(url and url:absoluteString(), case.want, "URL of " .. case.text)
end
check.eq(TB.hNSStrToUrl_("/tmp/a[1].jpg"), nil, "brackets in a path: no URL")
check.eq(TB.hNSStrToUrl_(nil), nil, "no text: no URL")
check.eq(TB.hNSStrToUrl_("/tmp/a b"):path(), "/tmp/a b", "the URL's path reads back as the text")

-- Opening URLs where nothing handles them.
do
  local started = os.time()
  check.eq(TB.hShowURL_("x-imagebatch-nothing:here"), nil, "a scheme nothing handles")
  check.eq(TB.hShowURL_("not a url"), nil, "text that is no URL")
  check.eq(TB.hShowURL_(nil), nil, "no text")
  check.truthy(os.time() - started < 30, "all come back")
end

-- Each item by what it leads to: a link to a folder is a folder, a dangling
-- link is not; a name that is no UTF-8 keeps its bytes; the folder's Path is
-- read as written, slashes and all.
do
  local v = fs.fresh("kinds")
  fs.mkdir(v .. "/sub")
  fs.write(v .. "/f.jpg", "")
  fs.write(v .. "/caf\xE9.jpg", "")
  assert(fs.sh("ln -s sub " .. fs.q(v .. "/to-sub") .. " && ln -s f.jpg " .. fs.q(v .. "/to-f") ..
    " && ln -s none " .. fs.q(v .. "/dangling") .. " && ln -s dangling " .. fs.q(v .. "/to-dangling")))
  local prefix = "file://" .. v .. "/"
  for _, given in ipairs({ v, v .. "/", v .. "//", (v:gsub("/", "//")) }) do
    local names, paths = {}, {}
    for _, u in ipairs(TB.hGetFilesInDir_(given)) do
      local text = u:absoluteString()
      check.eq(text:sub(1, #prefix), prefix, "every URL under the folder, from " .. given)
      names[#names + 1] = text:sub(#prefix + 1)
      paths[u:path()] = true
    end
    table.sort(names)
    check.eq(table.concat(names, " "), "caf%E9.jpg dangling f.jpg sub/ to-dangling to-f to-sub/", "the kinds, from " .. given)
    check.truthy(paths[v .. "/caf\xE9.jpg"], "a name that is no UTF-8 comes back as its bytes")
  end
end

check.done()
