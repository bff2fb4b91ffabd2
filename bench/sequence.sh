#!/usr/bin/env bash
# Sequences of 1920x1080 frames through DisjointOver, SSAO and an 11x11 Convolution, against
# oiiotool on the same frames: at the default settings on every core here, then on two cores
# (taskset -c 0-1). The colour frames carry noise, as renders do, so that they compress as
# renders compress (half, ZIP). Rounds are interleaved, kestrin and oiiotool in turn, and the
# median of each is printed as frames per second. On two cores the copy, DisjointOver and the
# NaN fix must each run at least 1.5 times oiiotool's frames per second.
#
# Then, on every core: the peak resident memory of the DisjointOver sequence against
# oiiotool's (at most 1.3 times), and 20 uncompressed 3840x2160 frames copied with their syncs
# against the same with --sync none (at most 1.15 times the time). Exits 1 when a figure is over
# its limit.
#
# oiiotool has no ambient occlusion: beside SSAO it reads the same two passes and writes one
# (--add), the least any tool on those files does.
#
# FRAMES (default 100) frames on every core, FRAMES2 (default 20) on two; ROUNDS (default 3).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${FRAMES:-100}
frames2=${FRAMES2:-20}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
K="$build/kestrin"
mkdir hd
"$K" demo hd --size 1920 1080 > /dev/null
# Four noisy versions of each colour pass, linked in turn as the frames.
for pass in left right colour; do
  for s in 1 2 3 4; do
    oiiotool hd/$pass.exr --noise:type=gaussian:mean=0:stddev=0.05:seed=$s -d half \
      --compression zip -o "$pass.$s.exr"
  done
done
oiiotool --pattern constant:color=0.01,0.01,0.01,0.01 11x11 4 -d float -o k11.exr
for f in $(seq 1 "$frames"); do
  n=$(printf %04d "$f")
  s=$(( (f - 1) % 4 + 1 ))
  ln "left.$s.exr" "fg.$n.exr"
  ln "right.$s.exr" "bg.$n.exr"
  ln "colour.$s.exr" "c.$n.exr"
  ln hd/normals01.exr "n.$n.exr"
  ln hd/position.exr "p.$n.exr"
done

# name, kestrin arguments, oiiotool arguments (the frame range is added), the least ratio on
# two cores (none where empty).
cases=(
  "copy|run Wireless Input=bg.#.exr -o k.#.exr -q|bg.#.exr -o o.#.exr|1.5"
  "DisjointOver|run DisjointOver Foreground=fg.#.exr Background=bg.#.exr -o k.#.exr -q|fg.#.exr bg.#.exr --over -o o.#.exr|1.5"
  "NaN fix|run ExposeNaNPixels Image=bg.#.exr CheckFor=NaN CopyValidPixels=1 -o k.#.exr -q|bg.#.exr --fixnan black -o o.#.exr|1.5"
  "SSAO|run SSAO Normals=n.#.exr Position=p.#.exr -o k.#.exr -q|n.#.exr p.#.exr --add -o o.#.exr|"
  "Convolution 11x11|run Convolution Sampling=0 Image=c.#.exr Kernel=k11.exr -o k.#.exr -q|c.#.exr k11.exr --convolve -o o.#.exr|"
)
status=0

seconds() {  # runs "$@", prints its wall time in seconds
  local t0 t1
  t0=$(date +%s%N)
  if ! "$@" > /dev/null 2> err.txt; then
    echo "failed: $*" >&2
    cat err.txt >&2
    return 1
  fi
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}
median() { tr ' ' '\n' | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

run_set() {  # label, frame count, whether the least ratios hold, command prefix
  local label=$1 n=$2 checked=$3
  shift 3
  printf '%s, %s frames, median of %s rounds:\n' "$label" "$n" "$rounds"
  printf '  %-20s %12s %12s %8s\n' "" "kestrin fps" "oiiotool fps" "ratio"
  for c in "${cases[@]}"; do
    IFS='|' read -r name kargs oargs least <<< "$c"
    local kt=() ot=()
    for _ in $(seq "$rounds"); do
      rm -f k.*.exr o.*.exr
      # shellcheck disable=SC2086
      kt+=("$(seconds "$@" "$K" $kargs --frames 1-"$n")")
      rm -f k.*.exr o.*.exr
      # shellcheck disable=SC2086
      ot+=("$(seconds "$@" oiiotool --frames 1-"$n" $oargs)")
    done
    local km om
    km=$(echo "${kt[*]}" | median)
    om=$(echo "${ot[*]}" | median)
    [ "$checked" = yes ] || least=
    awk -v name="$name" -v n="$n" -v k="$km" -v o="$om" -v least="$least" \
      'BEGIN { r = o / k; printf "  %-20s %12.1f %12.1f %7.2fx", name, n / k, n / o, r
               if (least != "") printf "   (at least %s: %s)", least, (r >= least ? "ok" : "FAILED")
               printf "\n"; exit (least != "" && r < least) }' || status=1
  done
}

run_set "every core ($(nproc))" "$frames" no
if [ "$(nproc)" -ge 2 ]; then
  run_set "two cores (taskset -c 0-1)" "$frames2" yes taskset -c 0-1
fi

# Peak resident memory, in KiB, of one run of "$@".
peak() { /usr/bin/time -f %M -o peak.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; return 1; }; cat peak.txt; }
rm -f k.*.exr o.*.exr
km=$(peak "$K" run DisjointOver Foreground=fg.#.exr Background=bg.#.exr -o k.#.exr -q --frames 1-"$frames")
om=$(peak oiiotool --frames 1-"$frames" fg.#.exr bg.#.exr --over -o o.#.exr)
rm -f k.*.exr o.*.exr
awk -v k="$km" -v o="$om" -v n="$frames" 'BEGIN { r = k / o
  printf "peak memory, DisjointOver over %d frames, default --jobs: kestrin %.0f MiB, oiiotool %.0f MiB, %.2fx (at most 1.3: %s)\n",
    n, k / 1024, o / 1024, r, (r <= 1.3 ? "ok" : "FAILED"); exit (r > 1.3) }' || status=1

# The syncs beside the frames: 20 uncompressed float frames, with syncs and with --sync none.
oiiotool hd/colour.exr --resize 3840x2160 -d float --compression none -o u4k.exr
st=() nt=()
for _ in $(seq "$rounds"); do
  rm -f s.*.exr; sync
  st+=("$(seconds "$K" run Wireless Input=u4k.exr -o s.#.exr --frames 1-20 -q)")
  rm -f s.*.exr; sync
  nt+=("$(seconds "$K" run Wireless Input=u4k.exr -o s.#.exr --frames 1-20 -q --sync none)")
done
rm -f s.*.exr
sm=$(echo "${st[*]}" | median)
nm=$(echo "${nt[*]}" | median)
awk -v s="$sm" -v n="$nm" 'BEGIN { r = s / n
  printf "20 uncompressed 3840x2160 copies: synced %.2f s, --sync none %.2f s, %.2fx (at most 1.15: %s)\n",
    s, n, r, (r <= 1.15 ? "ok" : "FAILED"); exit (r > 1.15) }' || status=1
exit "$status"
