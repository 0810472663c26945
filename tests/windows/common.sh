# Helpers shared by the tests of the Windows executables under Wine. Sourced, not run.
#
# The caller sets:
#   WINE           the Wine loader for the executables under test
#   WINEPREFIX     one Wine prefix for the whole run (made by scripts/windows-test.sh)
#   WINESERVER     that prefix's Wine server program (wineserver -w waits for it to end)
#   OUT            a scratch directory for this test's files; kept for inspection on failure

export WINEDEBUG=${WINEDEBUG:--all}         # Wine's own diagnostics would drown the output
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer dialogs

source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# Runs a Windows program under Wine; stdout and stderr go to the given files with the C
# library's CR LF line ends turned into LF, so they compare with the Linux tool's output.
run_wine() {
  local stdout_file=$1 stderr_file=$2
  shift 2
  local status=0
  "$WINE" "$@" >"$stdout_file.raw" 2>"$stderr_file.raw" || status=$?
  tr -d '\r' <"$stdout_file.raw" >"$stdout_file"
  tr -d '\r' <"$stderr_file.raw" >"$stderr_file"
  rm -f "$stdout_file.raw" "$stderr_file.raw"
  return "$status"
}

# The Windows form of an absolute Linux path, as a Windows user would type it: a Wine prefix
# maps drive Z: to the Linux root.
windows_path() { echo "Z:${1//\//\\}"; }

# Number of pixels in which two images differ.
differing_pixels() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# The processes a window test starts, each stopped by its own process id when the script ends.
xvfb_pid=
wm_pid=
vrel_pid=
stop_all() {
  [ -n "$vrel_pid" ] && kill "$vrel_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}

# Starts Xvfb on a free display number and openbox on it, and exports DISPLAY; sets xvfb_pid
# and wm_pid (the caller stops them). False, after a failure line, when Xvfb takes no display or
# openbox does not finish starting.
start_x_session() {
  # Xvfb takes the first free number itself and writes it once it accepts connections; picking
  # one here from the lock files would race with another X test starting at the same time.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$OUT/display" >"$OUT/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do
    grep -q '[0-9]' "$OUT/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '[0-9]' "$OUT/display" 2>/dev/null; then
    fail "Xvfb took no display ($(head -c 300 "$OUT/xvfb.log"))"
    return 1
  fi
  export DISPLAY=":$(tr -dc 0-9 <"$OUT/display")"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  # openbox claims the screen before it has loaded its theme, and a window mapped in between
  # is never managed (it stays unmapped); loading the theme's fonts is slow where fontconfig's
  # caches are not built yet. openbox runs its --startup command once its start-up is complete.
  openbox --startup "touch $OUT/openbox-started" >"$OUT/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 600); do
    [ -e "$OUT/openbox-started" ] && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -e "$OUT/openbox-started" ]; then
    fail "openbox did not finish starting ($(head -c 300 "$OUT/openbox.log"))"
    return 1
  fi
}

# Waits for the prefix's Wine server to end, so that the next Wine program boots a new one on
# the display now set. A Wine program joins the prefix's running server, and that server's
# desktop process loads the graphics driver once, with the environment of the program that
# started it: a start on the display while the desktop of a display-less run (the console
# tests before) still lives gets no driver and no window (Wine's "nodrv_CreateWindow ... no
# driver could be loaded"). That desktop lives on for about a second after its last program
# ends, the server for about two. False, after a failure line, if the server does not end.
wait_for_wine_server() {
  if ! timeout 60 "$WINESERVER" -w; then
    fail "the prefix's Wine server was still running 60 s after the last display-less start"
    return 1
  fi
}
