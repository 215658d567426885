-- Converting one image: the save dialog's popups choose the format and the
-- JPEG quality, and its writers do the work. The dialog answers what was
-- chosen even when nothing could be written, so the file is looked for on
-- disk before the task says it wrote it.

-- The registry (tasks.lua) finds the task by this global when it runs.
ConvertTask = {}
local Convert = ConvertTask

local kWriters = { pdf = true, png = true, tiff = true, bmp = true, gif = true, jpeg = true, jp2 = true }

-- The date layout that sorts as text in time order.
local kDateLayout = "0"
local function now_text() return os.date("%Y-%m-%d-%H-%M-%S") end

function Convert.run(ui)
  local chosen = cToolBox.hOpenDialogFiles_("rescale")
  if not chosen or #chosen == 0 then return nil end
  local source = chosen[1]
  if #chosen > 1 then ui:log(string.format("Only the first of the %d chosen images is converted: %s", #chosen, source)) end

  local fh = cNSFileHandling.new()
  local started = now_text()
  local result = cToolBox.new():hSaveDialogFile_(source)
  if not result then
    ui:log("Nothing was written: the save dialog was cancelled.")
    return nil
  end
  local target, format = result[1]:path(), result[2]

  -- A file there from before the dialog is not a file this run wrote.
  local written = fh:hGetModificationDateFile__(target, kDateLayout)
  if written ~= "(null)" and written >= started and fh:hGetFileSizeOfPath_(target) > 0 then
    return "Wrote " .. target .. " as " .. format .. "."
  end
  if not kWriters[format] then
    ui:error("Nothing was written: \"" .. tostring(format) .. "\" is not a format this application can write.")
  else
    ui:error("Nothing was written: " .. source .. " could not be read as an image, or " .. target
      .. " could not be written.")
  end
  return "No file was written."
end

