#!/usr/bin/env bash
# The C library alone (platform, protocol, flatapi) configures without sim/, GoogleTest, Google
# Benchmark and Qt, which are made unfindable here; with the tests left on, the configuration stops
# and says what to do.   c_library_alone_test.sh SOURCE
set -uo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unfindable=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
            -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON)

out=$(cmake -S "$source" -B "$tmp/lib" "-DZOV_FOLDERS=platform;protocol;flatapi" -DBUILD_TESTING=OFF \
      -DZOV_BENCH=OFF "${unfindable[@]}" 2>&1) || fail "the C library alone does not configure: $out"
[ -f "$tmp/lib/flatapi/Makefile" ] || [ -f "$tmp/lib/build.ninja" ] || fail "no build files for flatapi"

out=$(cmake -S "$source" -B "$tmp/tests" "-DZOV_FOLDERS=platform;protocol;flatapi" -DZOV_BENCH=OFF \
      "${unfindable[@]}" 2>&1) && fail "configured with tests on but without sim"
# cmake wraps its messages: compare with the lines joined.
echo "$out" | tr -s '\n ' '  ' | grep -q "add sim to ZOV_FOLDERS, or configure with -DBUILD_TESTING=OFF -DZOV_BENCH=OFF" ||
  fail "the refusal does not say what to do: $out"
echo PASS
