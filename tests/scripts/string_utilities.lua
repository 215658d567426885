-- The string operations as a script sees them: coerced numbers, mutable text
-- changed in place, absent arguments, and the errors that reach the script.
local check = require("check")
local sh = cNSStringHandling.new()

local function show(v) return type(v) == "string" and string.format("%q", v) or tostring(v) end
local function name(op, args)
  local shown = {}
  for i = 1, args.n or #args do shown[i] = show(args[i]) end
  return op .. "(" .. table.concat(shown, ", ") .. ")"
end

-- { operation, expected answer, arguments... }; nil is an absent argument.
local function row(op, expected, ...) return { op = op, expected = expected, args = table.pack(...) } end
local cases = {
  row("hChangeCaseFiles__", "hello world", "hello wORLD", "1"),
  row("hChangeCaseFiles__", "HELLO WORLD", "hello wORLD", "2"),
  row("hChangeCaseFiles__", "Hello World", "hello wORLD", "3"),
  row("hChangeCaseFiles__", "hello wORLD", "hello wORLD", "0"),
  row("hChangeCaseFiles__", "hello wORLD", "hello wORLD", "4"),
  row("hChangeCaseFiles__", "HELLO WORLD", "hello wORLD", 2),
  row("hChangeCaseFiles__", "HELLO WORLD", "hello wORLD", 2.0),
  row("hChangeCaseFiles__", "hello wORLD", "hello wORLD", " 2"),
  row("hChangeCaseFiles__", "42", 42, "0"),
  row("hChangeCaseFiles__", "2.5", 2.5, "2"),
  row("hChangeCaseFiles__", "3", 3.0, "0"),
  row("hChangeCaseFiles__", "1", true, "0"),
  row("hChangeCaseFiles__", "0", false, "0"),
  row("hChangeCaseFiles__", "(NULL)", nil, "2"),
  row("hChangeCaseFiles__", "x", "x", nil),
  row("hChangeCaseFiles__", "STRASSE", "straße", "2"),

  row("hReplaceStringInString___", "a_b_c", "a-b-c", "-", "_"),
  row("hReplaceStringInString___", "Abc", "Abc", "a", "x"),
  row("hReplaceStringInString___", "ba", "aaa", "aa", "b"),
  row("hReplaceStringInString___", "a5b", "a-b", "-", 5),
  row("hReplaceStringInString___", "v2.5", "v1", 1, 2.5),
  row("hReplaceStringInString___", "x", "(null)x", nil, ""),
  row("hReplaceStringInString___", "a(null)", "a-", "-", nil),
  row("hReplaceStringInString___", nil, nil, "a", "b"),

  row("hRemoveNonLetters__", "IMG0042copyjpg", "IMG_0042 (copy).jpg", "NA"),
  row("hRemoveNonLetters__", "IMGcopyjpg", "IMG_0042 (copy).jpg", "OL"),
  row("hRemoveNonLetters__", "IMG_0042 (copy).jpg", "IMG_0042 (copy).jpg", "na"),
  row("hRemoveNonLetters__", "Café1", "Café 1!", "NA"),
  row("hRemoveNonLetters__", "Cafe\u{301}", "Cafe\u{301} 1!", "OL"),
  row("hRemoveNonLetters__", "(null)", nil, "NA"),
  row("hRemoveNonLetters__", "(null)", nil, "xx"),
  row("hRemoveNonLetters__", "42", 42, "xx"),

  row("hStripString___", "photo", "photo.jpg", "fRight", 4),
  row("hStripString___", "jpg", "photo.jpg", "fLeft", 6),
  row("hStripString___", "", "photo.jpg", "fRight", 9),
  row("hStripString___", "photo.jpg", "photo.jpg", "fRight", 0),
  row("hStripString___", "", "photo.jpg", "fLeft", 9),
  row("hStripString___", "photo.jpg", "photo.jpg", "fRight", 10),
  row("hStripString___", "photo.jpg", "photo.jpg", "fLeft", 10),
  row("hStripString___", "photo.jpg", "photo.jpg", "fRight", -1),
  row("hStripString___", "photo.jpg", "photo.jpg", "fLeft", -1),
  row("hStripString___", "photo.jpg", "photo.jpg", "fright", 4),
  row("hStripString___", "photo.jpg", "photo.jpg", nil, 4),
  row("hStripString___", "", "", "fRight", 3),
  row("hStripString___", "", "", "fLeft", -1),
  row("hStripString___", "(null)", nil, "fRight", 1),
  row("hStripString___", "photo", "photo.jpg", "fRight", 4.0),

  row("hSubsectionString___", "photo", "photo.jpg", 0, 5),
  row("hSubsectionString___", "jpg", "photo.jpg", 6, 3),
  row("hSubsectionString___", "", "photo.jpg", 9, 0),
  row("hSubsectionString___", "photo.jpg", "photo.jpg", 6, 4),
  row("hSubsectionString___", "photo.jpg", "photo.jpg", -1, 2),
  row("hSubsectionString___", "photo.jpg", "photo.jpg", 2, -1),
  row("hSubsectionString___", "(null)", nil, 0, 1),

  row("hConcatString___", "IMG_001", "IMG", "_", "001"),
  row("hConcatString___", "(null)", nil, "_", "001"),
  row("hConcatString___", "(null)", nil, nil, nil),
  row("hConcatString___", "", "", "", ""),

  row("hStringContainsString__", "YES", "Holiday.JPG", "jpg"),
  row("hStringContainsString__", "NO", "Holiday.JPG", ""),
  row("hStringContainsString__", "NO", "Holiday.JPG", "png"),
  row("hStringContainsString__", "YES", "STRASSE.txt", "straße"),
  row("hStringContainsString__", "NO", nil, "a"),
  row("hStringContainsString__", "NO", nil, nil),

  row("hStringBeginsWith__", "YES", "IMG_001", "IMG"),
  row("hStringBeginsWith__", "NO", "IMG_001", "img"),
  row("hStringBeginsWith__", "NO", "IMG_001", ""),
  row("hStringBeginsWith__", "NO", "IMG_001", nil),
  row("hStringBeginsWith__", "NO", nil, "IMG"),

  row("hStringEndWith__", "YES", "a.jpg", ".jpg"),
  row("hStringEndWith__", "NO", "a.jpg", ".JPG"),
  row("hStringEndWith__", "YES", "a.jpg", ""),
  row("hStringEndWith__", "NO", "a.jpg", "xa.jpg"),
  row("hStringEndWith__", "NO", "a.jpg", nil),
  row("hStringEndWith__", "NO", nil, ""),
  row("hStringEndWith__", "NO", "cafe\u{301}", "é"),  -- unit for unit
}
for _, c in ipairs(cases) do
  local ok, got = pcall(sh[c.op], sh, table.unpack(c.args, 1, c.args.n))
  check.truthy(ok, name(c.op, c.args) .. " raises nothing (" .. tostring(got) .. ")")
  if ok then check.eq(got, c.expected, name(c.op, c.args)) end
end

-- Splitting answers a sequence of texts.
for _, c in ipairs({
  { "a,b,,c", ",", { "a", "b", "", "c" } },
  { ",a", ",", { "", "a" } },
  { "a,", ",", { "a", "" } },
  { "abc", "-", { "abc" } },
  { "abc", "", { "abc" } },
  { "1021", 2, { "10", "1" } },
  { 1.5, ".", { "1", "5" } },
  { "x(null)y", nil, { "x", "y" } },
  { nil, "u", { "(n", "ll)" } },
}) do
  local got = sh:hSplitString__(c[1], c[2])
  local what = "split " .. show(c[1]) .. " at " .. show(c[2])
  check.eq(type(got), "table", what .. " answers a sequence")
  check.eq(table.concat(got, "|"), table.concat(c[3], "|"), what)
  check.eq(#got, #c[3], what .. ": pieces")
end

-- Insertion changes the caller's mutable text in place.
for _, c in ipairs({
  { 1, "X", "aXbc" }, { 3, "X", "abcX" }, { 0, 7, "7abc" }, { 0, 2.5, "2.5abc" }, { 2, nil, "ab(null)c" },
  { 4, "X", "abc" }, { -1, "X", "abc" },
}) do
  local m = NSMutableString.stringWithString_("abc")
  local kept = m
  local what = "insert " .. show(c[2]) .. " at " .. c[1]
  check.eq(sh:hInsertStringInString___(m, c[2], c[1]), c[3], what)
  check.eq(tostring(kept), c[3], what .. ": the caller's object")
end
check.eq(sh:hInsertStringInString___("abc", "X", 1), "abc", "an unchangeable text comes back unchanged")
check.eq(sh:hInsertStringInString___(nil, "X", 0), "(null)", "an absent text")
check.eq(sh:hInsertStringInString___(42, "X", 0), "42", "a number cannot be changed either")
local m = NSMutableString.stringWithString_("ab")
sh:hInsertStringInString___(m, "-", 1)
sh:hInsertStringInString___(m, "-", 3)
check.eq(tostring(m), "a-b-", "insertions add up")
check.eq(sh:hReplaceStringInString___(m, "-", ""), "ab", "mutable text is text for the other operations")
check.eq(tostring(m), "a-b-", "and is not changed by them")
check.raises("must be an integer", "a fraction as a position", function() return sh:hInsertStringInString___(m, "x", 0.5) end)

-- Dates: the text is localized; an absent date reads "(null)".
local text = sh:hNSDateToNSString_(NSDate.dateWithTimeIntervalSince1970_(1720107045))
check.truthy(type(text) == "string" and #text > 10, "a date gives its text: " .. show(text))
check.eq(sh:hNSDateToNSString_(nil), "(null)", "an absent date")
-- The user's settings are read by a process as it starts: ask fresh ones.
local child = os.getenv("TEST_WORK") .. "/date.lua"
check.fs.write(child, [[
io.write(cNSStringHandling.new():hNSDateToNSString_(NSDate.dateWithTimeIntervalSince1970_(1720107045)))
]])
local function date_in(env)
  local p = io.popen("env " .. env .. " " .. check.fs.q(os.getenv("TEST_RUNNER")) .. " " .. check.fs.q(child))
  local out = p:read("a")
  p:close()
  return out
end
local us, de = date_in("LANG=en_US.UTF-8 TZ=UTC"), date_in("LANG=de_DE.UTF-8 TZ=UTC")
check.eq(us, "7/4/24, 3:30:45\u{202F}PM Coordinated Universal Time", "in a United States setting")
check.eq(de, "04.07.24, 15:30:45 Koordinierte Weltzeit", "in a German setting")
check.eq(date_in("LANG=de_DE.UTF-8 TZ=Asia/Tokyo"), "05.07.24, 00:30:45 Japanische Normalzeit", "in another zone")
check.eq(date_in("LANG=en_US.UTF-8 LC_TIME=de_DE.UTF-8 TZ=UTC"), de, "LC_TIME counts for dates")

-- Errors of the platform steps are not caught: they reach the script.
local invalid, unrecognized = "^NSInvalidArgumentException", "^NSInvalidArgumentException: .*unrecognized selector"
for _, c in ipairs({
  { invalid, "an absent second part", function() return sh:hConcatString___("a", nil, "c") end },
  { invalid, "an absent third part", function() return sh:hConcatString___("a", "b", nil) end },
  { unrecognized, "a number as a part", function() return sh:hConcatString___("a", 5, "c") end },
  { unrecognized, "a number as first part", function() return sh:hConcatString___(5, "b", "c") end },
  { invalid, "an absent search text", function() return sh:hStringContainsString__("abc", nil) end },
  { unrecognized, "a number searched in", function() return sh:hStringContainsString__(123, "2") end },
  { unrecognized, "a number to replace in", function() return sh:hReplaceStringInString___(12, "1", "x") end },
  { unrecognized, "a number to strip", function() return sh:hStripString___(12, "fLeft", 1) end },
  { unrecognized, "a number to take a part of", function() return sh:hSubsectionString___(12, 0, 1) end },
  { unrecognized, "a number's letters", function() return sh:hRemoveNonLetters__(12, "NA") end },
  { unrecognized, "text as a date", function() return sh:hNSDateToNSString_("2024-07-04") end },
  { unrecognized, "a number as prefix", function() return sh:hStringBeginsWith__("12", 1) end },
  { unrecognized, "a number as suffix", function() return sh:hStringEndWith__("12", 2) end },
}) do
  check.raises(c[1], c[2], c[3])
end
check.raises("unrecognized selector", "the string operations belong to instances",
  function() return cNSStringHandling.hConcatString___("a", "b", "c") end)

check.done()
