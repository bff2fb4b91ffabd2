#!/usr/bin/env bash
# The README's two commands on a fresh machine: a minimal Debian 12 root made with debootstrap
# (from the archive this machine's apt uses), a clean clone of this repository copied in, and
# the first two command lines of the README's first block run there as written. Then the
# Debian package that build made is installed into a second fresh root, where the command, its
# demo, the Python module and the OpenFX bundle (through the headless OpenFX host) must run; it
# is purged and nothing of it may be left.
#
#   tests/install/fresh.sh [WORK]     (as root; WORK defaults to build-fresh in the repository)
#
# Every mount made for a chroot is unmounted on every exit path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "fresh test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "fresh test: must run as root (debootstrap, chroot, mount)" >&2; exit 2; }
work=${1:-$repo/build-fresh}
start=$SECONDS
say() { printf 'fresh test [%4ds]: %s\n' $((SECONDS - start)) "$*"; }

"$repo/scripts/deps.sh" fresh

# The README's first block: its first two lines, the comment cut off.
mapfile -t commands < <(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit }
                              inside { sub(/[ \t]+#.*$/, ""); print }' "$repo/README.md" | head -2)
[ ${#commands[@]} -eq 2 ] || fail "no two commands at the top of README.md's first block"

# The Debian archive this machine's apt is configured with, for bookworm's main component.
mirror=$(apt-cache policy | awk '$3 == "bookworm/main" && $2 ~ /^https?:/ { print $2; exit }')
[ -n "$mirror" ] || fail "apt has no bookworm main archive configured (apt-cache policy)"

mounts=()
unmount_all() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
  done
  mounts=()
}
# The work folder goes only with nothing mounted under it (debootstrap mounts /proc and /sys
# in its root while it works), and never across into another file system.
clear_work() {
  unmount_all
  local point
  while read -r point; do
    umount -l "$point" 2>/dev/null || true
  done < <(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r)
  awk -v w="$work/" 'index($2, w) == 1 { found = 1 } END { exit !found }' /proc/self/mounts &&
    fail "$work still has mounts; not removing it"
  rm -rf --one-file-system "$work"
}
trap unmount_all EXIT
trap 'exit 130' INT TERM

clear_work
mkdir -p "$work"
say "debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$work/base" "$mirror" > "$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -5 "$work/debootstrap.log")"
# apt in the root reads the same archive with the same acquire settings (a snapshot mirror's
# expired Release files, a proxy), and resolves names as this machine does.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$work/base/etc/apt/sources.list.d/"
  : > "$work/base/etc/apt/sources.list"
fi
apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date|https?::Proxy|https?::proxy) ' \
  > "$work/base/etc/apt/apt.conf.d/00this-machine" || true
cp -L /etc/resolv.conf "$work/base/etc/resolv.conf"

# A chroot gets /proc, a read-only /sys, its own pseudo-terminals and shared memory; its /dev
# is debootstrap's own device nodes, not this machine's.
enter() {
  local root=$1
  mount -t proc proc "$root/proc" && mounts+=("$root/proc")
  mount -t sysfs -o ro sysfs "$root/sys" && mounts+=("$root/sys")
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" && mounts+=("$root/dev/pts")
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" && mounts+=("$root/dev/shm")
}
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb /bin/bash -c "$*"
}

# The first root: a clean clone, the README's commands as written, from the clone's folder.
cp -a "$work/base" "$work/build-root"
cp -a "$work/base" "$work/package-root"
git clone --quiet --no-hardlinks "$repo" "$work/build-root/root/kestrin"
enter "$work/build-root"
for command in "${commands[@]}"; do
  say "running \`$command\`"
  t=$SECONDS
  in_root "$work/build-root" "cd /root/kestrin && $command" > "$work/command.log" 2>&1 ||
    fail "\`$command\` failed on the fresh root: $(tail -30 "$work/command.log")"
  say "\`$command\` passed in $((SECONDS - t)) s"
done
installed=$(in_root "$work/build-root" "dpkg-query -W -f='\${Package}\n'" | sort)
comm -13 <(in_root "$work/package-root" "dpkg-query -W -f='\${Package}\n'" | sort) \
  <(echo "$installed") > "$work/packages-added.txt"
say "the set-up installed $(wc -l < "$work/packages-added.txt") packages:"
fmt -w 100 "$work/packages-added.txt"
deb=$(cd "$work/build-root/root/kestrin/build" && ls -t kestrin-tools_*.deb | head -1)
[ -n "$deb" ] || fail "the build made no Debian package"
cp "$work/build-root/root/kestrin/build/$deb" "$work/package-root/tmp/"
cp "$work/build-root/root/kestrin/build/kestrin_ofx_host" "$work/package-root/tmp/"
unmount_all

# The second root: the package alone, its dependencies from the archive.
enter "$work/package-root"
say "installing $deb into a second fresh root"
in_root "$work/package-root" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/$deb" > "$work/install.log" 2>&1 ||
  fail "the package does not install: $(tail -20 "$work/install.log")"
in_root "$work/package-root" "dpkg -L kestrin-tools" > "$work/package-files.txt"
in_root "$work/package-root" "set -e; mkdir /tmp/use && cd /tmp/use
  [ \"\$(kestrin list | wc -l)\" -eq 17 ]
  kestrin demo demo --size 32 18 > demo.log
  [ -s demo/contact_sheet.png ]
  python3 -c 'import kestrin; assert len(kestrin.tools()) == 17'
  /tmp/kestrin_ofx_host /usr/OFX/Plugins/KestrinTools.ofx.bundle --render > ofx.log" \
  > "$work/use.log" 2>&1 || fail "the installed package does not run: $(tail -20 "$work/use.log")"
say "the installed command, demo, Python module and OpenFX bundle ran"
in_root "$work/package-root" "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrin-tools" \
  > "$work/purge.log" 2>&1 || fail "the package does not purge: $(tail -20 "$work/purge.log")"
# Nothing of it is left: no file it installed, and none of its folders that no other package
# owns (dpkg removes those once they are empty, so one still there holds something left).
left=()
while read -r path; do
  [ -e "$work/package-root$path" ] || [ -L "$work/package-root$path" ] || continue
  if [ -d "$work/package-root$path" ] && [ ! -L "$work/package-root$path" ]; then
    in_root "$work/package-root" "dpkg-query -S '$path'" > /dev/null 2>&1 && continue
  fi
  left+=("$path")
done < "$work/package-files.txt"
for path in /usr/lib/python3/dist-packages/kestrin /usr/OFX/Plugins/KestrinTools.ofx.bundle; do
  [ -e "$work/package-root$path" ] && left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "purging kestrin-tools left: ${left[*]}"
unmount_all
say "passed: the README's commands on a fresh root, the package installed, used and purged clean"
clear_work
