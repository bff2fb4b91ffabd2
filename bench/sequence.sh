#!/usr/bin/env bash
# A 100-frame 1920x1080 sequence through DisjointOver, one frame at a time and with the default
# number of frames at once, against oiiotool compositing the same frames with --over, in one
# hyperfine run.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir hd
"$build/kestrin" demo hd --size 1920 1080 > /dev/null
for f in $(seq 1 100); do
  n=$(printf %04d "$f")
  ln hd/left.exr "fg.$n.exr"
  ln hd/right.exr "bg.$n.exr"
done
K="$build/kestrin"
hyperfine --warmup 1 --runs 3 \
  -n "kestrin --jobs 1" "$K run DisjointOver Foreground=fg.#.exr Background=bg.#.exr -o k1.#.exr --frames 1-100 -q --jobs 1" \
  -n "kestrin (default jobs)" "$K run DisjointOver Foreground=fg.#.exr Background=bg.#.exr -o k.#.exr --frames 1-100 -q" \
  -n "oiiotool --over" "oiiotool --frames 1-100 fg.#.exr bg.#.exr --over -o o.#.exr"
