#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, all at once, each from its seed corpus.
#   fuzz/run.sh BUILD_DIR SECONDS
# Findings go to BUILD_DIR/fuzz-findings; the corpus grown in the run stays in
# BUILD_DIR/fuzz-corpus for the next run. Exits non-zero when any target found a fault.
set -uo pipefail
build=$(realpath "$1")
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-findings"
# Leaks inside third-party readers that this project cannot mend are listed in lsan.supp.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
pids=()
targets=(image_file tools arguments)
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  # A stalled run (a hang) is a finding too: -timeout gives one input at most 10 s.
  "$build/${t}_fuzz" "$build/fuzz-corpus/$t" "$here/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$t-" \
    > "$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$t.log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$build/fuzz-$t.log" | tail -1)
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, $cov"
  else
    status=1
    echo "fuzz $t: FAULT, see $build/fuzz-$t.log and $build/fuzz-findings/"
    grep -m1 -A12 -E '^==[0-9]+==ERROR|runtime error|deadly signal|timeout|out-of-memory' \
      "$build/fuzz-$t.log"
  fi
done
exit $status
