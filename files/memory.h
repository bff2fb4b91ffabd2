// The memory reading an image takes: the limits a read is held to, the default bound, and the
// checks a format makes of a header's claims before it takes the memory for them.
#pragma once

#include <string>

#include "host/image.h"

namespace kestrin::files {

using host::FltPixel;

// The memory a run may take: three quarters of the machine's physical memory, or of the memory
// limit of the control group it runs in where that is lower (a container, a farm slot).
long long DefaultMemoryBound();
// Where the default bound comes from, for messages: "three quarters of the 2.1 GB memory limit
// of control group /job_7/step_0" or "three quarters of the machine's 34.4 GB".
std::string DefaultMemoryBoundSource();

// The tightest memory limit on the control group a process is in: its own group's and every
// group's above it up to the root of the hierarchy, v2 (memory.max, memory.high) or v1
// (memory.limit_in_bytes); `group` is the group that sets it. Swap never raises it: a run that
// fits only by swapping crawls, and with no swap (most farm nodes) the limit is where the OOM
// killer strikes. `cgroup` and `mountinfo` are the texts of /proc/self/cgroup and
// /proc/self/mountinfo; the limits are read under the mount points the latter names.
struct GroupMemoryLimit {
  long long bytes = 0;  // 0: no limit
  std::string group;
};
GroupMemoryLimit GroupMemoryLimitOf(const std::string& cgroup, const std::string& mountinfo);
// "12 MB", "3.4 GB".
std::string FormatBytes(long long bytes);

struct ReadLimits {
  long long maxPixels = 1LL << 28;            // 268 million pixels, 4 GiB of float RGBA
  long long maxBytes = DefaultMemoryBound();  // what reading one image may take
};

// What an image input will take to read and hold, from its header alone: width, height, and
// the bytes of its host image plus the reader's buffers.
struct ImageFootprint {
  long long width = 0, height = 0, bytes = 0;
};

// What one pixel of a host image takes.
inline constexpr long long kHostPixelBytes = sizeof(FltPixel);

// Refuses a size no image has, an image of no pixels, or more pixels than the limit, naming
// `path`.
void CheckSize(long long w, long long h, const std::string& path, const ReadLimits& limits);
// Refuses `bytes` of memory for `what` (the image, a block being decoded) over the bound.
void CheckBytes(long long bytes, const std::string& what, const std::string& path,
                const ReadLimits& limits);

}  // namespace kestrin::files
