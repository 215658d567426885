-- hCallShellScript: converts the staged PNG into a PDF beside it with the
-- image tool installed beside the runner, and answers nothing either way.
local check = require("check")
local fs = check.fs
local q = fs.q
local TB = cToolBox


local temp = TB.hGetTempDir()
local input, output = temp .. "/conversion.png", temp .. "/conversion.pdf"

local function pages(path)
  local p = io.popen("pdfinfo " .. q(path) .. " 2>/dev/null")
  local info = p:read("a")
  p:close()
  return tonumber(info:match("\nPages:%s*(%d+)") or info:match("^Pages:%s*(%d+)"))
end

-- Without a staging folder or an input, nothing is reported and nothing written.
check.eq(select("#", TB.hCallShellScript_(nil)), 0, "answers nothing without an input")
check.falsy(fs.exists(output), "and writes no output")
fs.mkdir(temp)
fs.write(input, "not an image")
check.eq(TB.hCallShellScript_("anything"), nil, "an input that holds no image reports nothing")
check.falsy(fs.exists(output), "and writes no output")

-- A PNG at the input becomes a one-page PDF at the output, whatever the argument.
fs.write(input, check.tiny_png)
local elsewhere = fs.fresh("elsewhere")
for _, argument in ipairs({ { "nil", nil }, { "a Path", elsewhere .. "/x.png" }, { "a number", 3 },
                            { "a table", { "-s", "format", "jpeg" } } }) do
  fs.write(output, "earlier")
  check.eq(TB.hCallShellScript_(argument[2]), nil, argument[1] .. ": answers nothing")
  check.eq(pages(output), 1, argument[1] .. ": the output is replaced by a one-page PDF")
end
check.eq(#fs.list(elsewhere), 0, "the argument names no file to write")
check.raises("unrecognized selector", "it is a class operation", function() TB.new():hCallShellScript_(nil) end)

check.done()
