#!/usr/bin/env bash
# zov-settings-screenshot as the README runs it, in a shell without a display: it draws the dialog's
# five panels off screen and saves them. Where Xvfb is installed, the same program taken from an X
# screen must give the same picture, byte for byte.
#
#   settings_screenshot.sh BUILD_DIR
set -uo pipefail
build=$1
tmp=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
program=$(cd "$build" && pwd)/demo/zov-settings-screenshot

rc=0
out=$(cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" off-screen.png 2>&1) || rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "exit status $rc without a display"
grep -qx '5 panels; picture off-screen.png saved' <<<"$out" || fail "no line for the five panels saved"
[ -s "$tmp/off-screen.png" ] || fail "no picture"

if ! command -v Xvfb >/dev/null; then
  echo "PASS (Xvfb is not installed: the picture from a screen is not compared)"
  exit 0
fi
# A server of its own on the first free display, which it names.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=$(head -1 "$tmp/display")
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
rc=0
out=$(cd "$tmp" && DISPLAY=:$display QT_QPA_PLATFORM=xcb "$program" screen.png 2>&1) || rc=$?
echo "$out"
[ "$rc" -eq 0 ] || fail "exit status $rc on the X screen"
cmp "$tmp/off-screen.png" "$tmp/screen.png" || fail "the picture drawn off screen differs from the screen's"
echo PASS
