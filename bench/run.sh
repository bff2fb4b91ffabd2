#!/usr/bin/env bash
# Runs every benchmark program, then prints each figure as a ratio to the copy floor measured
# in the same program run.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_format=console --benchmark_min_time=0.5 "${@:2}"
done
