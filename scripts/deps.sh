#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev clang libclang-rt-14-dev
  python3
  # Qt 6 (the widgets, the demo, the package) and Qt 5 (the package's second release), with Designer.
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qtbase5-dev qtbase5-dev-tools
  qttools5-dev qttools5-dev-tools libqt6opengl6-dev libgl-dev fonts-dejavu-core fonts-dejavu-extra
  # The demo in a real window on a machine without a display (it takes its screenshot itself).
  xvfb xauth)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
