#!/bin/bash
# Installs the built library into a temporary prefix, builds examples/olvane_read.c against it with
# pkg-config alone, reads a parameter from a simulated inverter with it, and gives it addresses
# outside 0..239.
#
#   installed_example.sh <build folder> <source folder>
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
inverters_pid=
cleanup() {
  [ -n "$inverters_pid" ] && kill "$inverters_pid" 2>/dev/null && wait "$inverters_pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$prefix/usr" > /dev/null
pcdir=$(dirname "$(find "$prefix" -name olvane.pc)")
export PKG_CONFIG_PATH=$pcdir
cc -Wall -Wextra -Werror "$src/examples/olvane_read.c" $(pkg-config --cflags --libs olvane) -o "$prefix/olvane_read"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=$prefix/inverters.out
"$build/sim/tool/zov-inverters" --ip --stations 3 --port "$port" > "$log" &
inverters_pid=$!
for _ in $(seq 100); do grep -q '^serving' "$log" && break; sleep 0.1; done

export LD_LIBRARY_PATH="$(dirname "$(find "$prefix" -name 'libolvane.so*' | head -1)")"
out=$("$prefix/olvane_read" 127.0.0.1 "$port" 3 1)
echo "$out"
# The simulated inverter's parameter 1 holds 1500 in its first set.
[ "$(grep -c '^inverter 3 parameter 1 = 1500' <<< "$out")" = 2 ]

# An address that no line serves is refused as such, while the inverters can be reached.
for inv in 300 240 -1 3x ""; do
  rc=0
  out=$("$prefix/olvane_read" 127.0.0.1 "$port" "$inv" 1 2>&1) || rc=$?
  echo "inverter \"$inv\": exit status $rc: $out"
  [ "$rc" = 2 ] && [ "$out" = "\"$inv\" is not an inverter address 0..239" ] ||
    { echo "FAIL: inverter \"$inv\" is not refused as an address outside 0..239"; exit 1; }
done
