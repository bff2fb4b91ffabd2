#include "files/memory.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "files/errors.h"
#include "host/front.h"

namespace kestrin::files {

using front::Quoted;

void CheckSize(long long w, long long h, const std::string& path, const ReadLimits& limits) {
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX)
    throw FileError(Quoted(path) + ": the header gives an impossible size " + std::to_string(w) +
                    "x" + std::to_string(h));
  if (w * h > limits.maxPixels)
    throw FileError(Quoted(path) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                    " pixels is more than the limit of " + std::to_string(limits.maxPixels) +
                    " pixels (raise it with --max-pixels)");
}

// The memory of reading one image, against the bound.
void CheckBytes(long long bytes, const std::string& what, const std::string& path,
                const ReadLimits& limits) {
  if (limits.maxBytes > 0 && bytes > limits.maxBytes)
    throw FileError(Quoted(path) + ": " + what + " takes " + FormatBytes(bytes) +
                    ", more than the memory " + "bound of " + FormatBytes(limits.maxBytes) +
                    " (raise it with --max-memory)");
}

std::string FormatBytes(long long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  return n >= 100'000'000 ? text : std::to_string((n + 999'999) / 1'000'000) + " MB";
}

long long DefaultMemoryBound() {
  static const long long bound = [] {
    const long long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    long long memory = pages > 0 && page > 0 ? pages * page : 0;
    // A control group's limit (cgroup v2, then v1): "max" or a number of bytes.
    for (const char* limit :
         {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
      std::ifstream in(limit);
      long long v = 0;
      if (in >> v && v > 0 && (memory == 0 || v < memory)) memory = v;
    }
    return memory > 0 ? memory / 4 * 3 : 0;
  }();
  return bound;
}

}  // namespace kestrin::files
