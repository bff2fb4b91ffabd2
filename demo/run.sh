#!/usr/bin/env bash
# The demo: makes a small render's passes, lists the tools and runs each tool family's demo
# (demo/*.sh) on them, printing the files written.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=${DEMO_OUT:-demo-out}
mkdir -p "$out/data"
K="$build/kestrin"
export K out

echo "== the demo scene"
"$build/kestrin_demo_data" "$out/data" 320 180 | sed 's/^/wrote /'
echo "== kestrin list"
"$K" list
echo "== Wireless"
"$K" run Wireless Input="$out/data/colour.exr" -o "$out/wireless.exr"
echo "wrote $out/wireless.exr"
for family in "$here"/[a-z]*.sh; do
  [ "$family" = "$here/run.sh" ] && continue
  echo "== $(basename "$family" .sh)"
  # shellcheck source=/dev/null
  source "$family"
done
echo "== done: outputs in $out/"
