#!/usr/bin/env bash
# Builds under ThreadSanitizer in BUILD_DIR (default build-tsan) and runs, each to its first
# report:
#  - the unit tests of the chunked tools (Convolution, DirtyDof, SSAO), of the chunk scheduler
#    and of the per-thread generator;
#  - a chunk scheduler run whose chunks race on purpose, which must be reported: the check
#    proves it can see a race between two chunks;
#  - the command on sequences with --jobs (frames at once, OpenEXR's own threads, temporary
#    files, --stats), one of them through a chunked tool, one a chain of two tools;
#  - the Python module in Debian's Python, with the runtime preloaded: the chunked tools,
#    UVpositioner's row blocks and the one-pass tools.
# In this build the chunks run on std::threads the sanitizer sees (host/operator.cpp): oneTBB's
# uninstrumented hand-over no longer carries any of our code. tsan.supp names the one report
# left inside oneTBB itself and why it cannot hide a race of ours.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-tsan}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -include $root/tests/reliability/tsan_prelude.h"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=OFF \
  -DKESTRIN_WERROR="${WERROR:-ON}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
  > /dev/null
cmake --build "$build" -j "$jobs" --target kestrin_tests kestrin_plugin kestrin kestrin_python
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/reliability/tsan.supp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/kestrin_tests" --gtest_brief=1 \
  --gtest_filter='ConvolutionTest.*:DirtyDofTest.*:SSAOTest.*:DoMultiProcessTest.*:GeneratorTest.*'

if "$build/kestrin_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='DoMultiProcessTest.DISABLED_RacingChunksAreReported' > "$work/racy.log" 2>&1 ||
  ! grep -Eq 'SUMMARY: ThreadSanitizer: data race .*multiprocess_test\.cpp:[0-9]+ in ProcessChunk' \
    "$work/racy.log"; then
  cat "$work/racy.log"
  echo "tsan.sh: the chunks that race on purpose were not reported as a race" >&2
  exit 1
fi

# Frames written by Debian's Python with OpenImageIO (not instrumented), copied to sequences.
/usr/bin/python3 - "$work" << 'EOF'
import sys
import numpy as np
import OpenImageIO as oiio
for name, (w, h) in {"tiny": (16, 8), "small": (64, 48)}.items():
    a = np.random.default_rng(1).random((h, w, 4), dtype=np.float32) * 4
    spec = oiio.ImageSpec(w, h, 4, oiio.FLOAT)
    spec.attribute("compression", "zip")
    out = oiio.ImageBuf(spec)
    out.set_pixels(oiio.ROI(0, w, 0, h), a)
    assert out.write(f"{sys.argv[1]}/{name}.exr"), out.geterror()
EOF
for f in $(seq -w 1 400); do cp "$work/tiny.exr" "$work/tiny.0$f.exr"; done
for f in $(seq -w 1 24); do cp "$work/small.exr" "$work/small.00$f.exr"; done
"$build/kestrin" run Wireless "Input=$work/tiny.#.exr" -o "$work/out.#.exr" --frames 1-400 \
  --jobs 8 --stats -q > /dev/null
test "$(ls "$work"/out.*.exr | wc -l)" -eq 400
"$build/kestrin" run DirtyDof "Image=$work/small.#.exr" "Zdepth=$work/small.#.exr" \
  -o "$work/dof.#.exr" --frames 1-24 --jobs 4 --threads 4 -q
# A chain: each frame's second step reads its file on a thread of its own while the first runs.
"$build/kestrin" run ZRemapper "Input=$work/small.#.exr" -o @focus --then DirtyDof \
  "Image=$work/small.#.exr" Zdepth=@focus -o "$work/chain.#.exr" --frames 1-24 --jobs 4 \
  --threads 4 -q > /dev/null

LD_PRELOAD=$(gcc -print-file-name=libtsan.so) PYTHONPATH="$build" /usr/bin/python3 - << 'EOF'
import numpy as np
import kestrin
small = np.random.default_rng(2).random((48, 64, 4), dtype=np.float32)
large = np.random.default_rng(3).random((600, 512, 4), dtype=np.float32)  # copied in 5 blocks
for threads in (None, 1, 4):
    assert (kestrin.run("Wireless", {"Input": large}, threads=threads).image == large).all()
    for tool, inputs in (("Convolution", {"Image": small, "Kernel": small[:5, :5]}),
                         ("DirtyDof", {"Image": small, "Zdepth": small}),
                         ("SSAO", {"Normals": small, "Position": small})):
        assert kestrin.run(tool, inputs, threads=threads).image.shape == small.shape
    # UVpositioner walks the large image's five row blocks at once; the one-pass tools run on
    # the calling thread beside the pool's.
    for tool, inputs in (("UVpositioner", {"UV": large, "Image": small}),
                         ("Normalizer", {"Input": large}), ("ZRemapper", {"Input": large}),
                         ("DisjointOver", {"Background": large, "Foreground": large[::-1].copy()})):
        assert kestrin.run(tool, inputs, threads=threads).image.shape == large.shape
EOF
echo "tsan.sh: no data race reported"
