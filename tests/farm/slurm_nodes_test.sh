#!/usr/bin/env bash
# kestrin submit on a three-node Slurm cluster (scripts/slurm-cluster.sh --nodes 3: a controller
# and three nodes, each in a network namespace of its own, joined by a bridge inside them).
#
#   tests/farm/slurm_nodes_test.sh [BUILD_DIR]                      (needs root and Slurm)
#   tests/farm/slurm_nodes_test.sh [BUILD_DIR] --throughput FRAMES  three nodes against a local run
#
# Four jobs run at once:
# 1. 24 frames in 3 tasks, --requeue: --status while they run offers none of them; the node of a
#    task that has written a frame is killed (its slurmd, its task and everything else in its
#    namespace) while it writes a frame; the task is requeued on another node (another host
#    name), which removes the temporary the killed one left; its log holds both runs headed by
#    node and attempt, and the range is byte-identical to a local run.
# 2. A task held past its one-minute limit (stopped after a frame): --status names the timeout
#    and prints a resume line with the limit doubled, which, run as printed, finishes the range.
# 3. Two stages: the second submitted with --after the first before any of the first's outputs
#    exist (refused without it), starting only once the first has ended; byte-identical to the
#    same two runs locally.
# 4. A job submitted through a link to the binary: the script names the link; with the link
#    removed before the task starts, the task fails before any frame, saying so in its log.
# Then the cluster is taken down and the test checks that no process of its namespaces, no
# daemon, no link and no mount of it is left.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
throughput=0
[ "${2:-}" = "--throughput" ] && throughput=${3:?--throughput needs a frame count}
kestrin=$build/kestrin
cluster_sh=$root/scripts/slurm-cluster.sh

name=slurm_nodes_test
needs="sbatch scancel scontrol squeue sinfo slurmctld slurmd munged nsenter unshare ip"
# shellcheck source=tests/farm/common.sh
. "$root/tests/farm/common.sh"

# What the machine's own network and mounts look like before the cluster, to compare after.
links_before=$(ip -o link show | cut -d: -f2 | sort)
mounts_before=$(cut -d' ' -f5 /proc/self/mountinfo | sort)

test_start=$(now)
start=$(now)
KESTRIN_SLURM_CPUS=3 "$cluster_sh" up "$cluster" --nodes 3 > /dev/null
cluster_seconds=$(since "$start")
export SLURM_CONF=$cluster/slurm.conf
# The daemons and holders with their start times, so that a pid taken by another process
# after teardown is not taken for one of them.
while read -r n pid; do
  echo "$n $pid $(cut -d' ' -f22 "/proc/$pid/stat")"
done < "$cluster/pids" > "$work/pids"
cp "$cluster/netns" "$work/netns"
echo "three-node cluster up in $cluster_seconds s"
in_cluster() { "$cluster/run" "$@"; }

in=$work/in
tool=(Convolution Sampling=0 "Image=$in/plate.#.exr" "Kernel=$in/kernel.exr")

# submit OUT_FOLDER ARGS...: submits in the controller's network; sets job and script.
submit() {
  local out=$1 said
  shift
  mkdir -p "$out"
  said=$(cd "$out" && in_cluster "$kestrin" submit "$@")
  job=$(sed -n 's/^submitted job \([0-9]*\):.*/\1/p' <<< "$said")
  script=$(sed -n 's/^script:   //p' <<< "$said")
  [ -n "$job" ] && [ -f "$script" ] || {
    echo "slurm_nodes_test: submit said: $said" >&2
    exit 1
  }
}

wait_job() {  # wait_job JOB [SECONDS]: until the scheduler no longer lists any task of it
  local i
  for ((i = 0; i < ${2:-120} * 10; i++)); do
    [ -z "$(in_cluster squeue -h -r -j "$1" -o %i 2> /dev/null)" ] && return 0
    sleep 0.1
  done
  echo "slurm_nodes_test: job $1 still queued after ${2:-120} s" >&2
  in_cluster squeue -r -j "$1" >&2 || true
  return 1
}

log_of() { echo "${2%.sh}.$1.log"; }  # log_of JOB_K SCRIPT
frame_done() { grep -q ' done (' "$(log_of "$1" "$2")" 2> /dev/null; }

frame_file() { printf '%s/out.%04d.exr' "$1" "$2"; }
same_as() {  # same_as REFERENCE FOLDER FIRST LAST
  local f
  for ((f = $3; f <= $4; f++)); do
    cmp -s "$(frame_file "$1" "$f")" "$(frame_file "$2" "$f")" || {
      echo "  frame $f of $2 differs from $1 or is missing" >&2
      return 1
    }
  done
}
no_temporaries() { [ -z "$(find "$1" -maxdepth 1 -name '.out.*' -print -quit)" ]; }

# The job completion record of JOB_K, its last line: "STATE EXIT START END NODE".
completion() {
  grep "ArrayJobId=$1 ArrayTaskId=$2 " "$cluster/jobcomp.log" 2> /dev/null | tail -1 |
    sed 's/.*JobState=\([A-Z_]*\) .*StartTime=\([^ ]*\) EndTime=\([^ ]*\) NodeList=\([^ ]*\) .* ExitCode=\([0-9:]*\).*/\1 \5 \2 \3 \4/'
}
wait_completions() {  # wait_completions JOB K...
  local job=$1 i k state done
  shift
  for ((i = 0; i < 100; i++)); do
    done=1
    for k in "$@"; do
      state=$(completion "$job" "$k")
      [ -z "$state" ] || [ "${state%% *}" = PENDING ] && done=0
    done
    [ $done -eq 1 ] && return 0
    sleep 0.1
  done
  return 1
}

# The processes in the network namespace of ROLE (node1 ...) but its holder, from the kernel's
# links, in one pass.
in_namespace() {
  local inode holder
  read -r inode holder < <(awk -v r="$1" '$1 == r { print $2, $3 }' "$work/netns")
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -lname "net:?$inode?" \
    2> /dev/null | cut -d/ -f3 | grep -vx "$holder" || true
}

# The kestrin run of the cluster's writing into FOLDER: found by its namespace (one of the
# cluster's) and its output.
task_process() {
  local role p
  for role in node1 node2 node3; do
    for p in $(in_namespace "$role"); do
      [ "$(cat "/proc/$p/comm" 2> /dev/null)" = kestrin ] &&
        tr '\0' '\n' < "/proc/$p/cmdline" 2> /dev/null | grep -qxF -- "$1/out.#.exr" && echo "$p"
    done
  done
  return 0
}

if [ "$throughput" -gt 0 ]; then
  frames "$in" "$throughput"
  mkdir -p "$work/local"
  start=$(now)
  "$kestrin" run "${tool[@]}" -o "$work/local/out.#.exr" --frames "1-$throughput" -q
  local_seconds=$(since "$start")
  start=$(now)
  submit "$work/nodes" "${tool[@]}" -o "out.#.exr" --frames "1-$throughput" --tasks 3 \
    --cpus-per-task 3
  wait_job "$job" 3600
  nodes_seconds=$(since "$start")
  check "the three nodes' frames match the local run" same_as "$work/local" "$work/nodes" 1 "$throughput"
  awk -v n="$throughput" -v l="$local_seconds" -v a="$nodes_seconds" -v c="$(nproc)" 'BEGIN {
    printf "local kestrin run (%d cores): %.1f s, %.2f frames/s\n", c, l, n / l
    printf "3 tasks on 3 nodes, submit to last task: %.1f s, %.2f frames/s (%.2fx)\n",
           a, n / a, l / a }'
  exit $((failures > 0))
fi

frames "$in" 24

# 2. One task held past its limit of a minute, submitted first: its minute is the longest wait.
slow=$work/slow
submit "$slow" "${tool[@]}" -o "out.#.exr" --frames 1-18 --tasks 1 --cpus-per-task 1 --time 1
slow_job=$job
slow_script=$script

# 1. Three tasks, one a node; each node's three cores leave room for the jobs below.
nodes=$work/nodes
submit "$nodes" "${tool[@]}" -o "out.#.exr" --frames 1-24 --tasks 3 --cpus-per-task 2 --requeue
main=$job
main_script=$script

# 3. Two stages; the second reads the first's outputs, which do not exist yet.
stage1=$work/stage1 stage2=$work/stage2
submit "$stage1" "${tool[@]}" -o "out.#.exr" --frames 1-8 --tasks 2 --cpus-per-task 1 --requeue
first=$job
second_stage=(Convolution Sampling=0 "Image=$stage1/out.#.exr" "Kernel=$in/kernel.exr"
  -o "out.#.exr" --frames 1-8 --tasks 2 --cpus-per-task 1)
mkdir -p "$stage2"
refused_without_after() {
  ! (cd "$stage2" && in_cluster "$kestrin" submit "${second_stage[@]}" --dry-run > /dev/null 2>&1)
}
check "the second stage is refused without --after while its inputs are missing" refused_without_after
submit "$stage2" "${second_stage[@]}" --after "$first"
second=$job

# The same frames run here meanwhile, for reference.
mkdir -p "$work/local" "$work/local2"
(
  "$kestrin" run "${tool[@]}" -o "$work/local/out.#.exr" --frames 1-24 -q
  "$kestrin" run Convolution Sampling=0 "Image=$work/local/out.#.exr" "Kernel=$in/kernel.exr" \
    -o "$work/local2/out.#.exr" --frames 1-8 -q
) &
local_runs=$!

# While the three tasks run, --status offers none of them for resubmission.
for ((i = 0; i < 600; i++)); do
  frame_done "${main}_1" "$main_script" || frame_done "${main}_2" "$main_script" ||
    frame_done "${main}_3" "$main_script" && break
  sleep 0.05
done
status=$(in_cluster "$kestrin" submit --status "$main")
offers_none() {
  [[ $status == *"still queued or running, not to be resubmitted: 1,2,3"* ]] &&
    [[ $status != *"resumes with"* ]] || {
    echo "  --status said: $status" >&2
    return 1
  }
}
check "--status while the tasks run offers none of them" offers_none

# Kill the node of the first task that has written a frame: its daemon, its task, all of it.
# Not the slow task's node: that one is to time out where it runs.
slow_node=""
for ((i = 0; i < 600 && ${#slow_node} == 0; i++)); do
  slow_node=$(in_cluster squeue -h -t RUNNING -j "${slow_job}_1" -o %N)
  [ -n "$slow_node" ] || sleep 0.1
done
killed_task="" killed_node=""
for ((i = 0; i < 600 && ${#killed_task} == 0; i++)); do
  for k in 1 2 3; do
    if frame_done "${main}_$k" "$main_script"; then
      killed_node=$(in_cluster squeue -h -j "${main}_$k" -o %N)
      [ -n "$killed_node" ] && [ "$killed_node" != "$slow_node" ] && killed_task=$k && break
    fi
  done
  sleep 0.05
done
check "a task of the job runs on a node after its first frame" \
  eval '[[ $killed_node =~ ^kestrin-node[1-3]$ ]]'
if [[ $killed_node =~ ^kestrin-node[1-3]$ ]]; then
  echo "killing $killed_node, running task $killed_task"
  # While it writes a frame, so that its temporary is left for the run on another host: every
  # process of the node is stopped, and killed only if a temporary is there while they stand
  # still (else they go on and the next try comes), so that no rename can slip in between.
  temporary() { [ -n "$(find "$nodes" -maxdepth 1 -name ".out.*.kestrin-$killed_node-*" -print -quit)" ]; }
  for ((i = 0; i < 400; i++)); do
    victims=$(in_namespace "node${killed_node#kestrin-node}")
    for p in $victims; do kill -STOP "$p" 2> /dev/null || true; done
    temporary && break
    for p in $victims; do kill -CONT "$p" 2> /dev/null || true; done
    sleep 0.02
  done
  victims=$(in_namespace "node${killed_node#kestrin-node}")
  names=$(for p in $victims; do cat "/proc/$p/comm" 2> /dev/null; done)
  writer=$(for p in $victims; do
    [ "$(cat "/proc/$p/comm" 2> /dev/null)" = kestrin ] && echo "$p" && break
  done || true)
  for p in $victims; do kill -KILL "$p" 2> /dev/null || true; done
  echo "killed:" $names
  left=$(find "$nodes" -maxdepth 1 -name ".out.*.kestrin-$killed_node-*" | wc -l)
  if [ "$left" -ge 1 ]; then
    echo "ok    the killed node left a temporary of the frame it was writing"
  else
    # The kill fell between two frames (their writes are short beside their computing): a
    # temporary of the killed writer, named as it names them, stands in for the one it would
    # have left, so that its removal from another host is checked all the same.
    boot=$(tr -cd '0-9a-f' < /proc/sys/kernel/random/boot_id)
    pidns=$(readlink /proc/self/ns/pid | tr -cd '0-9')
    frame=$(printf %04d $(((killed_task - 1) * 8 + 1)))
    printf 'cut short' > "$nodes/.out.$frame.exr.kestrin-$killed_node-$boot-$pidns-${writer:-4194303}-planted0.exr"
    echo "note  the kill fell between two frames: a temporary of the killed writer is put in its place"
  fi
fi

# Stop the slow task once it has written a frame: its minute runs out.
for ((i = 0; i < 1200; i++)); do
  frame_done "${slow_job}_1" "$slow_script" && break
  sleep 0.05
done
stopped=""
for ((i = 0; i < 100 && ${#stopped} == 0; i++)); do
  for p in $(task_process "$slow"); do kill -STOP "$p" 2> /dev/null && stopped=$p; done
  sleep 0.05
done
check "the slow task was stopped after a frame" eval '[ -n "$stopped" ]'

wait "$local_runs"

wait_job "$main" 120
wait_completions "$main" 1 2 3 || true
check "the killed node's task is requeued and the range is byte-identical to the local run" \
  same_as "$work/local" "$nodes" 1 24
check "the requeued task on another host removed it: no temporary is left" no_temporaries "$nodes"
all_completed() {
  local k
  for k in 1 2 3; do
    [[ "$(completion "$main" "$k")" == "COMPLETED 0:0 "* ]] || {
      echo "  task $k: $(completion "$main" "$k")" >&2
      return 1
    }
  done
}
check "every task completed with exit code 0" all_completed
two_runs_logged() {
  local log heads
  log=$(log_of "${main}_$killed_task" "$main_script")
  heads=$(grep "^kestrin task $killed_task/3: " "$log" | sed 's/.*node \([^,]*\),.*attempt \([0-9]*\),.*/\1 \2/')
  [ "$(wc -l <<< "$heads")" -eq 2 ] && [ "$(head -1 <<< "$heads")" = "$killed_node 1" ] &&
    [[ "$(tail -1 <<< "$heads")" == kestrin-node*" 2" ]] &&
    [ "$(tail -1 <<< "$heads")" != "$killed_node 2" ] || {
    echo "  the log's heads: $heads" >&2
    return 1
  }
}
check "the requeued task's log holds both runs, each headed by its node and attempt" two_runs_logged

# 3. The stages.
wait_job "$second" 120
wait_completions "$first" 1 2 || true
wait_completions "$second" 1 2 || true
after_first() {
  local end1 start2 k s
  end1=$( (completion "$first" 1 && completion "$first" 2) | awk '{ print $4 }' | sort | tail -1)
  for k in 1 2; do
    s=$(completion "$second" "$k")
    [[ $s == "COMPLETED 0:0 "* ]] || {
      echo "  stage 2 task $k: $s" >&2
      return 1
    }
    start2=$(awk '{ print $3 }' <<< "$s")
    [[ ! $start2 < $end1 ]] || {
      echo "  stage 2 task $k started at $start2, before stage 1 ended at $end1" >&2
      return 1
    }
  done
}
check "the second stage started once the first had ended, and completed" after_first
check "the two stages are byte-identical to the two local runs" same_as "$work/local2" "$stage2" 1 8

# 2. The timed-out task, resumed with the line --status prints.
wait_job "$slow_job" 150
wait_completions "$slow_job" 1 || true
check "the held task timed out" eval '[[ "$(completion "$slow_job" 1)" == TIMEOUT* ]]'
status=$(in_cluster "$kestrin" submit --status "$slow_job")
resume=$(sed -n 's/^a task that timed out resumes with: //p' <<< "$status")
check "--status names the timeout and resumes it with the limit doubled" \
  eval '[[ "$status" == *"task 1: "*", TIMEOUT after "* ]] && [ "$resume" = "sbatch --time=0:02:00 --array=1 $slow_script" ]'
if [ -n "$resume" ]; then
  again=$(eval "in_cluster ${resume/sbatch/sbatch --parsable}")
  wait_job "${again%%;*}" 120
fi
check "the resumed task finished the range, byte-identical" same_as "$work/local" "$slow" 1 18

# 4. Through a link to the binary, removed before the task starts.
mkdir -p "$work/bin" "$work/missing"
ln -s "$kestrin" "$work/bin/kestrin"
said=$(cd "$work/missing" && in_cluster "$work/bin/kestrin" submit Convolution Sampling=0 \
  "Image=$in/plate.#.exr" "Kernel=$in/kernel.exr" -o "out.#.exr" --frames 1-2 \
  --sbatch-arg=--hold)
job=$(sed -n 's/^submitted job \([0-9]*\):.*/\1/p' <<< "$said")
script=$(sed -n 's/^script:   //p' <<< "$said")
check "the script runs the binary by the link the user ran" \
  eval 'grep -q "^exec $work/bin/kestrin run " "$script"'
rm "$work/bin/kestrin"
in_cluster scontrol release "$job"
wait_job "$job" 60
wait_completions "$job" 1 || true
fails_before_a_frame() {
  local log
  log=$(log_of "${job}_1" "$script")
  grep -q "^kestrin task 1/1: $work/bin/kestrin does not run on kestrin-node[1-3] (exit 127)" "$log" &&
    ! grep -q ' done (' "$log" && [[ "$(completion "$job" 1)" == "FAILED 127:0 "* ]] || {
    echo "  $(completion "$job" 1); the log: $(cat "$log")" >&2
    return 1
  }
}
check "a binary the node cannot run fails the task before any frame, in its log" fails_before_a_frame

# Teardown, checked: no daemon, no process in the namespaces, no link or mount left.
start=$(now)
"$cluster_sh" down "$cluster"
echo "cluster down in $(since "$start") s"
nothing_left() {
  local n pid role inode holder p
  # (an ended daemon may stay a zombie a moment, until the system's init reaps it)
  while read -r n pid started; do
    if [ "$(cut -d' ' -f22 "/proc/$pid/stat" 2> /dev/null)" = "$started" ] &&
      [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2> /dev/null)" != Z ]; then
      echo "  $n ($pid) still runs" >&2
      return 1
    fi
  done < "$work/pids"
  while read -r role inode holder; do
    for p in /proc/[0-9]*; do
      if [ "$(readlink "$p/ns/net" 2> /dev/null)" = "net:[$inode]" ]; then
        echo "  process ${p#/proc/} is still in the namespace of $role" >&2
        return 1
      fi
    done
  done < "$work/netns"
  [ "$(ip -o link show | cut -d: -f2 | sort)" = "$links_before" ] || {
    echo "  the machine's links changed" >&2
    return 1
  }
  [ "$(cut -d' ' -f5 /proc/self/mountinfo | sort)" = "$mounts_before" ] || {
    echo "  the machine's mounts changed" >&2
    return 1
  }
  [ ! -e "$cluster/pids" ] && [ ! -e "$cluster/netns" ]
}
check "teardown leaves no daemon, namespace, link or mount" nothing_left

echo "whole test: $(since "$test_start") s (cluster up in $cluster_seconds s)"
[ "$failures" -eq 0 ] && echo "slurm_nodes_test: passed" || echo "slurm_nodes_test: $failures failed" >&2
exit $((failures > 0))
