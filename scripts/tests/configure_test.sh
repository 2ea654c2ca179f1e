#!/usr/bin/env bash
# The README's configure commands, each into a folder of its own, with GoogleTest made unfindable
# where the tests are off:
#
#   configure_test.sh SOURCE c-library       the C library alone (platform, protocol, flatapi)
#                                            configures without sim/, GoogleTest, Google Benchmark
#                                            and Qt; with the tests left on, the configuration stops
#                                            and says what to do
#   configure_test.sh SOURCE inverters       platform, protocol and sim with the tests off configure
#                                            without GoogleTest, Google Benchmark and Qt, with the
#                                            target zov-inverters
#   configure_test.sh SOURCE tests-off       every folder with the tests off configures without
#                                            GoogleTest, and builds no test program
#   configure_test.sh SOURCE unknown-folder  a folder name that does not exist in ZOV_FOLDERS stops the
#                                            configuration, which names it and the folders there are
set -uo pipefail
source=$1 case=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
no_gtest=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
unfindable=("${no_gtest[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON)
# cmake wraps its messages: compare with the lines joined.
joined() { tr -s '\n ' '  ' <<<"$1"; }
targets() { cmake --build "$1" --target help 2>&1; }

case $case in
c-library)
  out=$(cmake -S "$source" -B "$tmp/lib" "-DZOV_FOLDERS=platform;protocol;flatapi" -DBUILD_TESTING=OFF \
        -DZOV_BENCH=OFF "${unfindable[@]}" 2>&1) || fail "the C library alone does not configure: $out"
  [ -f "$tmp/lib/flatapi/Makefile" ] || [ -f "$tmp/lib/build.ninja" ] || fail "no build files for flatapi"

  out=$(cmake -S "$source" -B "$tmp/tests" "-DZOV_FOLDERS=platform;protocol;flatapi" -DZOV_BENCH=OFF \
        "${unfindable[@]}" 2>&1) && fail "configured with tests on but without sim"
  grep -q "add sim to ZOV_FOLDERS, or configure with -DBUILD_TESTING=OFF -DZOV_BENCH=OFF" <<<"$(joined "$out")" ||
    fail "the refusal does not say what to do: $out"
  ;;
inverters)
  out=$(cmake -S "$source" -B "$tmp/sim" "-DZOV_FOLDERS=platform;protocol;sim" -DBUILD_TESTING=OFF \
        -DZOV_BENCH=OFF "${unfindable[@]}" 2>&1) || fail "platform, protocol and sim do not configure: $out"
  grep -qx '\.\.\. zov-inverters' <<<"$(targets "$tmp/sim")" || fail "no target zov-inverters: $(targets "$tmp/sim")"
  ;;
tests-off)
  out=$(cmake -S "$source" -B "$tmp/all" -DBUILD_TESTING=OFF -DZOV_BENCH=OFF "${no_gtest[@]}" 2>&1) ||
    fail "every folder with the tests off does not configure: $out"
  list=$(targets "$tmp/all")
  for program in zov-inverters zov-demo zov-settings-screenshot zov_controls_screenshot zov_example olvane; do
    grep -qx "\.\.\. $program" <<<"$list" || fail "no target $program: $list"
  done
  ! grep -E '_(test|check)$' <<<"$list" || fail "test programs with the tests off"
  ;;
unknown-folder)
  for folders in "platform;protocl;flatapi:protocl" "platform;protocol;Sim:Sim" "platform;protocol;sim/:sim/"; do
    bad=${folders##*:}
    out=$(cmake -S "$source" -B "$tmp/${bad%/}" "-DZOV_FOLDERS=${folders%:*}" -DBUILD_TESTING=OFF -DZOV_BENCH=OFF \
          2>&1) && fail "configured with ZOV_FOLDERS=${folders%:*}"
    message=$(joined "$out")
    grep -qF "ZOV_FOLDERS names an unknown folder \"$bad\"." <<<"$message" ||
      fail "the refusal of ${folders%:*} does not name $bad: $out"
    grep -qF "The folders, in dependency order: platform;protocol;sim;flatapi;controls;demo;package;examples" <<<"$message" ||
      fail "the refusal of ${folders%:*} does not name the folders there are: $out"
  done
  ;;
*) fail "unknown case $case" ;;
esac
echo PASS
