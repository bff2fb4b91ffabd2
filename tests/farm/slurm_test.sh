#!/usr/bin/env bash
# kestrin submit on a real Slurm cluster: a one-node cluster on loopback (scripts/slurm-cluster.sh)
# runs a sequence as an array job, and the test checks it against one local run.
#
#   tests/farm/slurm_test.sh [BUILD_DIR]                       (needs root and Slurm installed)
#   tests/farm/slurm_test.sh [BUILD_DIR] --throughput FRAMES   4-task array against one local run
#
# 1. 24 distinct 1920x1080 frames through a 5-task array: every task exits 0, its log names
#    exactly its own frames, and the outputs are byte-identical to one local `kestrin run`.
# 2. A 4-task array submitted with --requeue, and while it runs: task 2 cancelled (scancel),
#    task 3 killed in its batch shell (SIGKILL), task 4 requeued. Task 2 leaves no partial frame
#    and no temporary file; task 4 completes with Restarts=1 and no other task restarts; tasks 2
#    and 3 resubmitted from the same script write only their missing frames, frames already
#    complete keep their modification time, and the range ends byte-identical to the local run.
#
# The cluster is always brought down, also when a check fails or the test is interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
throughput=0
[ "${2:-}" = "--throughput" ] && throughput=${3:?--throughput needs a frame count}
kestrin=$build/kestrin
cluster_sh=$root/scripts/slurm-cluster.sh

name=slurm_test
needs="sbatch scancel scontrol squeue sinfo slurmctld slurmd munged"
# shellcheck source=tests/farm/common.sh
. "$root/tests/farm/common.sh"

test_start=$(now)
start=$(now)
"$cluster_sh" up "$cluster" > /dev/null
cluster_seconds=$(since "$start")
export SLURM_CONF=$cluster/slurm.conf
echo "cluster up in $cluster_seconds s"

# A folder whose path the job script has to quote: blanks, a quote and a dollar sign.
shot="$work/shot 01 'final' \$take"
mkdir -p "$shot/in"

tool=(Convolution Sampling=0 "Image=$shot/in/plate.#.exr" "Kernel=$shot/in/kernel.exr")

# submit OUT_FOLDER ARGS...: submits into OUT_FOLDER; sets job and script.
submit() {
  local out=$1 said
  shift
  mkdir -p "$out"
  said=$(cd "$out" && "$kestrin" submit "${tool[@]}" -o "out.#.exr" "$@")
  job=$(sed -n 's/^submitted job \([0-9]*\):.*/\1/p' <<< "$said")
  script=$(sed -n 's/^script:   //p' <<< "$said")
  [ -n "$job" ] && [ -f "$script" ] || {
    echo "slurm_test: submit said: $said" >&2
    exit 1
  }
}

wait_job() {  # wait_job JOB: until the scheduler no longer lists any task of it
  local i
  for ((i = 0; i < 1200; i++)); do
    [ -z "$(squeue -h -r -j "$1" -o %i 2> /dev/null)" ] && return 0
    sleep 0.1
  done
  echo "slurm_test: job $1 still queued after 120 s" >&2
  squeue -r -j "$1" >&2 || true
  return 1
}

log_of() { echo "${script%.sh}.$1.log"; }  # log_of JOB_K

# The frames a task's log says it finished, sorted.
logged_frames() { sed -n 's/^frame \(-\{0,1\}[0-9]*\) done.*/\1/p' "$(log_of "$1")" | sort -n; }

# The K-th of N equal contiguous parts of 1..TOTAL.
chunk() { seq $(($3 * ($1 - 1) / $2 + 1)) $(($3 * $1 / $2)); }

frame_file() { printf '%s/out.%04d.exr' "$1" "$2"; }

same_as_reference() {  # same_as_reference FOLDER COUNT
  local f
  for ((f = 1; f <= $2; f++)); do
    cmp -s "$(frame_file "$work/local" "$f")" "$(frame_file "$1" "$f")" || {
      echo "  frame $f of $1 differs from the local run or is missing" >&2
      return 1
    }
  done
}

# The job completion record, one line per finished task: the state and exit code of JOB_K.
completion() {
  grep "ArrayJobId=$1 ArrayTaskId=$2 " "$cluster/jobcomp.log" | tail -1 |
    sed 's/.*JobState=\([A-Z_]*\).*ExitCode=\([0-9:]*\).*/\1 \2/'
}
wait_completions() {  # wait_completions JOB K...: the record of a task's end is written as it ends
  local job=$1 i k state done
  shift
  for ((i = 0; i < 100; i++)); do
    done=1
    for k in "$@"; do
      # A requeued task is recorded as pending first.
      state=$(completion "$job" "$k")
      [ -z "$state" ] || [ "${state%% *}" = PENDING ] && done=0
    done
    [ $done -eq 1 ] && return 0
    sleep 0.1
  done
  return 1
}

restarts() { scontrol show job "$1" | sed -n 's/.*Restarts=\([0-9]*\).*/\1/p' | head -1; }

if [ "$throughput" -gt 0 ]; then
  frames "$shot/in" "$throughput"
  mkdir -p "$work/local"
  start=$(now)
  "$kestrin" run "${tool[@]}" -o "$work/local/out.#.exr" --frames "1-$throughput" --jobs 4 -q
  local_seconds=$(since "$start")
  cores=$(nproc)
  start=$(now)
  submit "$work/array" --frames "1-$throughput" --tasks 4 --cpus-per-task $((cores / 4))
  wait_job "$job"
  array_seconds=$(since "$start")
  check "the array's frames match the local run" same_as_reference "$work/array" "$throughput"
  awk -v n="$throughput" -v l="$local_seconds" -v a="$array_seconds" -v c="$cores" 'BEGIN {
    printf "local kestrin run --jobs 4 (%d cores): %.1f s, %.2f frames/s\n", c, l, n / l
    printf "4-task array, %d cores each, submit to last task: %.1f s, %.2f frames/s (%.2fx)\n",
           int(c / 4), a, n / a, l / a }'
  exit $((failures > 0))
fi

frames "$shot/in" 24
start=$(now)
mkdir -p "$work/local"
"$kestrin" run "${tool[@]}" -o "$work/local/out.#.exr" --frames 1-24 -q
echo "local run of 24 frames: $(since "$start") s"

# 1. The whole range as an uneven 5-task array.
submit "$shot/array" --frames 1-24 --tasks 5 --cpus-per-task 2
wait_job "$job"
check "all 24 frames byte-identical to the local run" same_as_reference "$shot/array" 24
wait_completions "$job" 1 2 3 4 5 || true
all_completed() {
  local k
  for k in 1 2 3 4 5; do
    [ "$(completion "$job" "$k")" = "COMPLETED 0:0" ] || {
      echo "  task $k: $(completion "$job" "$k")" >&2
      return 1
    }
  done
}
check "every task completed with exit code 0" all_completed
own_frames() {
  local k
  for k in 1 2 3 4 5; do
    [ "$(logged_frames "${job}_$k")" = "$(chunk "$k" 5 24)" ] || {
      echo "  task $k logged $(logged_frames "${job}_$k" | tr '\n' ' ')" >&2
      return 1
    }
  done
}
check "each task's log names exactly its own frames" own_frames

# 2. Stopped part way in three ways, then resumed.
resume="$shot/resume"
submit "$resume" --frames 1-24 --tasks 4 --cpus-per-task 1 --requeue
first=$job
started() { grep -q ' done (' "$(log_of "${first}_$1")" 2> /dev/null; }
# Each task is stopped once it has finished a frame; on a machine of few cores the later ones
# start only as earlier ones end.
stopped=" "
for ((i = 0; i < 1200 && ${#stopped} < 7; i++)); do
  for k in 2 3 4; do
    [[ $stopped == *" $k "* ]] || ! started $k && continue
    case $k in
      2) scancel "${first}_2" ;;
      3) scancel --batch --signal=KILL "${first}_3" ;;
      4) scontrol requeue "${first}_4" ;;
    esac
    stopped+="$k "
  done
  sleep 0.05
done
check "tasks 2, 3 and 4 were each stopped after a frame" eval '[ ${#stopped} -eq 7 ]'
wait_job "$first"
wait_completions "$first" 1 2 3 4 || true

present() {  # present K: the frames of task K (of 4) whose output exists
  local f
  for f in $(chunk "$1" 4 24); do [ -f "$(frame_file "$resume" "$f")" ] && echo "$f"; done
}
part_way() {  # part_way K: some but not all of task K's frames were written
  local n
  n=$(present "$1" | wc -l)
  [ "$n" -ge 1 ] && [ "$n" -lt 6 ] || {
    echo "  task $1 wrote $n of 6 frames" >&2
    return 1
  }
}
check "the cancelled task stopped part way" part_way 2
check "the killed task stopped part way" part_way 3
no_temporary_of_task_2() {
  local f
  for f in $(chunk 2 4 24); do
    if compgen -G "$resume/.out.$(printf %04d "$f").exr.*" > /dev/null; then
      echo "  a temporary file of frame $f is left" >&2
      return 1
    fi
  done
}
check "the cancelled task left no temporary file" no_temporary_of_task_2
whole_frames() {  # every output present is a complete frame
  local out f
  for out in "$resume"/out.*.exr; do
    f=${out##*/out.}
    f=$((10#${f%.exr}))
    cmp -s "$out" "$(frame_file "$work/local" "$f")" || {
      echo "  $out is not the complete frame" >&2
      return 1
    }
  done
}
check "every frame written so far is complete" whole_frames
check "task 2 was cancelled" eval '[ "$(completion "$first" 2 | cut -d" " -f1)" = CANCELLED ]'
check "the requeued task restarted once, and only it" \
  eval '[ "$(restarts "${first}_4")$(restarts "${first}_1")$(restarts "${first}_2")$(restarts "${first}_3")" = 1000 ]'
check "the requeued task completed its frames" eval '[ "$(present 4 | wc -l)" -eq 6 ]'
check "the requeued task ended with exit code 0" \
  eval '[ "$(completion "$first" 4)" = "COMPLETED 0:0" ]'

# Resubmit tasks 2 and 3 from the same script, as a person would.
missing=" "
for f in $(seq 1 24); do [ -f "$(frame_file "$resume" "$f")" ] || missing+="$f "; done
mtimes() { find "$resume" -maxdepth 1 -name 'out.*.exr' -printf '%f %T@\n' | sort; }
mtimes > "$work/before"
job=$(sbatch --parsable --array=2,3 "$script")
job=${job%%;*}
wait_job "$job"
wait_completions "$job" 2 3 || true
check "the resubmitted tasks completed with exit code 0" \
  eval '[ "$(completion "$job" 2)$(completion "$job" 3)" = "COMPLETED 0:0COMPLETED 0:0" ]'
resubmitted_wrote_only_missing() {
  local logged=" "
  logged+=$( (logged_frames "${job}_2" && logged_frames "${job}_3") | sort -n | tr '\n' ' ')
  [ "$logged" = "$missing" ] || {
    echo "  missing:$missing logged:$logged" >&2
    return 1
  }
}
check "the resubmission wrote only the missing frames" resubmitted_wrote_only_missing
check "frames complete before it kept their modification time" \
  eval 'mtimes | grep -F -x -f "$work/before" | cmp -s - "$work/before"'
check "the resumed range is byte-identical to the local run" same_as_reference "$resume" 24
status=$("$kestrin" submit --status "$script" | head -1)
check "submit --status counts every frame done" eval '[[ "$status" == *": 24/24 outputs done" ]]'

echo "whole test: $(since "$test_start") s (cluster up in $cluster_seconds s)"
[ "$failures" -eq 0 ] && echo "slurm_test: passed" || echo "slurm_test: $failures failed" >&2
exit $((failures > 0))
