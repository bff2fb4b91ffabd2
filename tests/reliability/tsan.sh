#!/usr/bin/env bash
# Builds the unit tests under ThreadSanitizer in BUILD_DIR (default build-tsan) and runs those
# of the chunked tools (Convolution, DirtyDof, SSAO) and of DoMultiProcess.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-tsan}
jobs=${JOBS:-$(nproc)}
flags="-fsanitize=thread -include $root/tests/reliability/tsan_prelude.h"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
  > /dev/null
cmake --build "$build" -j "$jobs" --target kestrin_tests kestrin_plugin
# oneTBB's own synchronisation is not instrumented; tsan.supp names what that hides from TSan.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/reliability/tsan.supp" \
  "$build/kestrin_tests" --gtest_brief=1 \
  --gtest_filter='ConvolutionTest.*:DirtyDofTest.*:SSAOTest.*:DoMultiProcessTest.*:GeneratorTest.*'
