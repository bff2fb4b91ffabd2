// What every front end calls once before it reads or writes image files.
#pragma once

namespace kestrin::files {

// Sizes OpenEXR's pool of threads, which decodes and encodes blocks of lines: `threads`, or the
// cores this process may use when it is 0. Without a pool OpenEXR works on the calling thread
// alone, and reading a ZIP-compressed 3840x2160 frame then takes longer than most tools take.
void Init(int threads = 0);

}  // namespace kestrin::files
