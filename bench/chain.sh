#!/usr/bin/env bash
# Depth of field from a render's depth at 3840x2160: ZRemapper then DirtyDof as one chain
# (the remapped depth kept in memory) against the same two steps as two runs with a float EXR
# between them, in one hyperfine run with the two interleaved. Prints both times, their ratio
# (at most LIMIT, default 0.6), and the peak memory of the chain against the larger of the two
# runs. Exits non-zero when the ratio is over the limit.
#   bench/chain.sh [BUILD]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
limit=${LIMIT:-0.6}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
K="$build/kestrin"
mkdir uhd
"$K" demo uhd --size 3840 2160 > /dev/null
remap=(ZRemapper Input=uhd/depth.exr PlaneOfFocus=6)
dof=(DirtyDof Image=uhd/colour.exr)
chain="$K run ${remap[*]} -o @focus --then ${dof[*]} Zdepth=@focus -o chain.exr -q"
first="$K run ${remap[*]} -o focus.exr --type float -q"
second="$K run ${dof[*]} Zdepth=focus.exr -o two.exr -q"
# The chain writes what the two runs write, bit for bit.
$chain > /dev/null && $first > /dev/null && $second > /dev/null
cmp -s chain.exr two.exr || { echo "FAILED: the chain's output differs from the two runs'"; exit 1; }

hyperfine --style basic --warmup 1 --runs "$runs" --export-json times.json \
  -n chain "$chain" -n "two runs" "$first && $second" > /dev/null
peak() {  # the largest resident set of a command, in MB
  /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'
}
read -ra c <<< "$chain"; read -ra a <<< "$first"; read -ra b <<< "$second"
pc=$(peak "${c[@]}"); pa=$(peak "${a[@]}"); pb=$(peak "${b[@]}")
/usr/bin/python3 - "$limit" "$pc" "$pa" "$pb" << 'EOF'
import json, sys
limit, pc, pa, pb = float(sys.argv[1]), *map(int, sys.argv[2:])
t = {r["command"]: r for r in json.load(open("times.json"))["results"]}
chain, two = t["chain"]["median"], t["two runs"]["median"]
ratio = chain / two
print(f"ZRemapper then DirtyDof, 3840x2160: chain {chain * 1000:.0f} ms, two runs "
      f"{two * 1000:.0f} ms: {ratio:.2f}x (limit {limit}x)"
      + ("" if ratio <= limit else "  FAILED"))
print(f"peak memory: chain {pc} MB, the larger single run {max(pa, pb)} MB "
      f"(ZRemapper {pa} MB, DirtyDof {pb} MB): {pc / max(pa, pb):.2f}x")
sys.exit(0 if ratio <= limit else 1)
EOF
