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
