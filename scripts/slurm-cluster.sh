#!/usr/bin/env bash
# A Slurm cluster on one machine, for the farm tests: one node on loopback, or a controller and
# N nodes each in a network namespace of its own.
#
#   scripts/slurm-cluster.sh up DIR [--nodes N]   start it; prints the line to source for its
#                                                 commands
#   scripts/slurm-cluster.sh down DIR             cancel its jobs, stop its daemons, remove its
#                                                 namespaces
#
# With --nodes N the controller runs in a network namespace holding a bridge (10.213.0.1) and
# node K (kestrin-node1 ...) in one of its own, joined to the bridge by a veth pair (10.213.0.1K
# and up), under a host name of its own (its node name, in a host name namespace). Every
# address and link is made inside those namespaces: the machine's own network is not touched,
# and a namespace ends with the last process in it (each is held by a `sleep` of the
# cluster's, recorded in DIR/pids), so nothing is mounted. The daemons share the filesystem
# and one munge key; the controller keeps the machine's host name, which slurmctld checks
# against SlurmctldHost. Commands reach the controller through DIR/run (`DIR/run squeue`), which
# enters its namespace; kestrin submit run that way submits there.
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
  echo "usage: $0 up DIR [--nodes N] | down DIR" >&2
  exit 2
}
[ $# -eq 2 ] || [ $# -eq 4 ] || usage
action=$1
dir=$2
nodes=0  # 0: the one node on loopback
if [ $# -eq 4 ]; then
  [ "$action" = up ] && [ "$3" = --nodes ] && [[ $4 =~ ^[1-9][0-9]?$ ]] || usage
  nodes=$4
fi
port=${KESTRIN_SLURM_PORT:-16817}
node=kestrin-node
subnet=10.213.0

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

# The pids of every process in a network namespace of the cluster (DIR/netns: one
# "ROLE INODE HOLDER" line each), from the kernel's own links.
in_namespaces() {
  [ -f "$dir/netns" ] || return 0
  local inodes p
  inodes=" $(awk '{ printf "net:[%s] ", $2 }' "$dir/netns")"
  for p in /proc/[0-9]*; do
    [[ $inodes == *" $(readlink "$p/ns/net" 2> /dev/null) "* ]] && echo "${p#/proc/}"
  done
  return 0
}

down() {
  [ -d "$dir" ] || return 0
  local pids=$dir/pids i
  if [ -f "$dir/slurm.conf" ] && [ -x "$dir/run" ] && grep -q '^slurmctld ' "$pids" 2> /dev/null; then
    # Jobs first, through the scheduler, so that no task outlives its node daemon.
    export SLURM_CONF=$dir/slurm.conf
    if timeout 10 "$dir/run" scancel --full --user=root > /dev/null 2>&1; then
      for ((i = 0; i < 100; i++)); do
        [ -z "$(timeout 5 "$dir/run" squeue -h -o %i 2> /dev/null)" ] && break
        sleep 0.1
      done
    fi
  fi
  [ -f "$pids" ] || return 0
  # The Slurm daemons together, then munged, which they use to the end, then the namespaces'
  # holders; whatever is left inside a namespace of the cluster was started by its daemons.
  stop slurmd slurmctld
  stop munged
  if [ -f "$dir/netns" ]; then
    stop sleep
    local p left
    for ((i = 0; i < 50; i++)); do
      left=$(in_namespaces)
      [ -z "$left" ] && break
      for p in $left; do kill -KILL "$p" 2> /dev/null || true; done
      sleep 0.1
    done
    left=$(in_namespaces)
    if [ -n "$left" ]; then
      echo "slurm-cluster: processes left in the cluster's namespaces:" $left >&2
      return 1
    fi
    rm -f "$dir/netns"
  fi
  rm -f "$pids"
}

# in_ns ROLE COMMAND...: COMMAND in that namespace of the cluster, which must not be the
# machine's own (a holder that died would leave its pid to another process).
in_ns() {
  local role=$1 pid inode
  shift
  read -r pid inode < <(awk -v r="$role" '$1 == r { print $3, $2 }' "$dir/netns")
  if ! ours sleep "$pid" || [ "$(readlink "/proc/$pid/ns/net")" != "net:[$inode]" ] ||
    [ "net:[$inode]" = "$(readlink /proc/self/ns/net)" ]; then
    echo "slurm-cluster: the namespace of $role is gone" >&2
    return 1
  fi
  nsenter --net="/proc/$pid/ns/net" -- "$@"
}

# A network namespace held by a sleep of the cluster's, recorded as ROLE; with a HOST, a host
# name namespace too, named HOST.
make_ns() {
  if [ -n "${2:-}" ]; then
    setsid unshare --net --uts -- sh -c 'hostname "$1" && exec sleep infinity' sh "$2" \
      < /dev/null > /dev/null 2>&1 &
  else
    setsid unshare --net -- sleep infinity < /dev/null > /dev/null 2>&1 &
  fi
  local pid=$! inode="" i
  echo "sleep $pid" >> "$dir/pids"
  for ((i = 0; i < 200; i++)); do
    if [ "$(cat "/proc/$pid/comm" 2> /dev/null)" = sleep ]; then
      inode=$(readlink "/proc/$pid/ns/net" 2> /dev/null || true)
      [ -n "$inode" ] && [ "$inode" != "$(readlink /proc/self/ns/net)" ] && break
    fi
    sleep 0.01
  done
  inode=${inode#net:[}
  inode=${inode%]}
  [[ $inode =~ ^[0-9]+$ ]] && [ "net:[$inode]" != "$(readlink /proc/self/ns/net)" ] || {
    echo "slurm-cluster: no network namespace for $1" >&2
    return 1
  }
  echo "$1 $inode $pid" >> "$dir/netns"
}

# The controller's namespace with the bridge, and one per node joined to it.
network() {
  : > "$dir/netns"
  make_ns controller
  in_ns controller ip link set lo up
  in_ns controller ip link add kestrin-br type bridge
  in_ns controller ip addr add "$subnet.1/24" dev kestrin-br
  in_ns controller ip link set kestrin-br up
  local k pid
  for ((k = 1; k <= nodes; k++)); do
    make_ns "node$k" "$node$k"
    pid=$(awk -v r="node$k" '$1 == r { print $3 }' "$dir/netns")
    in_ns controller ip link add "veth$k" type veth peer name eth0 netns "$pid"
    in_ns controller ip link set "veth$k" master kestrin-br up
    in_ns "node$k" ip link set lo up
    in_ns "node$k" ip addr add "$subnet.$((10 + k))/24" dev eth0
    in_ns "node$k" ip link set eth0 up
  done
}

up() {
  if [ -f "$dir/pids" ]; then
    echo "slurm-cluster: $dir already holds a cluster (down it first)" >&2
    exit 1
  fi
  local p k
  # Namespaced daemons listen only inside their namespaces.
  if [ "$nodes" -eq 0 ]; then
    for p in "$port" $((port + 1)); do
      if listening "$p"; then
        # Another cluster on these ports would answer sinfo as idle, and the wait below would
        # pass on a cluster that is not ours.
        echo "slurm-cluster: port $p is taken; set KESTRIN_SLURM_PORT to a free pair" >&2
        exit 1
      fi
    done
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  : > "$dir/pids"
  # Whatever stops the start part way takes down what it started.
  trap 'down' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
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
  # Each node offers the machine's memory (MiB), so that a task's --mem is checked against it.
  local memory
  memory=$(slurmd -C | head -1 | sed -n 's/.* RealMemory=\([0-9]*\).*/\1/p')
  local controller nodelines timeout=30
  controller="$(hostname -s)(127.0.0.1)"
  if [ "$nodes" -eq 0 ]; then
    nodelines="NodeName=$node NodeAddr=127.0.0.1 $cores RealMemory=$memory State=UNKNOWN"
    printf '#!/bin/sh\nexec "$@"\n' > "$dir/run"
  else
    network
    controller="$(hostname -s)($subnet.1)"
    nodelines=""
    for ((k = 1; k <= nodes; k++)); do
      nodelines+="NodeName=$node$k NodeAddr=$subnet.$((10 + k)) $cores RealMemory=$memory"
      nodelines+=$' State=UNKNOWN\n'
    done
    node="$node[1-$nodes]"
    # A node whose daemon is gone is marked down, and its tasks requeued, within seconds.
    timeout=6
    local pid inode
    read -r pid inode < <(awk '$1 == "controller" { print $3, $2 }' "$dir/netns")
    cat > "$dir/run" << EOF
#!/bin/sh
# Runs a command in the network namespace of the cluster's controller.
pid=$pid
[ "\$(cat /proc/\$pid/comm 2> /dev/null)" = sleep ] &&
  [ "\$(readlink /proc/\$pid/ns/net)" = "net:[$inode]" ] || {
  echo "slurm-cluster: the controller's namespace is gone" >&2
  exit 1
}
exec nsenter --net=/proc/\$pid/ns/net -- "\$@"
EOF
  fi
  chmod 0755 "$dir/run"
  : > "$dir/plugstack.conf"
  cat > "$dir/slurm.conf" << EOF
ClusterName=kestrin
SlurmctldHost=$controller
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
SlurmdPidFile=$dir/slurmd.%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.%n.log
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
SlurmdTimeout=$timeout
InactiveLimit=0
KillWait=5
MinJobAge=600
$nodelines
PartitionName=kestrin Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  printf 'export SLURM_CONF=%q\n' "$dir/slurm.conf" > "$dir/env"
  export SLURM_CONF=$dir/slurm.conf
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
    exit 1
  fi
  if [ "$nodes" -eq 0 ]; then
    setsid slurmctld -D -c -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmctld.out" 2>&1 &
    echo "slurmctld $!" >> "$dir/pids"
    setsid slurmd -D -N "$node" -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmd.out" 2>&1 &
    echo "slurmd $!" >> "$dir/pids"
  else
    # The wrapper and nsenter each exec the next: the pid recorded becomes the daemon's.
    setsid "$dir/run" slurmctld -D -c -f "$dir/slurm.conf" < /dev/null \
      > "$dir/log/slurmctld.out" 2>&1 &
    echo "slurmctld $!" >> "$dir/pids"
    for ((k = 1; k <= nodes; k++)); do
      read -r p < <(awk -v r="node$k" '$1 == r { print $3 }' "$dir/netns")
      ours sleep "$p" || exit 1
      setsid nsenter --net="/proc/$p/ns/net" --uts="/proc/$p/ns/uts" -- slurmd -D -N "kestrin-node$k" \
        -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmd.kestrin-node$k.out" 2>&1 &
      echo "slurmd $!" >> "$dir/pids"
    done
  fi
  local state="" want
  want=$(for ((i = 0; i < (nodes > 0 ? nodes : 1); i++)); do echo idle; done)
  for ((i = 0; i < 300; i++)); do
    state=$(timeout 5 "$dir/run" sinfo -h -N -o %t 2> /dev/null || true)
    [ "$state" = "$want" ] && break
    sleep 0.1
  done
  if [ "$state" != "$want" ]; then
    echo "slurm-cluster: the nodes did not come up (states:" $state"); logs in $dir/log" >&2
    tail -n 20 "$dir/log/slurmctld.log" "$dir"/log/slurmd.*.log >&2 2> /dev/null || true
    exit 1
  fi
  trap - EXIT INT TERM
  echo "source $(printf '%q' "$dir/env")"
}

case $action in
  up) up ;;
  down) down ;;
  *) usage ;;
esac
