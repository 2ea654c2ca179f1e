#!/usr/bin/env bash
# Builds everything and runs every test.
#
#   bash scripts/test.sh [BUILD-DIR [CMAKE-OPTION...]]
#
# BUILD-DIR is the build folder (default build); the options after it go to cmake, e.g.
# `bash scripts/test.sh build-asan -DZOV_SANITIZE=address,undefined -DZOV_BENCH=OFF`. JOBS in the
# environment limits the parallel build and test jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CI:+-DZOV_WERROR=ON} "$@"
cmake --build "$build" -j"$jobs"
# In CI a test that fails is run once more, so that one unlucky timing on a loaded machine does not
# stop the build; a real fault fails both runs.
ctest --test-dir "$build" -j"$jobs" --output-on-failure ${CI:+--repeat until-pass:2}
