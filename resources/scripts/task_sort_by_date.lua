-- Sorting images into one folder per day, DEST/YYYY/YYYY-MM-DD, by their
-- modification or creation date, copied or moved.
--
-- The copy and the move replace whatever stands at their destination, so a
-- free name is found before each transfer: an image never lands on another
-- file. An identical file already in place counts as sorted, so running the
-- task twice transfers nothing the second time.
SortByDateTask = {}

local kMaxVariants = 9999
-- The year-first layout: "2024-07-14-10-00-00".
local kYearFirst = "0"

local function name_of(path) return path:match("[^/]*$") end

-- Any item at the path, a dangling link included: its own date is there
-- exactly when it exists.
local function exists(fh, path) return fh:hGetModificationDateFile__(path, kYearFirst) ~= "(null)" end

-- A folder answers a listing; a file or nothing answers none.
local function is_folder(fh, path) return fh:hGetFilesAtPath_(path) ~= nil end

-- Same size and the same bytes: the image is already there.
local function same_contents(fh, a, b)
  if a == b then return true end
  if fh:hGetFileSizeOfPath_(a) ~= fh:hGetFileSizeOfPath_(b) then return false end
  local da, db = NSData.dataWithContentsOfFile_(a), NSData.dataWithContentsOfFile_(b)
  return da ~= nil and db ~= nil and da:isEqualToData_(db)
end

-- "beach.jpg" with 2 gives "beach-2.jpg"; a name without an extension, or
-- whose only dot leads it, takes the number at its end.
local function variant(strings, name, number)
  local pieces = strings:hSplitString__(name, ".")
  local suffix = "-" .. string.format("%d", number)
  if #pieces < 2 or pieces[1] == "" or pieces[#pieces] == "" then
    return strings:hConcatString___(name, suffix, "")
  end
  local stem = pieces[1]
  for k = 2, #pieces - 1 do stem = strings:hConcatString___(stem, ".", pieces[k]) end
  return strings:hConcatString___(stem, suffix, strings:hConcatString___("", ".", pieces[#pieces]))
end

-- Where `source` goes in `folder`: the Path and "free" when nothing is there
-- yet, or "same" when an identical file already is; nil when every name is
-- taken by other files.
function SortByDateTask.place_in(fh, strings, source, folder)
  local name = name_of(source)
  for number = 1, kMaxVariants do
    local candidate = number == 1 and name or variant(strings, name, number)
    local target = folder .. "/" .. candidate
    if not exists(fh, target) then return target, "free" end
    if same_contents(fh, source, target) then return target, "same" end
  end
  return nil
end

-- The year's and the day's folders under dest for a date text, or nil when
-- the text is not a date (a file whose date cannot be read gives "(null)").
local function day_folder(strings, stamp, dest)
  local parts = strings:hSplitString__(stamp, "-")
  if #parts ~= 6 then return nil end
  for _, p in ipairs(parts) do
    if not p:match("^%d+$") then return nil end
  end
  local day = strings:hConcatString___(strings:hConcatString___(parts[1], "-", parts[2]), "-", parts[3])
  return dest .. "/" .. parts[1], dest .. "/" .. parts[1] .. "/" .. day
end

-- Each folder made (or found) once per run: true, or false and why not.
local function ensure_folder(fh, made, path)
  if made[path] == nil then
    local answer = fh:hCreateDirectory_(path)
    if answer == "FAILED" then
      made[path] = "could not make the folder " .. path
    elseif not is_folder(fh, path) then
      made[path] = path .. " is there but is not a folder"
    else
      made[path] = true
    end
  end
  if made[path] == true then return true end
  return false, made[path]
end

local function ask_images()
  local found = Ask.files_or_folder("Sort which images?", "Choose image files, or a folder whose images are all sorted.",
    "sort", "sortDir")
  if not found or #found == 0 then return nil end
  return found
end

local function ask_destination()
  return Ask.folder_or_recent("Sort the images into which folder?", "The folders sorted into lately come first.",
    RecentFolders.list(), "Choose the folder to sort into", "sort-destination")
end

-- The images, the destination, copy (1) or move (2), and the date: the
-- modification (1) or creation (2) date; nil as soon as one is cancelled.
local function ask_all()
  local images = ask_images()
  if not images then return nil end
  local dest = ask_destination()
  if not dest then return nil end
  local how = Ask.choose("Copy or move the images?", "Copying leaves the originals where they are.", { "Copy", "Move" })
  if not how then return nil end
  local source = Ask.choose("Sort by which date?", nil, { "Modification date", "Creation date" })
  if not source then return nil end
  return images, dest, how, source
end

function SortByDateTask.run(ui)
  local images, dest, how, source = ask_all()
  if not images then
    ui:log("Nothing to sort.")
    return nil
  end

  local fh, strings = cNSFileHandling.new(), cNSStringHandling.new()
  if #dest > 1 then dest = dest:gsub("/+$", "") end
  if fh:hCreateDirectory_(dest) == "FAILED" or not is_folder(fh, dest) then
    ui:error("Nothing was sorted: " .. dest .. " is not a folder that can hold the images.")
    return nil
  end
  if not RecentFolders.remember(dest) then ui:log("Could not keep " .. dest .. " among the recent folders.") end

  local moving = how == 2
  local verb, done_word = moving and "move" or "copy", moving and "moved" or "copied"
  local date_of = source == 1 and function(p) return fh:hGetModificationDateFile__(p, kYearFirst) end
    or function(p) return fh:hGetCreationDateFile__(p, kYearFirst) end
  local date_name = source == 1 and "modification date" or "creation date"

  local made = {}
  local transferred, skipped, failed = 0, 0, 0
  local seen, left = Tasks.each(images, ui, function(path)
    local name = name_of(path)
    local year, day = day_folder(strings, date_of(path), dest)
    local ok, why = false, nil
    if not year then
      why = "its " .. date_name .. " cannot be read"
    else
      ok, why = ensure_folder(fh, made, year)
      if ok then ok, why = ensure_folder(fh, made, day) end
    end
    if not ok then
      failed = failed + 1
      ui:error("Could not sort " .. name .. ": " .. why .. "; the original is untouched.")
    else
      local target, state = SortByDateTask.place_in(fh, strings, path, day)
      if not target then
        failed = failed + 1
        ui:error("Could not " .. verb .. " " .. name .. " to " .. day .. ": every free name is taken; the original is untouched.")
      elseif state == "same" then
        skipped = skipped + 1
        ui:log(name .. " is already in " .. day .. ": skipped.")
      else
        local answer = moving and fh:hMoveFileTo__(path, target) or cNSFileHandling.hCopyFileTo__(path, target)
        if answer == "OK" then
          transferred = transferred + 1
          ui:log((moving and "Moved " or "Copied ") .. name .. " to " .. target)
        else
          failed = failed + 1
          ui:error("Could not " .. verb .. " " .. name .. " to " .. day .. ": the original is untouched.")
        end
      end
    end
  end)

  local summary = string.format("Sorted %s into %s: %d %s, %d skipped, %d failed.", Tasks.count(seen, "image"), dest, transferred,
    done_word, skipped, failed)
  return summary .. left
end
