-- One hidden rule: the deep scan leaves out what the shallow listing leaves
-- out, the names in a folder's ".hidden" file included, at every level.
local check = require("check")
local fs, panels = check.fs, check.panels

local w = fs.fresh("hidden-rule")
local tree = w .. "/photos"
fs.mkdir(tree .. "/secretdir")
fs.mkdir(tree .. "/sub")
for _, name in ipairs({ "a.jpg", "secret.jpg", ".dot.jpg", "secretdir/in.jpg", "sub/b.jpg", "sub/also.jpg", "sub/secret.jpg" }) do
  fs.write(tree .. "/" .. name, name)
end
fs.write(tree .. "/.hidden", "secret.jpg\nsecretdir\n")
fs.write(tree .. "/sub/.hidden", "also.jpg\n")

local function names(urls, base)
  local out = {}
  for _, u in ipairs(urls or {}) do out[#out + 1] = (type(u) == "string" and u or u:path()):sub(#base + 2) end
  table.sort(out)
  return table.concat(out, " ")
end

check.eq(names(cToolBox.hGetFilesInDir_(tree), tree), "a.jpg sub", "listing: .hidden names left out")
check.eq(names(cToolBox.hGetFilesInDir_(tree .. "/sub"), tree .. "/sub"), "b.jpg secret.jpg",
  "listing of the subfolder: its own .hidden only")
for _, mode in ipairs({ "sortDir", "renameDir" }) do
  panels.answer("confirm\t" .. tree)
  check.eq(names(cToolBox.hOpenDialogFilesOC_(mode), tree), "a.jpg sub/b.jpg sub/secret.jpg",
    mode .. ": the scan hides the same names and does not enter a hidden folder")
end
panels.take_log()

-- A folder given on the command line is scanned by the same rule: the sort
-- and the rename pass over what the folder's ".hidden" files hide.
for _, args in ipairs({
  { "--task", "sort-by-date", "--destination", w .. "/sorted", "--copy", "--date", "modified" },
  { "--task", "rename", "--pattern", "x-{name}.{ext}" },
}) do
  table.insert(args, "--source")
  table.insert(args, tree)
  table.insert(args, "--dry-run")
  local r = check.app.run(args, {}, { home = w .. "/home" })
  check.eq(r.status, 0, args[2] .. ": dry run; " .. r.stderr)
  for _, name in ipairs({ "a.jpg", "b.jpg" }) do
    check.truthy(r.stdout:find(name, 1, true), args[2] .. ": " .. name .. " in the plan")
  end
  for _, name in ipairs({ "in.jpg", "also.jpg", "dot.jpg" }) do
    check.falsy(r.stdout:find(name, 1, true), args[2] .. ": " .. name .. " is hidden and not planned")
  end
end

check.done()
