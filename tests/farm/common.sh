# What the farm tests share, sourced after they set `name` (for messages), `needs` (the commands
# they run) and `cluster_sh`: the checks that the machine can run a test cluster, a work folder
# with the cluster in it, taken down and removed on every exit path, the counting `check`, and
# the input frames the jobs read.

for c in $needs; do
  command -v "$c" > /dev/null || {
    echo "$name: $c is missing (scripts/deps.sh farm installs Slurm)" >&2
    exit 1
  }
done
[ "$(id -u)" -eq 0 ] || {
  echo "$name: the test cluster runs its daemons (and namespaces) as root" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-$name-XXXXXX")
chmod 0755 "$work"  # munged serves its socket only where every folder above it is searchable
cluster=$work/cluster
cleanup() {
  "$cluster_sh" down "$cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND, counts a failure when it fails
  local what=$1
  shift
  if "$@"; then
    echo "ok    $what"
  else
    echo "FAIL  $what" >&2
    failures=$((failures + 1))
  fi
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

frames() {  # frames FOLDER COUNT: distinct 1920x1080 half RGBA noise, seeded by the frame number
  mkdir -p "$1"
  /usr/bin/python3 - "$1" "$2" << 'PY'
import sys, numpy as np, OpenImageIO as oiio
from concurrent.futures import ThreadPoolExecutor
folder, count = sys.argv[1], int(sys.argv[2])
def write(path, pixels, kind):
    h, w, c = pixels.shape
    out = oiio.ImageOutput.create(path)
    out.open(path, oiio.ImageSpec(w, h, c, kind))
    out.write_image(pixels)
    out.close()
def frame(f):
    rng = np.random.default_rng(f)
    write(f"{folder}/plate.{f:04d}.exr", rng.random((1080, 1920, 4), dtype=np.float32), "half")
with ThreadPoolExecutor(8) as pool:
    list(pool.map(frame, range(1, count + 1)))
write(f"{folder}/kernel.exr", np.random.default_rng(0).random((5, 5, 4), dtype=np.float32), "float")
PY
}
