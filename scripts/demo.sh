#!/usr/bin/env bash
# The main job: simulated inverters of every protocol, then the demo program configured to reach
# them, with one inverter address assigned to each protocol so that answers come at once.
#
#   bash scripts/demo.sh                   on a desktop: the demo opens in a window; send requests
#                                          yourself
#   bash scripts/demo.sh --drive [PNG]     or on a machine without a display: the demo runs under
#                                          Xvfb, sends one request of each protocol through its
#                                          controls, prints the monitor and one line per protocol,
#                                          and writes the picture PNG (default BUILD/demo.png;
#                                          `--drive docs/demo.png` refreshes the README's picture)
#
# Environment: ZOV_BUILD the build folder (default build), JOBS the build's parallel jobs (default:
# the number of processors).
#
# Inverters: 1 QBX7 (inside the demo, on a virtual line as COM2: a pseudo-terminal has no CTS),
# 2 DIN 66019 II (zov-inverters on a pseudo-terminal, mapped to COM1), 3 IP (zov-inverters over TCP
# on 127.0.0.1), and 4 CAN, 5 IBS and 6 PBS on the stand-in interface libraries, which attach their
# simulated devices from ZOV_SIM_CAN, ZOV_SIM_IBS and ZOV_SIM_PBS when they are loaded.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${ZOV_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target zov-demo zov-inverters

# The picture goes into the build folder unless a path is given, so the tree stays as it was.
drive=false
picture=$build/demo.png
if [ "${1:-}" = "--drive" ]; then
  drive=true
  picture=${2:-$picture}
fi
if [ -z "${DISPLAY:-}" ]; then drive=true; fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# DIN 66019 II on a pseudo-terminal and over TCP, on a free port of the loopback.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
stdbuf -oL "$build/sim/tool/zov-inverters" --ansi --ip --stations 2,3 --port "$port" >"$tmp/inverters.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^serving' "$tmp/inverters.log" && break; sleep 0.1; done
cat "$tmp/inverters.log"
pty=$(grep -o 'ZOV_COM1=[^ ]*' "$tmp/inverters.log" | head -1 | cut -d= -f2)
[ -n "$pty" ] || { echo "zov-inverters did not start"; exit 1; }
export ZOV_COM1=$pty

# The stand-in interface libraries, found by the names the drivers load.
mkdir -p "$tmp/boards"
assign="1=QBX7,2=DIN66019II,3=IP,4=CAN"
for lib in "$build"/sim/can/nican/board/libnican.so "$build"/sim/ibs/ibddi/board/libibddiw*.so \
           "$build"/sim/pbs/papi/board/libpapi.so; do
  [ -e "$lib" ] && ln -sf "$(readlink -f "$lib")" "$tmp/boards/$(basename "$lib")"
done
export ZOV_LIB_DIR=$tmp/boards
export ZOV_SIM_CAN=4   # a CANopen node (id 5) for inverter 4 on CAN0
if [ -e "$tmp/boards/libibddiwnt.so" ]; then
  export ZOV_SIM_IBS=pcp,pcp,pcp,pcp,pcp   # board 1, entry 4 is inverter 5
  assign+=",5=IBS"
fi
if [ -e "$tmp/boards/libpapi.so" ]; then
  export ZOV_SIM_PBS=6
  assign+=",6=PBS"
fi

# The IP line's address and port over the values stored with the window.
cat >"$tmp/ProtSel1.txt" <<EOT
object ProtSel1: TProtSel
  Ip = {
    IpAddress = '127.0.0.1'
    IpPort = $port
  }
end
EOT

demo=("$build/demo/zov-demo" --settings "$tmp/ProtSel1.txt" --simulate --assign "$assign")
if $drive; then
  mkdir -p "$(dirname "$picture")"
  xvfb-run -a -s "-screen 0 1024x768x24" "${demo[@]}" --drive "$picture"
else
  "${demo[@]}"
fi
