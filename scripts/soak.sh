#!/usr/bin/env bash
# Soak: a sequence run interrupted and resumed must end with every frame complete and
# byte-identical to an uninterrupted run, and with no temporary file left.
#
#   scripts/soak.sh [BUILD_DIR] [FRAMES]     (defaults: build, 500)
#
# Runs Convolution over FRAMES distinct input frames with --jobs at the core count: once
# cleanly, then, for SIGINT and for SIGKILL each, into a folder of its own: the run is stopped
# by the signal at three points (a quarter, a half and three quarters of the frames written;
# each round after the first resumes with --skip-existing), then resumed to the end. A SIGINT must leave no temporary even
# when it lands; after the last resume none may be left either way. Exits non-zero if any frame
# is missing, unreadable or differs.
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

# The sequence, with -o and any extra arguments after it. Run as a plain command, never through
# a function in the background: then the pid signalled is the command's own, not a subshell's
# (which ignores SIGINT and, killed, leaves the command running).
sequence=("$kestrin" run Convolution "Image=$work/in.#.exr" "Kernel=$work/kernel.exr"
          --frames "1-$frames" --jobs "$jobs" -q)

mkdir -p "$work/clean"
start=$(date +%s.%N)
"${sequence[@]}" -o "$work/clean/out.#.exr"
seconds=$(echo "$(date +%s.%N) - $start" | bc)
echo "clean run: $frames frames in $seconds s with --jobs $jobs"

temporaries() {  # temporaries DIR: how many temporary files of the command DIR holds
  find "$1" -name '.out.*.kestrin-*' | wc -l
}

status=0
for signal in INT KILL; do
  out="$work/$signal"
  mkdir -p "$out"
  done_before=0
  for round in 1 2 3; do
    resume=()
    [ "$round" -gt 1 ] && resume=(--skip-existing)
    "${sequence[@]}" -o "$out/out.#.exr" "${resume[@]}" &
    pid=$!
    # Stopped once a quarter more of the frames are written, however fast the machine is today.
    target=$((frames * round / 4))
    while kill -0 "$pid" 2> /dev/null && [ "$(find "$out" -name 'out.*.exr' | wc -l)" -lt "$target" ]; do
      sleep 0.02
    done
    kill -"$signal" "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    done_now=$(find "$out" -name 'out.*.exr' | wc -l)
    left=$(temporaries "$out")
    echo "SIG$signal in round $round: $done_now frames written, $left temporary files left"
    if [ "$done_now" -le "$done_before" ] || [ "$done_now" -ge "$frames" ]; then
      echo "soak: SIG$signal in round $round did not land part way through the run" >&2
      status=1
    fi
    if [ "$signal" = INT ] && [ "$left" -ne 0 ]; then
      echo "soak: SIGINT left $left temporary files" >&2
      status=1
    fi
    done_before=$done_now
  done
  "${sequence[@]}" -o "$out/out.#.exr" --skip-existing
  for f in $(seq -f '%04g' 1 "$frames"); do
    if ! cmp -s "$work/clean/out.$f.exr" "$out/out.$f.exr"; then
      echo "soak: SIG$signal: frame $f differs from the clean run or is missing" >&2
      status=1
    fi
  done
  written=$(find "$out" -name 'out.*.exr' | wc -l)
  [ "$written" -eq "$frames" ] || { echo "soak: SIG$signal: $written frames, $frames expected" >&2; status=1; }
  left=$(temporaries "$out")
  [ "$left" -eq 0 ] || { echo "soak: SIG$signal: $left temporary files left after the resume" >&2; status=1; }
done
[ $status -eq 0 ] &&
  echo "soak: all $frames frames complete and byte-identical to the clean run, no temporary left"
exit $status
