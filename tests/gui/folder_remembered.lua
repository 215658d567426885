-- A folder panel with a purpose: the first starts in the pictures folder,
-- the next in the folder chosen in the first.
local check = require("check")
local folder, pictures = ...

local function choose()
  local panel = NSOpenPanel.openPanel()
  panel:setCanChooseFiles_(false)
  panel:setCanChooseDirectories_(true)
  panel:setTitle_("Choose the folder to sort into")
  panel:setIdentifier_("sort-destination")
  check.eq(panel:runModal(), 1, "confirmed")
  local urls = panel:URLs()
  return urls[1] and urls[1]:path()
end

check.eq(choose(), folder, "the typed folder")
check.eq(choose(), folder, "the folder the second panel starts in")
check.done()
