#!/bin/bash
# The library exports the names of its version script and nothing else, and the header declares
# them in the version script's order.
#
#   exports_check.sh <libolvane.so> <olvane.map> <olvane.h>
set -euo pipefail
lib=$1 map=$2 header=$3
wanted=$(sed -n '/global:/,/local:/p' "$map" | grep -oE '^[[:space:]]+[a-z_]+;' | tr -d ' ;')
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$(sort <<< "$wanted")" != "$exported" ]; then
  echo "exported symbols differ from the version script:"
  diff <(sort <<< "$wanted") <(echo "$exported") || true
  exit 1
fi
declared=$(grep -oE '^[a-z_0-9 ]+[ *]([a-z_]+)\(' "$header" | grep -oE '[a-z_]+\($' | tr -d '(')
if [ "$declared" != "$wanted" ]; then
  echo "the header declares the functions in another order:"
  diff <(echo "$wanted") <(echo "$declared") || true
  exit 1
fi
echo "$(wc -l <<< "$wanted") exports, in order"
