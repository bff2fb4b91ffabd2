#!/usr/bin/env bash
# The Debian package of BUILD (make package): lintian finds no error in it, and unpacked into a
# temporary root its command, plug-in and Python module run from there.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
deb=$(ls -t "$build"/kestrin-tools_*.deb | head -1)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

lintian --fail-on error "$deb" > "$tmp/lintian" 2>&1 ||
  fail "lintian reports errors in $deb: $(cat "$tmp/lintian")"
dpkg-deb -x "$deb" "$tmp/root"
root=$tmp/root
# Recommends what reads its completion and manual page; removing it removes the byte-code the
# Python module's first import leaves.
dpkg-deb -f "$deb" Recommends | grep -q 'bash-completion, man-db' ||
  fail "the package does not recommend bash-completion and man-db"
dpkg-deb -e "$deb" "$tmp/control"
grep -q py3clean "$tmp/control/prerm" || fail "the package's prerm does not remove byte-code"
# The manual page has a section for every subcommand and every tool. (Read whole first: grep -q
# leaving a pipe early would end zcat with SIGPIPE, and pipefail count that a failure.)
zcat "$root/usr/share/man/man1/kestrin.1.gz" > "$tmp/kestrin.1"
for command in list info run submit layers stats demo help; do
  grep -q "Options of kestrin $command:" "$tmp/kestrin.1" ||
    fail "the manual page has no section for kestrin $command"
done
for tool in ZRemapper Normalizer ClipMotionVectors Convolution DirtyDof DisjointOver \
            ExposeNaNPixels Falloff IntuitiveRelighter SimpleSpotlight SSAO StereoSwitch \
            UVpositioner UVunwrap Wireless ZDevider FoCalc; do
  grep -q "Tool $tool:" "$tmp/kestrin.1" || fail "the manual page has no section for $tool"
done
[ -x "$root/usr/bin/kestrin" ] || fail "no usr/bin/kestrin"
[ "$(env -i PATH=/usr/bin:/bin "$root/usr/bin/kestrin" list | wc -l)" -eq 17 ] ||
  fail "the unpacked kestrin list does not list 17 tools"
env -i PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import kestrin
assert kestrin.__file__.startswith('$root/'), kestrin.__file__
assert len(kestrin.tools()) == 17
" || fail "the unpacked Python module does not run"
# The OpenFX bundle, when the build has one, where OpenFX hosts look for it.
[ ! -e "$root/usr/lib/OFX" ] || fail "the OpenFX bundle is in usr/lib/OFX, not usr/OFX"
echo "package test: passed ($(basename "$deb"))"
