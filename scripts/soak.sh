#!/usr/bin/env bash
# Soak: a sequence run killed part way and resumed must end with every frame complete and
# byte-identical to an uninterrupted run.
#
#   scripts/soak.sh [BUILD_DIR] [FRAMES]     (defaults: build, 500)
#
# Runs Convolution over FRAMES distinct input frames with --jobs at the core count: once
# cleanly, then again into a second folder, killed with SIGKILL about half way, then resumed
# with --skip-existing. Exits non-zero if any frame is missing, unreadable or differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
frames=${2:-500}
kestrin="$build/kestrin"
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Distinct frames: noise seeded by the frame number, 320x180 float RGBA, and a 7x7 kernel.
/usr/bin/python3 - "$work" "$frames" <<'PY'
import sys, numpy as np, OpenImageIO as oiio
work, frames = sys.argv[1], int(sys.argv[2])
def write(path, pixels):
    h, w, c = pixels.shape
    out = oiio.ImageOutput.create(path)
    out.open(path, oiio.ImageSpec(w, h, c, "float"))
    out.write_image(pixels)
    out.close()
for f in range(1, frames + 1):
    write(f"{work}/in.{f:04d}.exr", np.random.default_rng(f).random((180, 320, 4), dtype=np.float32))
write(f"{work}/kernel.exr", np.random.default_rng(0).random((7, 7, 4), dtype=np.float32))
PY

run() {  # run OUT_DIR: the sequence into OUT_DIR, extra arguments after it
  local out=$1
  shift
  "$kestrin" run Convolution "Image=$work/in.#.exr" "Kernel=$work/kernel.exr" \
    -o "$out/out.#.exr" --frames "1-$frames" --jobs "$jobs" -q "$@"
}

mkdir -p "$work/clean" "$work/resumed"
start=$(date +%s.%N)
run "$work/clean"
seconds=$(echo "$(date +%s.%N) - $start" | bc)
echo "clean run: $frames frames in $seconds s with --jobs $jobs"

run "$work/resumed" &
pid=$!
sleep "$(echo "$seconds / 2" | bc -l)"
kill -KILL "$pid"
wait "$pid" 2> /dev/null || true
done_at_kill=$(find "$work/resumed" -name 'out.*.exr' | wc -l)
stale=$(find "$work/resumed" -name '.out.*' | wc -l)
echo "killed with SIGKILL after $(echo "$seconds / 2" | bc -l | cut -c1-5) s:" \
  "$done_at_kill frames written, $stale temporary files left"
if [ "$done_at_kill" -eq 0 ] || [ "$done_at_kill" -ge "$frames" ]; then
  echo "soak: the kill did not land part way through the run" >&2
  exit 1
fi

run "$work/resumed" --skip-existing
status=0
for f in $(seq -f '%04g' 1 "$frames"); do
  if ! cmp -s "$work/clean/out.$f.exr" "$work/resumed/out.$f.exr"; then
    echo "soak: frame $f differs from the clean run or is missing" >&2
    status=1
  fi
done
written=$(find "$work/resumed" -name 'out.*.exr' | wc -l)
[ "$written" -eq "$frames" ] || { echo "soak: $written frames, $frames expected" >&2; status=1; }
[ $status -eq 0 ] && echo "soak: all $frames frames complete and byte-identical to the clean run"
exit $status
