#!/usr/bin/env bash
# The demo as someone uses it who gives up on an inverter that never answers: a blocking read to
# inverter 9 on the DIN 66019 II line (a pseudo-terminal whose inverter serves only station 2), the
# window closed during the wait. The program must end by itself, with no message box left open.
#
#   close_during_wait.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
inverters=
cleanup() {
  [ -n "$inverters" ] && kill "$inverters" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/sim/tool/zov-inverters" --ansi --stations 2 >"$tmp/inverters.log" 2>&1 &
inverters=$!
for _ in $(seq 100); do grep -q '^serving' "$tmp/inverters.log" && break; sleep 0.1; done
pty=$(grep -o 'ZOV_COM1=[^ ]*' "$tmp/inverters.log" | head -1 | cut -d= -f2)
[ -n "$pty" ] || { echo "zov-inverters did not start"; cat "$tmp/inverters.log"; exit 1; }

demo=("$build/demo/zov-demo" --assign 9=DIN66019II --close-during-wait 9)
# In a real window under Xvfb where it is installed, else on the offscreen platform; a box left open
# keeps the program running until the time limit.
if command -v xvfb-run >/dev/null; then
  run=(xvfb-run -a -s "-screen 0 1024x768x24")
else
  export QT_QPA_PLATFORM=offscreen
  run=()
fi
rc=0
ZOV_COM1=$pty timeout 30 "${run[@]}" "${demo[@]}" >"$tmp/out.log" 2>&1 || rc=$?
cat "$tmp/out.log"
[ "$rc" -eq 0 ] || { echo "the demo did not end by itself (exit code $rc)"; exit 1; }
grep -q 'Request / Read / InvId: Wait service / Inverter: 9 / Service: 0' "$tmp/out.log" ||
  { echo "no blocking request was sent"; exit 1; }
grep -q '^the window closed during the wait$' "$tmp/out.log" || { echo "the window was not closed"; exit 1; }
! grep -q 'Received: ' "$tmp/out.log" || { echo "the request was answered: the window closed too late"; exit 1; }
echo "the demo ended after its window closed during the wait"
