#!/usr/bin/env bash
# vrel.exe SCENE under Wine on a virtual X display: a scene file opens in a window titled
# "vrel: <scene>", is drawn, and closing the window ends the program with exit code 0; with
# --threads 2 the first picture is the same, pixel for pixel; a scene that cannot be read is
# refused in a message box (a windowed program has no console) and exit code 2, with the same
# line on stderr where stderr goes somewhere.
#
# Every wait below polls until the expected state shows up or a generous deadline passes.
#
# Usage: scene_window_test.sh WINDOWS_EXE OUT_DIR   (WINE, WINESERVER and WINEPREFIX set; run from the
# source tree, whose scenes/ it reads)
set -uo pipefail
exe=$(realpath "$1")
OUT=$(realpath -m "$2")
source "$(dirname "$0")/common.sh"
rm -rf "$OUT"
mkdir -p "$OUT"

trap stop_all EXIT

if ! start_x_session; then
  finish
  exit
fi

# A generated cluster under lights that stand still: the picture changes only when the camera
# moves, so two runs show the same first picture.
scene=$OUT/still-cluster.toml
cp "$(dirname "$0")/../e2e/still-cluster.toml" "$scene"
wscene=$(windows_path "$scene")

coverage() { convert "$1" -separate -evaluate-sequence max -threshold 0 -format '%[fx:mean]' info:; }
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

start_vrel() {  # name, then the arguments; sets vrel_pid and window (empty when none came)
  local name=$1
  shift
  "$WINE" "$exe" "$@" >"$OUT/$name.out" 2>"$OUT/$name.err" &
  vrel_pid=$!
  window=
  for _ in $(seq 1 600); do
    window=$(xdotool search --name '^vrel: .*still-cluster.toml$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$vrel_pid" 2>/dev/null || break
    sleep 0.1
  done
}
# first_picture name: waits for a lit picture of the first window's size and prints its file.
first_picture() {
  local file=$OUT/$1-first.png
  for _ in $(seq 1 150); do
    if import -window "$window" "$file" 2>/dev/null && less_than 0.05 "$(coverage "$file")"; then
      echo "$file"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
close_vrel() {  # name: closes the window; the program must end with 0 and nothing on stderr
  wmctrl -i -c "$window"
  local exited=false
  for _ in $(seq 1 300); do
    if ! kill -0 "$vrel_pid" 2>/dev/null; then
      exited=true
      break
    fi
    sleep 0.1
  done
  if ! $exited; then
    fail "$1: the program is still running 30 s after its window was closed"
    return
  fi
  local status=0
  wait "$vrel_pid" || status=$?
  vrel_pid=
  if [ "$status" = 0 ] && [ ! -s "$OUT/$1.err" ]; then
    pass "$1: closing the window ends the program with exit code 0"
  else
    fail "$1: closing the window ended the program with $status ($(head -c 300 "$OUT/$1.err"))"
  fi
}

# ---- One thread ----
# A server left by an earlier Wine run has its desktop on another display, or on none.
if ! wait_for_wine_server; then
  finish
  exit
fi
start_vrel one "$wscene"
if [ -z "$window" ]; then
  fail "no window titled 'vrel: ...still-cluster.toml' appeared ($(head -c 300 "$OUT/one.err"))"
  finish
  exit
fi
if one=$(first_picture one); then
  pass "vrel.exe SCENE shows the scene ($(identify -format '%wx%h' "$one"), $(coverage "$one") of it not black)"
else
  fail "the scene's window stays black"
fi
close_vrel one

# ---- Two threads: the same first picture ----
start_vrel two --threads 2 "$wscene"
if [ -n "$window" ] && two=$(first_picture two); then
  for _ in $(seq 1 50); do
    [ "$(differing_pixels "$one" "$two")" = 0 ] && break
    sleep 0.2
    import -window "$window" "$two" 2>/dev/null
  done
  if [ "$(differing_pixels "$one" "$two")" = 0 ]; then
    pass "with --threads 2 the first picture is the same, pixel for pixel"
  else
    fail "with --threads 2 the first picture differs in $(differing_pixels "$one" "$two") pixels ($one, $two)"
  fi
  close_vrel two
else
  fail "with --threads 2 no lit window appeared ($(head -c 300 "$OUT/two.err"))"
fi

# ---- A bad scene: a message box, exit code 2 ----
printf 'format = "vrel-scene"\nversion = 1\n[[spheres]]\ncenter = [0, 0]\n' >"$OUT/bad.toml"
"$WINE" "$exe" "$(windows_path "$OUT/bad.toml")" >"$OUT/bad.out" 2>"$OUT/bad.err" &
vrel_pid=$!
box=
for _ in $(seq 1 300); do
  box=$(xdotool search --name '^vrel$' 2>/dev/null | head -1)
  [ -n "$box" ] && break
  kill -0 "$vrel_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$box" ]; then
  pass "a bad scene puts up a message box"
  xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --window "$box" Return
else
  fail "a bad scene put up no message box"
fi
for _ in $(seq 1 300); do
  kill -0 "$vrel_pid" 2>/dev/null || break
  sleep 0.1
done
status=0
if kill -0 "$vrel_pid" 2>/dev/null; then
  fail "the program is still running after its message box was dismissed"
else
  wait "$vrel_pid" || status=$?
  vrel_pid=
  if [ "$status" = 2 ]; then
    pass "a bad scene ends the program with exit code 2"
  else
    fail "a bad scene ended the program with exit code $status"
  fi
fi
said=$(tr -d '\r' <"$OUT/bad.err")
if [ -n "$said" ]; then
  if [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] && [[ $said == "vrel: "*"spheres[0]"* ]]; then
    pass "and says so in one line on stderr: $said"
  else
    fail "stderr after a bad scene: $said"
  fi
fi

finish
