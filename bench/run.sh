#!/usr/bin/env bash
# Runs every benchmark program with its repetitions interleaved at random and prints each
# figure's median as a ratio to the floor it names, measured in the same program run
# (bench/ratios.py); then the sequences against oiiotool (bench/sequence.sh). Exits non-zero
# when any figure is over its limit, after every program has run.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
reps=${BENCH_REPETITIONS:-5}
status=0
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for b in "$build"/bench/*_bench; do
  name=$(basename "$b")
  echo "== $name"
  if ! "$b" --benchmark_min_time=0.1 --benchmark_repetitions="$reps" \
      --benchmark_enable_random_interleaving=true --benchmark_out="$out/$name.json" \
      --benchmark_out_format=json > "$out/$name.txt" 2>&1; then
    cat "$out/$name.txt"
    echo "FAILED: $name did not finish"
    status=1
    continue
  fi
  /usr/bin/python3 "$here/ratios.py" "$out/$name.json" || status=1
done
echo "== sequences"
"$here/sequence.sh" "$build" || status=1
echo "== chains"
"$here/chain.sh" "$build" || status=1
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$status" -eq 0 ] || echo "make bench: a figure failed its limit (FAILED above)"
exit "$status"
