#!/bin/bash
# Runs exit_with_lines_open against each fieldbus stand-in: the program opens the line, writes a
# line to stdout (a file here, so fully buffered) and ends with exit(0) without closing it. It must
# exit with 0, and the file must hold the line.
#
#   exit_with_lines_open.sh <program> <build folder>
set -uo pipefail
program=$1
build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
# protocol, inverter, variable=value, stand-in folder
while read -r prot inv sim folder; do
  env "$sim" ZOV_LIB_DIR="$build/$folder" "$program" "$prot" "$inv" > "$out"
  rc=$?
  expected="protocol $prot of inverter $inv in use: $prot"
  if [ "$rc" != 0 ] || [ "$(cat "$out")" != "$expected" ]; then
    echo "protocol $prot: exit status $rc, output $(wc -c < "$out") bytes: $(cat "$out")"
    failed=1
  else
    echo "protocol $prot: $expected"
  fi
done <<'CASES'
3 3 ZOV_SIM_IBS=loop,pcp sim/ibs/ibddi/board
5 3 ZOV_SIM_CAN=3 sim/can/nican/board
6 4 ZOV_SIM_PBS=4 sim/pbs/papi/board
CASES
exit $failed
