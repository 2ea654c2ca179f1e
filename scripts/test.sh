#!/usr/bin/env bash
# Builds everything and runs every test. Usage: scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${1:-build}
shift || true
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CI:+-DZOV_WERROR=ON} "$@"
cmake --build "$build" -j"$jobs"
# In CI a test that fails is run once more, so that one unlucky timing on a loaded machine does not
# stop the build; a real fault fails both runs.
ctest --test-dir "$build" -j"$jobs" --output-on-failure ${CI:+--repeat until-pass:2}
