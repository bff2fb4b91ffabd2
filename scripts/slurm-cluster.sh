#!/usr/bin/env bash
# A one-node Slurm cluster on loopback, for the farm tests.
#
#   scripts/slurm-cluster.sh up DIR      start it; prints the line to source for its commands
#   scripts/slurm-cluster.sh down DIR    cancel its jobs, stop its daemons
#
# Everything it writes stays under DIR: configuration, munge key and socket, state, spool,
# logs, the job completion record (DIR/jobcomp.log) and the daemons' pids (DIR/pids). The
# system's /etc/slurm, /etc/munge and the default ports are left alone. Its commands need
# SLURM_CONF=DIR/slurm.conf (`source DIR/env`).
#
# It runs as root, without systemd or cgroups: process tracking by the process tree, no task
# binding, no accounting database (so no sacct: the job completion log records each task's
# state and exit code instead). The scheduler is set to start work at once: with Slurm's
# defaults every submission waits about 2 s, and a requeued task 120 s and then up to 60 s
# more.
#
# KESTRIN_SLURM_PORT (default 16817) is the controller's port, the node's is the next one;
# KESTRIN_SLURM_CPUS gives the node fewer cores than the machine has (as a small farm node).
set -euo pipefail

usage() {
  echo "usage: $0 up|down DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
port=${KESTRIN_SLURM_PORT:-16817}
node=kestrin-node

# Is anything listening on a TCP port, on any address? From the kernel's own tables, so
# that no other tool's output decides it.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
                    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2> /dev/null
}

# Is PID still the recorded daemon NAME, and alive? Only then is it signalled.
ours() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] && [ "$(cat "/proc/$2/comm" 2> /dev/null)" = "$1" ] &&
    [ "$(awk '{ print $3 }' "/proc/$2/stat" 2> /dev/null)" != Z ]
}

# stop NAME...: the recorded daemons of those names, together: TERM first, KILL after 15 s.
stop() {
  local names=" $* " n pid i left
  while read -r n pid; do
    if [[ $names == *" $n "* ]] && ours "$n" "$pid"; then kill -TERM "$pid" 2> /dev/null || true; fi
  done < "$dir/pids"
  for ((i = 0; i < 150; i++)); do
    left=0
    while read -r n pid; do
      if [[ $names == *" $n "* ]] && ours "$n" "$pid"; then left=1; fi
    done < "$dir/pids"
    [ $left -eq 0 ] && return 0
    sleep 0.1
  done
  while read -r n pid; do
    if [[ $names == *" $n "* ]] && ours "$n" "$pid"; then
      echo "slurm-cluster: $n ($pid) still running 15 s after TERM, killing it" >&2
      kill -KILL "$pid" 2> /dev/null || true
    fi
  done < "$dir/pids"
}

down() {
  [ -d "$dir" ] || return 0
  local pids=$dir/pids
  if [ -f "$dir/slurm.conf" ] && grep -q '^slurmctld ' "$pids" 2> /dev/null; then
    # Jobs first, through the scheduler, so that no task outlives its node daemon.
    export SLURM_CONF=$dir/slurm.conf
    if timeout 10 scancel --full --user=root > /dev/null 2>&1; then
      for ((i = 0; i < 100; i++)); do
        [ -z "$(timeout 5 squeue -h -o %i 2> /dev/null)" ] && break
        sleep 0.1
      done
    fi
  fi
  [ -f "$pids" ] || return 0
  # The Slurm daemons together, then munged, which they use to the end.
  stop slurmd slurmctld
  stop munged
  rm -f "$pids"
}

up() {
  if [ -f "$dir/pids" ]; then
    echo "slurm-cluster: $dir already holds a cluster (down it first)" >&2
    exit 1
  fi
  local p
  for p in "$port" $((port + 1)); do
    if listening "$p"; then
      # Another cluster on these ports would answer sinfo as idle, and the wait below would
      # pass on a cluster that is not ours.
      echo "slurm-cluster: port $p is taken; set KESTRIN_SLURM_PORT to a free pair" >&2
      exit 1
    fi
  done
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # munged refuses a socket folder it cannot share (0700) and a key anyone else can read.
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
  chmod 0755 "$dir" "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0600 "$dir/munge/munge.key"
  local socket=$dir/munge/munge.socket.2
  local cores
  cores=$(slurmd -C | head -1 | sed 's/^NodeName=[^ ]* //; s/ RealMemory=[0-9]*//')
  if [ -n "${KESTRIN_SLURM_CPUS:-}" ]; then
    cores="CPUs=$KESTRIN_SLURM_CPUS Boards=1 SocketsPerBoard=1 CoresPerSocket=$KESTRIN_SLURM_CPUS"
    cores+=" ThreadsPerCore=1"
  fi
  : > "$dir/plugstack.conf"
  cat > "$dir/slurm.conf" << EOF
ClusterName=kestrin
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket,cred_expire=10
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/jobcomp.log
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0,sched_interval=2,bf_interval=2
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 $cores State=UNKNOWN
PartitionName=kestrin Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  printf 'export SLURM_CONF=%q\n' "$dir/slurm.conf" > "$dir/env"
  export SLURM_CONF=$dir/slurm.conf
  : > "$dir/pids"
  # Each daemon in the foreground of its own session, its pid recorded as it starts.
  setsid munged -F --key-file="$dir/munge/munge.key" --socket="$socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
    --log-file="$dir/log/munged.log" < /dev/null > "$dir/log/munged.out" 2>&1 &
  echo "munged $!" >> "$dir/pids"
  local i
  for ((i = 0; i < 100; i++)); do
    [ -S "$socket" ] && break
    sleep 0.05
  done
  if [ ! -S "$socket" ]; then
    echo "slurm-cluster: munged did not start:" >&2
    cat "$dir/log/munged.out" "$dir/log/munged.log" >&2 2> /dev/null || true
    down
    exit 1
  fi
  setsid slurmctld -D -c -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmctld.out" 2>&1 &
  echo "slurmctld $!" >> "$dir/pids"
  setsid slurmd -D -N "$node" -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmd.out" 2>&1 &
  echo "slurmd $!" >> "$dir/pids"
  local state=""
  for ((i = 0; i < 300; i++)); do
    state=$(timeout 5 sinfo -h -n "$node" -o %t 2> /dev/null || true)
    [ "$state" = "idle" ] && break
    sleep 0.1
  done
  if [ "$state" != "idle" ]; then
    echo "slurm-cluster: the node did not come up (state \"$state\"); logs in $dir/log" >&2
    tail -n 20 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 2> /dev/null || true
    down
    exit 1
  fi
  echo "source $(printf '%q' "$dir/env")"
}

case $action in
  up) up ;;
  down) down ;;
  *) usage ;;
esac
