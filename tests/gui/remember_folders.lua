-- Makes the given folders the application's recent folders, oldest first.
dofile(os.getenv("IMAGEBATCH_APP") .. "/Contents/Resources/scripts/recent_folders.lua")
for _, path in ipairs({ ... }) do assert(RecentFolders.remember(path), "cannot remember " .. path) end
