#!/usr/bin/env bash
# The Python module's tests, with Debian's Python (numpy and OpenImageIO are its packages).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/python
