-- The application's delegate, named in Info.plist; the host calls its launch
-- handler once every script is loaded.
local AppDelegate = ASSuperclass:subclass("AppDelegate")

function AppDelegate:applicationDidFinishLaunching_(notification)
  local args = NSProcessInfo:processInfo():arguments()
  print("imagebatch: ready (" .. (#args - 1) .. " argument(s))")
end
