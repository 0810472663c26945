# The "ok" and "FAIL" lines that the shell tests print, one per check, and their closing
# status. Sourced, not run. The caller sets OUT, the directory its files are kept in.

failures=0
passes=0

pass() {
  echo "  ok    $*"
  passes=$((passes + 1))
}
fail() {
  echo "  FAIL  $*"
  failures=$((failures + 1))
}

# Ends a test script: status 1 when any check failed.
finish() {
  if ((failures)); then
    echo "  ($failures failed; files in $OUT)"
    return 1
  fi
  return 0
}
