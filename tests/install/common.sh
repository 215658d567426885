# Shared by the install tests: checks that count, and a clean environment for
# running an installed program in a home of its own.
passed=0 failed=0
expect() {  # expect WHAT ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n--- got:\n%s\n--- expected:\n%s\n' "$1" "$2" "$3"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# run_in HOME DIR COMMAND...: no display, answers from HOME/answers, dialogs logged to HOME/panels.log.
run_in() {
  local home=$1 dir=$2; shift 2
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  (cd "$dir" && env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    IMAGEBATCH_PANELS=replay IMAGEBATCH_PANEL_REPLAY="$home/answers" IMAGEBATCH_PANEL_LOG="$home/panels.log" \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    "$@")
}

# The recent-folders task, started as a user would, with one folder that the
# installed bundle's own script remembered: the task must offer it.
check_recent_folders_task() {  # check_recent_folders_task LABEL HOME DIR RUNNER HOST...
  local label=$1 home=$2 dir=$3 runner=$4; shift 4
  local kept="$home/kept folder"
  mkdir -p "$kept"
  cat > "$home/remember.lua" <<'LUA'
local module = dofile(cNSFileHandling.new():mainBundlePath() .. "/Contents/Resources/scripts/recent_folders.lua")
local folders = type(module) == "table" and module or RecentFolders
assert(folders.remember(arg[1]), "not remembered")
LUA
  run_in "$home" "$dir" "$runner" "$home/remember.lua" "$kept"
  printf 'button\tDone\n' > "$home/answers"
  local out status=0
  out=$(run_in "$home" "$dir" "$@" --task recent-folders 2>"$home/stderr") || status=$?
  expect "$label: recent-folders ends well" "$status" 0
  expect "$label: it offers the remembered folder" \
    "$(grep -c "buttons=Show in file manager,Forget all,Done.*list=$kept\$" "$home/panels.log" 2>/dev/null)" 1
  expect "$label: its summary" "$(grep -c '1 recent folder\.' <<<"$out")" 1
  if [ -s "$home/stderr" ]; then echo "--- $label stderr:"; cat "$home/stderr"; fi
}

# The host's --version, once its delegate script has one.
check_host_version() {  # check_host_version LABEL BUNDLE VERSION HOME DIR COMMAND...
  local label=$1 bundle=$2 version=$3 home=$4 dir=$5; shift 5
  if ! grep -q -- '"--version"' "$bundle/Contents/Resources/scripts/"*.lua; then
    echo "$label: the host's scripts have no --version yet; not checked"
    return 0
  fi
  expect "$label: imagebatch --version" "$(run_in "$home" "$dir" "$@" --version 2>&1)" "imagebatch $version"
}
