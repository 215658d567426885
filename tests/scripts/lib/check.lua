-- A small checking library for scripts run through imagebatch-script.
local check = { passed = 0, failed = 0 }

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end

local function report(ok, what, detail)
  if ok then
    check.passed = check.passed + 1
  else
    check.failed = check.failed + 1
    io.stderr:write("FAILED: ", what or "?", detail and (": " .. detail) or "", "\n",
      debug.traceback("", 3):gsub("^\n", ""), "\n")
  end
  return ok
end

function check.eq(actual, expected, what)
  return report(actual == expected, what, "expected " .. show(expected) .. ", got " .. show(actual))
end

function check.truthy(value, what) return report(value and true or false, what, "got " .. show(value)) end
function check.falsy(value, what) return report(not value, what, "got " .. show(value)) end

-- fn must raise an error whose message matches pattern.
function check.raises(pattern, what, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then return report(false, what, "no error was raised") end
  return report(tostring(err):match(pattern) ~= nil, what, "error was " .. show(err))
end

function check.done()
  print(string.format("%d passed, %d failed", check.passed, check.failed))
  if check.failed > 0 then os.exit(1) end
end

-- ---- files, for fixtures and for looking at results ----
local fs = {}
check.fs = fs

function fs.q(path) return "'" .. path:gsub("'", "'\\''") .. "'" end
function fs.sh(cmd) return os.execute(cmd) == true end
-- What a command prints, without its last line end.
function fs.output(cmd)
  local p = io.popen(cmd)
  local s = p:read("a")
  p:close()
  return (s:gsub("\n$", ""))
end
function fs.write(path, content)
  local f = assert(io.open(path, "wb"))
  f:write(content)
  f:close()
end
function fs.read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("a")
  f:close()
  return s
end
function fs.mkdir(path) assert(fs.sh("mkdir -p " .. fs.q(path))) end
function fs.exists(path) return fs.sh("test -e " .. fs.q(path) .. " -o -L " .. fs.q(path)) end
function fs.is_dir(path) return fs.sh("test -d " .. fs.q(path) .. " -a ! -L " .. fs.q(path)) end
function fs.is_link(path) return fs.sh("test -L " .. fs.q(path)) end
function fs.readlink(path)
  local p = io.popen("readlink -n " .. fs.q(path))
  local s = p:read("a")
  p:close()
  return s
end
function fs.list(path)
  local p = io.popen("ls -A " .. fs.q(path) .. " 2>/dev/null")
  local names = {}
  for line in p:lines() do names[#names + 1] = line end
  p:close()
  return names
end

-- A fresh folder for one group of cases.
local counter = 0
function fs.fresh(name)
  counter = counter + 1
  local dir = os.getenv("TEST_WORK") .. "/case-" .. counter .. "-" .. (name or "")
  fs.mkdir(dir)
  return dir
end

-- A 4×3 RGB PNG, for operations that need a real image.
check.tiny_png = ("89504e470d0a1a0a0000000d49484452000000040000000308020000003b9639910000002a49444154789c0dc7310100300cc330032b88c0e969280151809b3e010e2e1e429cb8f1f253a76ebdfa00e3b70df96c6ccbd20000000049454e44ae426082")
  :gsub("..", function(h) return string.char(tonumber(h, 16)) end)

-- ---- replayed panels ----
-- Each answer is one line of the replay file, read as panels run; the log
-- has one line per panel that ran.
local panels = {}
check.panels = panels

function panels.answer(...)
  local f = assert(io.open(os.getenv("IMAGEBATCH_PANEL_REPLAY"), "ab"))
  for _, line in ipairs({ ... }) do f:write(line, "\n") end
  f:close()
end

-- The lines logged since the last call.
function panels.take_log()
  local path = os.getenv("IMAGEBATCH_PANEL_LOG")
  local lines = {}
  local f = io.open(path, "rb")
  if f then
    for line in f:lines() do lines[#lines + 1] = line end
    f:close()
  end
  io.open(path, "wb"):close()
  return lines
end

-- ---- the application, started from its bundle ----
-- Each run gets replay answers and a panel log of its own; the HOME and
-- the rest of the test's environment carry over.
local app = {}
check.app = app

local runs = 0

local function read_lines(path)
  local lines = {}
  local f = io.open(path, "rb")
  if f then
    for line in f:lines() do lines[#lines + 1] = line end
    f:close()
  end
  return lines
end

-- args: the host's arguments. opts.home: its HOME (made if missing);
-- opts.env: more variables; opts.tiny_fs = { path =, size = }: the host runs
-- in a mount namespace of its own with a tmpfs of that size at path, and
-- the result's tiny_files lists the files left in it.
function app.run(args, replay_lines, opts)
  opts = opts or {}
  runs = runs + 1
  local base = os.getenv("TEST_WORK") .. "/app-run-" .. runs
  fs.write(base .. ".replay", #replay_lines > 0 and table.concat(replay_lines, "\n") .. "\n" or "")
  local env = { IMAGEBATCH_PANELS = "replay", IMAGEBATCH_PANEL_REPLAY = base .. ".replay",
    IMAGEBATCH_PANEL_LOG = base .. ".log" }
  if opts.home then
    fs.mkdir(opts.home)
    env.HOME = opts.home
  end
  for k, v in pairs(opts.env or {}) do env[k] = v end
  local words = { "env" }
  for k, v in pairs(env) do words[#words + 1] = fs.q(k .. "=" .. v) end
  words[#words + 1] = fs.q(os.getenv("IMAGEBATCH_APP") .. "/Contents/bin/imagebatch")
  for _, a in ipairs(args) do words[#words + 1] = fs.q(a) end
  local cmd = table.concat(words, " ") .. " </dev/null >" .. fs.q(base .. ".out") .. " 2>" .. fs.q(base .. ".err")
  local tiny = opts.tiny_fs
  if tiny then
    local inner = "mount -t tmpfs -o size=" .. tiny.size .. " tmpfs " .. fs.q(tiny.path) .. " || exit 99; " .. cmd
      .. "; s=$?; (cd " .. fs.q(tiny.path) .. " && find . -type f | LC_ALL=C sort) >" .. fs.q(base .. ".tiny")
      .. "; exit $s"
    cmd = "unshare -m --propagation private sh -c " .. fs.q(inner)
  end
  local _, how, code = os.execute(cmd)
  local result = {
    status = how == "exit" and code or -1,
    stdout = fs.read(base .. ".out") or "",
    stderr = fs.read(base .. ".err") or "",
    log = read_lines(base .. ".log"),
  }
  if tiny then
    result.tiny_files = {}
    for _, line in ipairs(read_lines(base .. ".tiny")) do result.tiny_files[#result.tiny_files + 1] = line:sub(3) end
  end
  return result
end

function app.run_task(name, replay_lines, opts)
  return app.run({ "--task", name }, replay_lines, opts)
end

-- The same, checking that the host ended well whatever the task answered:
-- a crash or a leak report shows in the status.
function app.run_task_ok(name, replay_lines, opts)
  local r = app.run_task(name, replay_lines, opts)
  if not check.eq(r.status, 0, "the host's status after " .. name) then io.stderr:write(r.stderr, "\n") end
  return r
end

-- The sample images in dir, with their fixed file dates: made once, then
-- copied with their dates.
local samples_made
function app.samples(dir)
  if not samples_made then
    samples_made = os.getenv("TEST_WORK") .. "/samples-made"
    assert(fs.sh(fs.q(os.getenv("IMAGEBATCH_SOURCE") .. "/tools/make-samples") .. " " .. fs.q(samples_made)
      .. " >/dev/null"), "make-samples failed")
  end
  fs.mkdir(dir)
  assert(fs.sh("cp -a " .. fs.q(samples_made .. "/.") .. " " .. fs.q(dir)), "cannot copy the samples")
  return dir
end

-- The files below dir, as sorted Paths relative to it.
function app.tree(dir)
  local p = io.popen("cd " .. fs.q(dir) .. " && find . -type f | LC_ALL=C sort")
  local files = {}
  for line in p:lines() do files[#files + 1] = line:sub(3) end
  p:close()
  return files
end

-- The panel log lines of one kind ("open", "save", "alert").
function app.panels_of(result, kind)
  local lines = {}
  for _, line in ipairs(result.log) do
    if line:sub(1, #kind + 1) == kind .. "\t" then lines[#lines + 1] = line end
  end
  return lines
end

return check
