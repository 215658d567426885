-- The recent folders: shows one in the file manager, or forgets them all.
RecentFoldersTask = {}

local function count_text(n) return n == 1 and "1 recent folder" or string.format("%d recent folders", n) end

function RecentFoldersTask.run(ui)
  local shown = 0
  while true do
    local folders, note = RecentFolders.list()
    if note and shown == 0 then ui:log(note) end
    if #folders == 0 then return note and "No recent folders to show." or "No recent folders." end
    local pick, other = Ask.pick("Recent folders", "Choose a folder to show it in the file manager.", folders,
      "Show in file manager", { "Forget all", "Done" })
    if not pick and not other then
      if shown == 0 then return nil end
      return count_text(#folders) .. "."
    end
    if other == 2 then return count_text(#folders) .. "." end
    if other == 1 then
      if not RecentFolders.forget_all() then
        ui:error("The recent folders could not be forgotten.")
        return nil
      end
      return "Forgot " .. count_text(#folders) .. "."
    end
    cNSFileHandling.hShowInFinder_(folders[pick])
    ui:log("Asked the file manager to show " .. folders[pick] .. ".")
    shown = shown + 1
  end
end
