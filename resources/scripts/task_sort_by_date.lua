-- Sorting images into one folder per day, DEST/YYYY/YYYY-MM-DD, by their
-- capture date (else their modification date), their modification date or
-- their creation date, copied or moved.
--
-- The whole plan is made first, shown and confirmed: each image's place,
-- with names that collide given "-2", "-3", and identical files already in
-- place skipped, so running the task twice transfers nothing the second
-- time. Nothing is ever written over. Just before its transfer, each image
-- must still be the item the plan saw; a move is journaled before it is
-- made, so "undo" can take it back.
local Common = require("common")
local Journal = require("journal")
local Options = require("options")

SortByDateTask = {}

local kMaxVariants = 9999
local kShownRows = 20
local kUndated = "Undated"

local name_of = Common.name_of

-- Same size and the same bytes: the image is already there.
local function same_contents(fh, a, b)
  if a == b then return true end
  if fh:hGetFileSizeOfPath_(a) ~= fh:hGetFileSizeOfPath_(b) then return false end
  local da, db = NSData.dataWithContentsOfFile_(a), NSData.dataWithContentsOfFile_(b)
  return da ~= nil and db ~= nil and da:isEqualToData_(db)
end

-- "beach.jpg" with 2 gives "beach-2.jpg"; a name without an extension, or
-- whose only dot leads it, takes the number at its end.
local function variant(name, number)
  local stem, ext = name:match("^(.+)(%.[^.]*)$")
  if not stem or ext == "." then return name .. "-" .. number end
  return stem .. "-" .. number .. ext
end

-- Where `source` goes in `folder`: the Path and "free" when nothing is there
-- yet (nor planned), or "same" when an identical file already is; nil when
-- every name is taken by other files. claimed: Paths planned for others.
function SortByDateTask.place_in(fh, _, source, folder, claimed, folder_is_new)
  local name = name_of(source)
  for number = 1, kMaxVariants do
    local candidate = number == 1 and name or variant(name, number)
    local target = folder .. "/" .. candidate
    if not (claimed and claimed[target]) then
      if folder_is_new or not Common.taken(target) then return target, "free" end
      if same_contents(fh, source, target) then return target, "same" end
    end
  end
  return nil
end

local function ask_images()
  -- The rename modes list every file, so that the task can say what it passes over.
  local found = Ask.files_or_folder("Sort which images?", "Choose image files, or a folder whose images are all sorted.",
    "rename", "renameDir", "sort")
  if not found or #found == 0 then return nil end
  return found
end

local function ask_destination()
  return Ask.folder_or_recent("Sort the images into which folder?", "The folders sorted into lately come first.",
    RecentFolders.list(), "Choose the folder to sort into", "sort-destination")
end

local kDates = { "taken", "modified", "created" }

-- The sources, the destination, "copy" or "move", the date and where
-- undated images go; nil as soon as one is cancelled.
local function ask_all(o)
  local images
  if o:has("source") then
    images = Common.expand_sources(o:get("source"))
  else
    images = o:answer("source", "--source PATH", ask_images)
  end
  if not images then return nil end
  local dest = o:answer("destination", "--destination DIR", ask_destination)
  if not dest then return nil end
  local how
  if o:has("copy") then how = "copy" elseif o:has("move") then how = "move" end
  if not how then
    if not o.can_ask then Options.usage_error("missing --copy or --move (there is no terminal to ask on)") end
    local pick = Ask.choose("Copy or move the images?", "Copying leaves the originals where they are.", { "Copy", "Move" })
    if not pick then return nil end
    how = pick == 1 and "copy" or "move"
  end
  local date = o:answer_or("date", "taken", function()
    local pick = Ask.choose("Sort by which date?", "The date taken is the capture date in the image's metadata.",
      { "Date taken", "Modification date", "Creation date" })
    return pick and kDates[pick]
  end)
  if not date then return nil end
  local undated = "fallback"
  if date == "taken" then
    undated = o:answer_or("undated", "fallback", function()
      local pick = Ask.choose("Images without a date taken?", nil, { "Sort by modification date", "Into Undated/" })
      return pick and (pick == 1 and "fallback" or "folder")
    end)
    if not undated then return nil end
  end
  return images, dest, how, date, undated
end

-- Path -> capture date text ("YYYY-MM-DD HH:MM:SS"), for the files that
-- have one, read at once on every core.
local function capture_dates_of(list)
  local found = {}
  if #list == 0 then return found end
  local ok, answers = pcall(function() return IBImageProperties.captureDatesOfFiles_(list) end)
  if ok and type(answers) == "table" then
    for k, path in ipairs(list) do
      if answers[k] then found[path] = answers[k] end
    end
    return found
  end
  for path, props in pairs(Common.image_properties_of(list)) do found[path] = props.captureDate end
  return found
end

local function day_text(fields) return fields and Common.format_date(fields, "%Y-%m-%d") end

-- The day of an image by the chosen date, "YYYY-MM-DD" (or "undated"), and
-- whether the modification date stood in for a missing capture date; nil
-- and why not.
local function day_of(path, st, date, undated, captured)
  if date == "taken" then
    local day = captured[path] and captured[path]:match("^(%d%d%d%d%-%d%d%-%d%d)[ T]%d%d:%d%d:%d%d")
    if day then return day, false end
    if undated == "folder" then return "undated", false end
    return day_text(Common.local_date(Common.dated(st).modified or nil)), true
  elseif date == "modified" then
    return day_text(Common.local_date(Common.dated(st).modified or nil)), false
  end
  if not Common.dated(st).born then return nil, "its creation date cannot be read" end
  return day_text(Common.local_date(st.born)), false
end

local kDateNames = { taken = "modification date", modified = "modification date", created = "creation date" }

-- The plan: one row per source, in order. A row is { source, name, id,
-- state = "copy"|"move"|"same"|"failed"|"passed", target, folders, why }.
local function make_plan(fh, images, dest, how, date, undated)
  local rows, claimed, folders = {}, {}, {}
  local totals = { transfer = 0, same = 0, failed = 0, fallback = 0, not_images = 0, links = 0, others = 0 }
  -- A folder's state: "folder" (there), "new" (to be made), or why not.
  local function folder_state(path)
    if folders[path] == nil then
      local s = Common.status(path)
      if not s then folders[path] = "new"
      elseif s.kind == "folder" then folders[path] = "folder"
      else folders[path] = path .. " is there but is not a folder" end
    end
    return folders[path]
  end
  -- A day's folders, their state found once for all its images.
  local days = {}
  local function day_folders(day)
    local d = days[day]
    if d then return d end
    local chain
    if day == "undated" then
      chain = { dest .. "/" .. kUndated }
    else
      local year = dest .. "/" .. day:sub(1, 4)
      chain = { year, year .. "/" .. day }
    end
    d = { chain = chain, new = false }
    for _, f in ipairs(chain) do
      local state = folder_state(f)
      if state == "new" then d.new = true elseif state ~= "folder" then d.problem = state; break end
    end
    days[day] = d
    return d
  end
  -- The capture dates of every image, read in one go.
  local items, photo, captured = {}, {}, {}
  if date == "taken" then
    local wanted = {}
    for k, path in ipairs(images) do
      local st = Common.item(path)
      items[k] = st or false
      if st and st.kind == "file" then
        photo[k] = Common.is_photo_name(name_of(path))
        if photo[k] then wanted[#wanted + 1] = path end
      end
    end
    captured = capture_dates_of(wanted)
  end
  for k, path in ipairs(images) do
    local row = { source = path, name = name_of(path) }
    rows[#rows + 1] = row
    local st = items[k]
    if st == nil then st = Common.item(path) elseif st == false then st = nil end
    if st and st.kind == "link" then
      row.state, row.why = "passed", Common.link_resolves(path) and "is a link" or "is a link to nothing"
      totals.links = totals.links + 1
    elseif st and st.kind ~= "file" then
      row.state, row.why = "passed", "is not a file"
      totals.others = totals.others + 1
    elseif st and not (photo[k] or photo[k] == nil and Common.is_photo_name(row.name)) then
      row.state, row.why = "passed", "is not an image"
      totals.not_images = totals.not_images + 1
    else
      local day, fallback
      if st then day, fallback = day_of(path, st, date, undated, captured) end
      if not day then
        row.state, row.why = "failed", (type(fallback) == "string" and fallback) or "its " .. kDateNames[date] .. " cannot be read"
      else
        row.id = st.id
        local d = day_folders(day)
        if d.problem then
          row.state, row.why = "failed", d.problem
        else
          row.day, row.folders = d.chain[#d.chain], d.chain
          local target, state = SortByDateTask.place_in(fh, nil, path, row.day, claimed, d.new)
          if not target then
            row.state, row.why = "failed", "every free name is taken"
          else
            row.target = target
            row.state = state == "same" and "same" or how
            if state ~= "same" then claimed[target] = true end
            if fallback == true then totals.fallback = totals.fallback + 1 end
          end
        end
      end
    end
    if row.state == "same" then totals.same = totals.same + 1
    elseif row.state == "failed" then totals.failed = totals.failed + 1
    elseif row.state ~= "passed" then totals.transfer = totals.transfer + 1 end
  end
  return rows, totals, folders
end

local function relative(path, dest) return path:sub(1, #dest + 1) == dest .. "/" and path:sub(#dest + 2) or path end

local function row_text(row, dest)
  if row.state == "copy" or row.state == "move" then return row.source .. " → " .. relative(row.target, dest) end
  if row.state == "same" then return row.source .. ": already in " .. relative(row.day, dest) .. ", skipped" end
  if row.state == "failed" then return row.source .. ": cannot be sorted: " .. row.why end
  return row.source .. ": " .. row.why .. ", left alone"
end

local function totals_text(totals, how)
  return string.format("Plan: %d to %s, %d already there, %d cannot be sorted, %d left alone.", totals.transfer, how,
    totals.same, totals.failed, totals.links + totals.others + totals.not_images)
end

local function show_plan(ui, rows, totals, dest, how, all)
  ui:log("Into " .. dest .. ":")
  for i, row in ipairs(rows) do
    if not all and i > kShownRows then
      ui:log(string.format("… and %d more", #rows - kShownRows))
      break
    end
    ui:log(row_text(row, dest))
  end
  ui:log(totals_text(totals, how))
end

local function confirm_plan(ui, o, rows, totals, dest, how)
  show_plan(ui, rows, totals, dest, how, o:dry_run())
  return o:confirmed(function()
    while true do
      local pick = Ask.choose("Sort these images?", totals_text(totals, how),
        { how == "move" and "Move" or "Copy", "Show the whole plan", "Cancel" })
      if pick == 1 then return true end
      if pick ~= 2 then return false end
      show_plan(ui, rows, totals, dest, how, true)
    end
  end)
end

local function passed_notes(totals, fallback_name)
  local notes = {}
  if totals.fallback > 0 then
    notes[#notes + 1] = string.format("%s no date taken and sorted by %s.",
      totals.fallback == 1 and "1 image had" or totals.fallback .. " images had", fallback_name)
  end
  if totals.not_images > 0 then
    notes[#notes + 1] = totals.not_images == 1 and "1 file is not an image and was left alone."
      or string.format("%d files are not images and were left alone.", totals.not_images)
  end
  if totals.links > 0 then
    notes[#notes + 1] = totals.links == 1 and "1 link was left alone." or string.format("%d links were left alone.", totals.links)
  end
  if totals.others > 0 then
    notes[#notes + 1] = string.format("%s not a file and left alone.", totals.others == 1 and "1 item is" or totals.others .. " items are")
  end
  return #notes > 0 and " " .. table.concat(notes, " ") or ""
end

function SortByDateTask.run(ui)
  local o = ui.options or Options.none()
  local images, dest, how, date, undated = ask_all(o)
  if not images then
    ui:log("Nothing to sort.")
    return nil
  end

  local fh = cNSFileHandling.new()
  dest = Common.absolute(dest)
  -- A folder, a link to one, or nothing yet: it is made once the plan is agreed.
  local function unusable()
    ui:error("Nothing was sorted: " .. dest .. " is not a folder that can hold the images.")
    return nil, 2
  end
  local there = Common.status(dest)
  if there and there.kind ~= "folder" and fh:hGetFilesAtPath_(dest) == nil then return unusable() end

  local rows, totals, folder_states = make_plan(fh, images, dest, how, date, undated)
  if not confirm_plan(ui, o, rows, totals, dest, how) then
    if o:dry_run() then return "Dry run: nothing was changed.", 0 end
    ui:log("Nothing was sorted.")
    return nil
  end
  if not there and (fh:hCreateDirectory_(dest) == "FAILED" or not Common.is_folder(dest)) then return unusable() end
  if not RecentFolders.remember(dest) then ui:log("Could not keep " .. dest .. " among the recent folders.") end

  local moving = how == "move"
  local journal = moving and Journal.new("sort") or nil
  -- The folders the plan found are not made again.
  local made = {}
  for f, state in pairs(folder_states) do made[f] = state == "folder" or nil end
  local function ensure_folders(row)
    for _, f in ipairs(row.folders) do
      if not made[f] then
        local why = IBFileTransfer.makeFolder_(f)
        if why then return false, "could not make the folder " .. f .. " (" .. why .. ")" end
        made[f] = true
      end
    end
    return true
  end

  local images_rows = {}
  for _, row in ipairs(rows) do
    if row.state == "passed" then ui:log(row.name .. " " .. row.why .. ": left alone.") else images_rows[#images_rows + 1] = row end
  end

  -- Copies run on worker threads, each source checked there just before
  -- its copy; the results come back in the plan's order.
  local batch
  if not moving then
    local jobs = {}
    for _, row in ipairs(images_rows) do
      if row.state == "copy" then
        local job = { row.source, row.target, row.id }
        for _, f in ipairs(row.folders) do
          if not made[f] then job[#job + 1] = f end
        end
        jobs[#jobs + 1] = job
      end
    end
    if #jobs > 0 then
      batch = IBTransferBatch.new()
      batch:copyRows_(jobs)
    end
  end
  local handed, at = nil, 0
  -- Whether the batch still holds the result of a copy it ran.
  local function more_copies()
    if handed and at < #handed then return true end
    if not batch then return false end
    handed, at = batch:results(), 0
    return handed ~= nil
  end
  local function next_copy()
    if not more_copies() then return nil end
    at = at + 1
    return handed[at]
  end

  local transferred, skipped, failed = 0, 0, 0
  local disk_full = false
  local function not_sorted(row, why)
    failed = failed + 1
    ui:error("Could not sort " .. row.name .. ": " .. why .. "; the original is untouched.")
  end
  local function refused(row)
    failed = failed + 1
    ui:error("Could not sort " .. row.name .. ": " .. row.source .. " is no longer the file the plan was made for; left alone.")
  end
  local function transferred_to(row, reason)
    if not reason then
      transferred = transferred + 1
      ui:log((moving and "Moved " or "Copied ") .. row.name .. " to " .. row.target)
      return
    end
    failed = failed + 1
    ui:error("Could not " .. how .. " " .. row.name .. " to " .. row.day .. ": the original is untouched. " .. reason .. ".")
    -- Every later item would fail the same way.
    if reason == Common.kDiskFull then disk_full, ui.stopping = true, true end
  end
  -- false when the copy was not tried (the disk was full before it).
  local function copy_one(row)
    local r = next_copy()
    if r == true then transferred_to(row)
    elseif r == false then refused(row)
    elseif r == "" or r == nil then return false
    elseif r[2] then
      not_sorted(row, "could not make the folder " .. r[2] .. " (" .. r[1] .. ")")
      if r[1] == Common.kDiskFull then disk_full, ui.stopping = true, true end
    else transferred_to(row, r[1]) end
    return true
  end
  local function move_one(row)
    local st = Common.status(row.source)
    if not st or st.id ~= row.id or st.kind ~= "file" then return refused(row) end
    -- A name taken meanwhile makes the move fail: it never replaces.
    local ok, why = ensure_folders(row)
    if ok then
      ok, why = journal:add(row.target, row.source)
      if not ok then why = "the undo journal cannot be written (" .. tostring(why) .. ")" end
    end
    if not ok then return not_sorted(row, why) end
    transferred_to(row, Common.move(row.source, row.target))
  end

  -- Stops between items when asked to, or once the disk is full; copies
  -- the workers had started by then are still reported.
  local seen, stopping = 0, false
  Tasks.begin(ui, #images_rows)
  for k, row in ipairs(images_rows) do
    if not stopping and k > 1 and (ui.cancelled and ui:cancelled() or ui.stopping) then
      stopping = true
      if batch then batch:cancel() end
    end
    if stopping and not more_copies() then break end
    local counted = true
    if row.state == "failed" then
      not_sorted(row, row.why)
    elseif row.state == "same" then
      skipped = skipped + 1
      ui:log(row.name .. " is already in " .. row.day .. ": skipped.")
    elseif moving then
      move_one(row)
    else
      counted = copy_one(row)
    end
    if counted then seen = seen + 1 end
    ui:progress(k, #images_rows, row.source)
  end
  if journal then journal:close() end
  ui.journal = journal and journal.path
  local left = seen == #images_rows and "" or string.format(" Stopped before the other %d.", #images_rows - seen)

  local done_word = moving and "moved" or "copied"
  local summary = string.format("Sorted %s into %s: %d %s, %d skipped, %d failed.", Tasks.count(seen, "image"), dest, transferred,
    done_word, skipped, failed)
  if disk_full and seen < #images_rows then
    summary = summary .. string.format(" Stopped: the disk is full; %d not tried.", #images_rows - seen)
    left = ""
  end
  return summary .. left .. passed_notes(totals, "their modification date"), Common.status_of(transferred + skipped, failed
    + (#images_rows - seen))
end

-- The plan for the answers of `o` without asking or changing anything, as
-- the window's form previews it: rows { source, target, state, note } and
-- the totals; nil and what is missing while the answers are not enough.
function SortByDateTask.plan(o)
  local sources, dest = o:get("source"), o:get("destination")
  if not sources or #sources == 0 then return nil, "Choose the images to sort." end
  if not dest or dest == "" then return nil, "Choose the folder to sort into." end
  dest = Common.absolute(dest)
  local how = o:has("move") and "move" or "copy"
  local date = o:get("date") or "taken"
  local undated = date == "taken" and o:get("undated") or "fallback"
  local rows, totals = make_plan(cNSFileHandling.new(), Common.expand_sources(sources), dest, how, date, undated)
  local out = {}
  for k, row in ipairs(rows) do
    local note = row.state
    if row.state == "same" then note = "already there: skipped"
    elseif row.state == "failed" then note = "cannot be sorted: " .. row.why
    elseif row.state == "passed" then note = row.why .. ": left alone" end
    out[k] = { source = row.source, target = row.target, state = row.state, note = note }
  end
  return out, totals_text(totals, how)
end

return SortByDateTask
