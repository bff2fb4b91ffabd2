#!/usr/bin/env bash
# Runs every benchmark program and prints each figure as a ratio to the floor measured in the
# same program run (bench/ratios.py), then the sequence benchmark against oiiotool.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for b in "$build"/bench/*_bench; do
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_min_time=0.3 --benchmark_out="$out/$name.json" --benchmark_out_format=json \
    > /dev/null
  /usr/bin/python3 "$here/ratios.py" "$out/$name.json"
done
echo "== sequence"
"$here/sequence.sh" "$build"
