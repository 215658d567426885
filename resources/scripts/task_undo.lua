-- Undoing the newest rename or move-sort from its journal, newest change
-- first, as far as the run went: a change the journal announced but the
-- run never made (it was cut short) is passed over, and nothing is ever
-- written over. What cannot be undone stays in the journal for another try.
local Common = require("common")
local Journal = require("journal")
local Options = require("options")

local UndoTask = {}

local kPreviewLines = 20

local function put_back(entry, kind)
  if kind == "sort" then return Common.move(entry.new_path, entry.old_path) end
  return IBFileTransfer.renamePath_to_(entry.new_path, entry.old_path)
end

function UndoTask.run(ui)
  local o = ui.options or Options.none()
  local list, kind
  if o:has("journal") then
    -- One run's journal, named by whoever made the run (the window's form).
    list = Common.absolute(o:get("journal"))
    kind = Journal.kind_of(list)
    if not kind then Options.usage_error("--journal takes an undo list of a rename or a move-sort, not " .. list) end
    if not Common.exists(list) then return "Nothing to undo: the undo list " .. list .. " is gone (undone already?).", 2 end
  else
    list, kind = Journal.newest()
    if not list then return "Nothing to undo: no rename list is left." end
  end
  local entries, problem = Journal.read(list, kind)
  if not entries then
    ui:error("The undo list " .. list .. " cannot be used: " .. problem .. ".")
    return "Nothing was undone.", 2
  end

  ui:log("Undo list: " .. list)
  for i, e in ipairs(entries) do
    if i > kPreviewLines then
      ui:log(string.format("… and %d more", #entries - kPreviewLines))
      break
    end
    ui:log(e.new_path .. " → " .. e.old)
  end
  local what = kind == "sort" and "sort" or "rename"
  local go = o:confirmed(function()
    local word = kind == "sort" and "place" or "name"
    local text = #entries == 1 and "1 file gets its old " .. word .. " back."
      or string.format("%d files get their old %ss back.", #entries, word)
    return Ask.confirm("Undo the last " .. what .. "?", text, "Undo")
  end)
  if not go then return nil end

  local restored, failed, left = 0, 0, {}
  Tasks.begin(ui, #entries)
  for i = #entries, 1, -1 do
    local e = entries[i]
    local now, before = Common.exists(e.new_path), Common.exists(e.old_path)
    local why
    if not now and before then
      -- Announced, never made: nothing to undo.
    else
      if not now then
        why = "it is no longer there"
      elseif before then
        why = kind == "sort" and "its old place is taken" or "the old name is taken"
      else
        local reason = put_back(e, kind)
        if reason then why = "it could not be " .. (kind == "sort" and "moved back" or "renamed") .. ": " .. reason end
      end
      if why then
        table.insert(left, 1, e)
        ui:log("Failed: " .. e.new_path .. " → " .. e.old .. " (" .. why .. ")")
        if not e.temporary then failed = failed + 1 end
      elseif not e.temporary then
        restored = restored + 1
      end
    end
    ui:progress(#entries - i + 1, #entries, e.old)
  end

  local summary = string.format("Restored %d of %d files (%d failed).", restored, restored + failed, failed)
  if #left > 0 then
    local lines = {}
    for _, e in ipairs(left) do lines[#lines + 1] = e.line .. "\n" end
    local f = io.open(list, "wb")
    if f then
      f:write(table.concat(lines))
      f:close()
    end
    return summary .. " The undo list keeps the files not restored: " .. list, Common.status_of(restored, failed)
  end
  local used = list:gsub("%.txt$", "-undone.txt")
  if IBFileTransfer.renamePath_to_(list, used) then os.remove(list) end
  if Common.exists(list) then ui:error("The used undo list " .. list .. " could not be put aside.") end
  return summary, 0
end

-- What undoing the journal of `o` (else the newest) would do, without
-- changing anything, as the window's form previews it: rows { source,
-- target, state, note, shown } newest change first, and the totals. The
-- changes are played back in order, so a chain's name freed by a later
-- change counts as free.
function UndoTask.plan(o)
  local list, kind
  if o:has("journal") and o:get("journal") then
    list = o:get("journal")
    kind = Journal.kind_of(list)
  else
    list, kind = Journal.newest()
  end
  if not list or not kind or not Common.exists(list) then return nil, "Nothing to undo: no rename list is left." end
  local entries, problem = Journal.read(list, kind)
  if not entries then return nil, "The undo list " .. list .. " cannot be used: " .. problem .. "." end
  local present = {}
  local function there(p)
    if present[p] ~= nil then return present[p] end
    return Common.exists(p)
  end
  -- A file parked under a temporary name is shown under the name it has now.
  local parked = {}
  for _, e in ipairs(entries) do
    if e.temporary then parked[e.old_path] = e.new_path end
  end
  local rows, ready, stuck = {}, 0, 0
  for i = #entries, 1, -1 do
    local e = entries[i]
    local now, before = there(e.new_path), there(e.old_path)
    local row = { source = e.new_path, target = e.old_path, shown = parked[e.new_path] }
    if not now and before then
      row.state, row.note = "passed", "never made: nothing to undo"
    elseif not now then
      row.state, row.note = "failed", "it is no longer there"
    elseif before then
      row.state, row.note = "taken", kind == "sort" and "its old place is taken" or "the old name is taken"
    else
      row.state, row.note = "undo", kind == "sort" and "move back" or "rename back"
      present[e.new_path], present[e.old_path] = false, true
    end
    if not e.temporary then
      rows[#rows + 1] = row
      if row.state == "undo" then ready = ready + 1 elseif row.state ~= "passed" then stuck = stuck + 1 end
    end
  end
  return rows, string.format("%s: %d to put back, %d cannot be undone.", Common.name_of(list), ready, stuck)
end

return UndoTask
