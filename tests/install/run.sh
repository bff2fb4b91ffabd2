#!/usr/bin/env bash
# Installs BUILD into a temporary prefix, moves the prefix elsewhere and runs from it alone,
# with a bare environment: the command, its plug-in search, the OpenImageIO module, the Python
# package and a C++ host program built with find_package(KestrinTools).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/staged" > /dev/null
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix
site=$(cd "$prefix" && dirname */python3*/*-packages/kestrin/__init__.py)
run() { (cd "$tmp/work" && env -i HOME="$tmp" PATH="$prefix/bin:/usr/bin:/bin" "$@"); }
mkdir "$tmp/work"

# Nothing in the prefix names the build tree, and every search path is relative to $ORIGIN.
if grep -rlF "$build" "$prefix"; then fail "files above name the build tree $build"; fi
while read -r file; do
  readelf -d "$file" | grep -oP '(RPATH|RUNPATH).*\[\K[^]]*' | tr ':' '\n' | grep -v '^\$ORIGIN' &&
    fail "$file searches outside the prefix"
done < <(find "$prefix" -type f \( -name '*.so*' -o -name '*.plugin' -o -path '*/bin/*' \))

# The host library exports its API only: no standard-library or oneTBB instances; the
# plug-in exports nothing.
host=$(echo "$prefix"/lib/libkestrin_host.so.*.*.*)
nm -D --defined-only -C "$host" | grep -E '^\S+ \S (std|tbb|__gnu_cxx)::' &&
  fail "the host library exports the instances above"
[ -z "$(nm -D --defined-only "$prefix/lib/kestrin/KestrinTools.plugin")" ] ||
  fail "the plug-in exports symbols"
echo "host library: $(nm -D --defined-only "$host" | wc -l) exported symbols"
# The exports are committed (cmake/*.symbols), so that the installed API changes only on purpose.
same_symbols() {  # host|ofx LIBRARY
  local list=$root/cmake/$1.symbols name
  name=$(basename "$2")
  if ! diff -u --label "$list" --label "installed $name" "$list" \
       <("$root/tests/install/symbols.sh" "$1" "$2") > "$tmp/symbols.diff"; then
    cat "$tmp/symbols.diff" >&2
    fail "the installed $name exports other symbols than $list (the diff above); after a" \
         "deliberate change of its API, regenerate the list: $(sed -n 's/^#   //p' "$list")"
  fi
}
same_symbols host "$host"

# The command: catalogue, version, a demo (every tool, EXR passes, a PNG contact sheet through
# the OpenImageIO module), a run on an EXR.
[ "$(run kestrin list | wc -l)" -eq 17 ] || fail "kestrin list does not list 17 tools"
version=$(run kestrin --version)
[ "$version" = "kestrin $(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
  fail "kestrin --version says \"$version\""
run kestrin demo demo --size 32 18 > /dev/null
[ -s "$tmp/work/demo/contact_sheet.png" ] || fail "the demo wrote no contact sheet"
run kestrin run Wireless Input=demo/colour.exr -o wireless.exr

# The Python package, from the prefix's site folder: the same version, tools and pixels.
run env PYTHONPATH="$prefix/$site" /usr/bin/python3 -c "
import numpy as np, kestrin
assert kestrin.__file__.startswith('$prefix/'), kestrin.__file__
assert 'kestrin ' + kestrin.__version__ == '$version', kestrin.__version__
assert len(kestrin.tools()) == 17
assert np.array_equal(kestrin.read('demo/colour.exr'), kestrin.read('wireless.exr'))
" || fail "the Python package does not run from $prefix/$site"

# Another host program, with find_package(KestrinTools).
cmake -S "$root/tests/install" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$tmp/consumer" > /dev/null
run "$tmp/consumer/wireless_host" || fail "the C++ host program failed"

# The OpenFX bundle, when the build has one, loads from the prefix and renders every effect.
if [ -x "$build/kestrin_ofx_host" ]; then
  bundle=$prefix/lib/OFX/Plugins/KestrinTools.ofx.bundle
  [ -f "$bundle/Contents/Linux-x86-64/KestrinTools.ofx" ] || fail "no OpenFX bundle in $bundle"
  same_symbols ofx "$bundle/Contents/Linux-x86-64/KestrinTools.ofx"
  run "$build/kestrin_ofx_host" "$bundle" --render > /dev/null ||
    fail "the installed OpenFX bundle does not load and render"
fi

# KESTRIN_PLUGIN_PATH is searched first; without the plug-in anywhere the command says where
# it looked.
mkdir "$tmp/plugins" "$tmp/empty" "$tmp/broken"
: > "$tmp/broken/KestrinTools.plugin"
if message=$(run env KESTRIN_PLUGIN_PATH="$tmp/broken" kestrin list 2>&1); then
  fail "an empty KestrinTools.plugin in KESTRIN_PLUGIN_PATH was not the one loaded"
fi
[[ $message == *"$tmp/broken/KestrinTools.plugin"* ]] || fail "the message does not name it: $message"
mv "$prefix/lib/kestrin/KestrinTools.plugin" "$tmp/plugins/"
[ "$(run env KESTRIN_PLUGIN_PATH="$tmp/empty::$tmp/plugins" kestrin list | wc -l)" -eq 17 ] ||
  fail "the plug-in is not found through KESTRIN_PLUGIN_PATH"
if message=$(run kestrin list 2>&1); then fail "kestrin list ran without its plug-in"; fi
[[ $message == *"$prefix/lib/kestrin"* && $message == *KESTRIN_PLUGIN_PATH* ]] ||
  fail "no plug-in, but the message does not say where it looked: $message"
echo "install test: passed"
