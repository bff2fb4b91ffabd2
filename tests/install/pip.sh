#!/usr/bin/env bash
# pip install . into a fresh virtual environment (Debian's numpy through
# --system-site-packages, setuptools without build isolation), then the package from another
# folder: its version is the command's, its tools run, its OpenImageIO module loads.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "pip test: $*" >&2; exit 1; }

/usr/bin/python3 -m venv --system-site-packages "$tmp/venv"
# Without the build tools, one sentence names the set-up script.
mkdir "$tmp/no-tools"
if (cd "$root" && env -i HOME="$tmp" PATH="$tmp/no-tools" "$tmp/venv/bin/pip" install --quiet \
      --no-build-isolation --no-cache-dir . > "$tmp/pip.log" 2>&1); then
  fail "pip install without cmake on PATH succeeded"
fi
grep -q "needs cmake and c++, which this machine lacks: scripts/deps.sh installs" "$tmp/pip.log" ||
  fail "pip install without cmake does not name scripts/deps.sh: $(tail -5 "$tmp/pip.log")"
(cd "$root" && "$tmp/venv/bin/pip" install --quiet --no-build-isolation --no-cache-dir . \
  > "$tmp/pip.log" 2>&1) || fail "pip install failed: $(tail -20 "$tmp/pip.log")"
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
want=$(sed -n 's/^project(Kestrin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
env -i HOME="$tmp" PATH=/usr/bin:/bin "$tmp/venv/bin/python" -c "
import numpy as np, kestrin
assert kestrin.__file__.startswith('$tmp/venv/'), kestrin.__file__
assert kestrin.__version__ == '$want', kestrin.__version__
assert len(kestrin.tools()) == 17
image = np.full((3, 5, 4), 0.5, np.float32)
assert np.array_equal(kestrin.run('Wireless', {'Input': image}).image, image)
kestrin.write('grey.png', image, type='uint8')
assert kestrin.read('grey.png').shape == (3, 5, 4)
" || fail "the installed package does not run"
echo "pip test: passed"
