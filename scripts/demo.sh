#!/usr/bin/env bash
# Builds the library and runs the example against simulated inverters.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_BENCH=OFF
cmake --build build -j"$(nproc)" --target zov_example
./build/examples/zov_example
