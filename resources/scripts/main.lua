-- The bundle's scripts, loaded as modules: the helpers first, then the
-- registry of tasks, the window and the delegate the host launches.
require("common")
ConsoleUI = require("console_ui")
require("ask")
require("recent_folders")
require("tasks")
require("main_window")
require("app_delegate")
