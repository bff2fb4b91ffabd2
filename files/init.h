// What every front end calls once before it reads or writes image files.
#pragma once

namespace kestrin::files {

// The threads an address-space limit (ulimit -v) leaves room for, at least 1, or 0 when there is
// no limit. Each thread costs address space beyond what it allocates: its stack, and the malloc
// arena glibc reserves for it (64 MiB on 64-bit systems). Half of what the limit leaves beside
// what the process has mapped already goes to threads, the rest to images. A library that
// cannot start a thread may end the process (oneTBB does, on a worker starting another), so
// every pool is sized within this.
int ThreadsInAddressSpace();

// Sizes OpenEXR's pool of threads, which decodes and encodes blocks of lines: `threads`, or the
// cores this process may use when it is 0. Without a pool OpenEXR works on the calling thread
// alone, and reading a ZIP-compressed 3840x2160 frame then takes longer than most tools take.
// Under an address-space limit (ThreadsInAddressSpace) the threads left beside the
// front end's own `jobs` are shared between OpenEXR's pool and oneTBB's workers, whose
// parallelism is capped until the next call; a pool that cannot start is left out, and OpenEXR
// works on the calling thread.
void Init(int threads = 0, int jobs = 1);

}  // namespace kestrin::files
