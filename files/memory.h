// The memory reading an image takes: the limits a read is held to, the default bound, and the
// checks a format makes of a header's claims before it takes the memory for them.
#pragma once

#include <string>

#include "host/image.h"

namespace kestrin::files {

using host::FltPixel;

// The memory a run may take: a fraction of the machine's physical memory, or of the memory
// limit of the control group it runs in where that is lower (a container, a farm slot).
long long DefaultMemoryBound();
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

// Refuses a size no image has, or more pixels than the limit, naming `path`.
void CheckSize(long long w, long long h, const std::string& path, const ReadLimits& limits);
// Refuses `bytes` of memory for `what` (the image, a block being decoded) over the bound.
void CheckBytes(long long bytes, const std::string& what, const std::string& path,
                const ReadLimits& limits);

}  // namespace kestrin::files
