-- The "Convert images" page: which images, the folder the copies go into,
-- their format and quality, the largest side, and the metadata.
local Common = require("common")

local kFormats = { "pdf", "png", "tiff", "bmp", "gif", "jpeg", "jp2" }
local kWithQuality = { jpeg = true, jp2 = true }

local function format_of(form) return kFormats[form.formatList:indexOfSelectedItem() + 1] or "jpeg" end

return {
  task = "convert", ui = "convert_form", purpose = "convert",
  files_title = "Choose the images to convert", folder_title = "Choose the folder of images to convert",
  destination_question = "Put the copies into which folder?",
  destination_title = "Choose the folder the copies go into", files_mode = "rename",
  columns = { "Name", "Folder", "New name", "Into", "Plan" },

  values = function(form)
    local size = math.tointeger(tonumber((form.maxSizeField:stringValue() or ""):match("^%s*(%d+)%s*$") or "")) or 0
    return { source = form:currentSources(), destination = form:text("destinationField"), format = format_of(form),
      quality = math.max(1, form.qualityList:indexOfSelectedItem() + 1), ["max-size"] = size,
      metadata = form.keepMetadataButton:state() == 1 and "keep" or "strip" }
  end,
  changed = function(form) form.qualityList:setEnabled_(kWithQuality[format_of(form)] == true) end,
  plan = function(o) return require("task_convert").plan(o) end,
  row = function(r)
    return { Common.name_of(r.source), Common.folder_of(r.source), r.target and Common.name_of(r.target) or "",
      r.target and Common.folder_of(r.target) or "", r.note }
  end,
  result_folder = function(v) return Common.absolute(v.destination) end,
}
