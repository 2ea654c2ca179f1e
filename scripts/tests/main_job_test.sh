#!/usr/bin/env bash
# The README's two commands, run against a build folder that is already built. cmake and ctest are
# replaced by stubs that log their arguments, so the scripts' own decisions are what is checked:
#
#   main_job_test.sh BUILD SOURCE drive    scripts/demo.sh --drive: leaves the source tree as it was,
#                                          writes the picture into BUILD, prints one line per protocol,
#                                          builds with JOBS jobs
#   main_job_test.sh BUILD SOURCE failed   the demo with an address whose line cannot open: the
#                                          summary names it and its Ack 16, and the exit code is 1
#   main_job_test.sh BUILD SOURCE tests    scripts/test.sh BUILD-DIR OPTION: builds and tests that
#                                          folder with that option and JOBS jobs
set -uo pipefail
build=$1 source=$2 case=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$tmp/bin"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n' "$tool" "$tmp" >"$tmp/bin/$tool"
  chmod +x "$tmp/bin/$tool"
done
stubbed=$tmp/bin:$PATH

case $case in
drive)
  # The whole source tree's state before and after, ignoring the build folders inside it.
  tree_state() { (cd "$source" && find . -path './build*' -prune -o -type f ! -path './.git/*' -print0 |
                  sort -z | xargs -0 sha1sum | sha1sum); }
  before=$(tree_state)
  rm -f "$build/demo.png"
  out=$(cd "$tmp" && env -u DISPLAY PATH="$stubbed" ZOV_BUILD="$build" JOBS=3 bash "$source/scripts/demo.sh" --drive 2>&1)
  rc=$?
  echo "$out" | tail -20
  [ $rc -eq 0 ] || fail "the main job exited with $rc"
  [ "$(tree_state)" = "$before" ] || fail "the main job changed a file of the source tree"
  [ -s "$build/demo.png" ] || fail "no picture $build/demo.png"
  grep -q "cmake --build $build -j3 " "$tmp/calls.log" || fail "the build did not take JOBS=3: $(cat "$tmp/calls.log")"
  for line in "inverter 1 QBX7: Ack 0, Data: 1500" "inverter 2 DIN66019II: Ack 0, Data: 1500" \
              "inverter 3 IP: Ack 0, Data: 1500" "inverter 4 CAN: Ack 0, Data: 1500" \
              "inverter 5 IBS: Ack 0, Data: 1500" "inverter 6 PBS: Ack 0, Data: 1500"; do
    echo "$out" | grep -qxF "$line" || fail "no summary line \"$line\""
  done
  echo "$out" | tail -1 | grep -q "^every request was answered; picture $build/demo.png saved" ||
    fail "the last line is not the verdict"
  ;;
failed)
  # Inverter 7 on DIN 66019 II, whose COM port leads nowhere: answered offline with Ack 16.
  out=$(cd "$tmp" && ZOV_COM1=$tmp/no-such-device QT_QPA_PLATFORM=offscreen \
        "$build/demo/zov-demo" --simulate --assign 1=QBX7,7=DIN66019II --drive "$tmp/shot.png" 2>&1)
  rc=$?
  echo "$out" | tail -5
  [ $rc -eq 1 ] || fail "exit code $rc, not 1"
  echo "$out" | grep -qxF "inverter 1 QBX7: Ack 0, Data: 1500" || fail "no line for inverter 1"
  echo "$out" | grep -qxF "inverter 7 DIN66019II: Ack 16" || fail "no line for inverter 7 with its Ack"
  echo "$out" | tail -1 | grep -qF "failed: inverter 7 DIN66019II (Ack 16, answered offline: the DIN66019II line is not open); picture" ||
    fail "the verdict does not name inverter 7 and why"
  ;;
tests)
  out=$(cd "$tmp" && PATH="$stubbed" JOBS=2 bash "$source/scripts/test.sh" "$tmp/b" -DZOV_BENCH=OFF 2>&1)
  rc=$?
  [ $rc -eq 0 ] || fail "scripts/test.sh exited with $rc: $out"
  cat "$tmp/calls.log"
  grep -q "^cmake -S \. -B $tmp/b .*-DZOV_BENCH=OFF" "$tmp/calls.log" || fail "not configured in $tmp/b with the option"
  grep -q "^cmake --build $tmp/b -j2$" "$tmp/calls.log" || fail "not built in $tmp/b with JOBS=2"
  grep -q "^ctest --test-dir $tmp/b -j2 " "$tmp/calls.log" || fail "not tested in $tmp/b with JOBS=2"
  ;;
*) fail "unknown case $case" ;;
esac
echo PASS
