#include "image.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "tags.h"

namespace kestrin::host {

namespace {

std::atomic<long> live_images{0};

// Released pixel buffers, kept by size for the next image of that size. A sequence allocates
// one output per frame; writing a 3840x2160 float RGBA frame into freshly mapped memory cost
// about 7 times a plain copy of the same bytes here (page faults), a reused buffer what the
// copy costs. The pool keeps at most kKeepBytes so that odd sizes do not pile up.
class PixelPool {
 public:
  static constexpr size_t kKeepBytes = size_t{1} << 30;

  void* Acquire(size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      auto it = free_.find(bytes);
      if (it != free_.end() && !it->second.empty()) {
        void* p = it->second.back();
        it->second.pop_back();
        kept_ -= bytes;
        return p;
      }
    }
    if (bytes >= kHugeFrom) {
      // Large buffers start and end on a huge page and are advised for transparent huge
      // pages, where the system allows them: a fresh process then takes one fault per 2 MiB
      // instead of one per 4 KiB. Measured on a 3840x2160 float RGBA frame written into
      // fresh memory: 7.2 times a warm copy with 4 KiB pages, 1.55 times with huge pages.
      void* p = std::aligned_alloc(kHugePage, RoundUp(bytes, kHugePage));
      if (!p) throw std::bad_alloc();
      madvise(p, RoundUp(bytes, kHugePage), MADV_HUGEPAGE);  // only advice: ignore a refusal
      return p;
    }
    void* p = std::aligned_alloc(64, RoundUp(bytes, 64));
    if (!p) throw std::bad_alloc();
    return p;
  }

  void Release(void* p, size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      if (kept_ + bytes <= kKeepBytes) {
        free_[bytes].push_back(p);
        kept_ += bytes;
        return;
      }
    }
    std::free(p);
  }

  ~PixelPool() {
    for (auto& [bytes, list] : free_)
      for (void* p : list) std::free(p);
  }

 private:
  // From 8 MiB on the rounding to whole huge pages wastes at most a fifth of a buffer.
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kHugeFrom = size_t{8} << 20;

  static size_t RoundUp(size_t bytes, size_t unit) {
    return std::max<size_t>(unit, (bytes + unit - 1) / unit * unit);
  }

  std::mutex mutex_;
  std::map<size_t, std::vector<void*>> free_;
  size_t kept_ = 0;
};

PixelPool& Pool() {
  static PixelPool pool;
  return pool;
}

}  // namespace

Image::Image(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  bytes_ = static_cast<size_t>(width_) * static_cast<size_t>(height_) * sizeof(FltPixel);
  pixels_ = static_cast<FltPixel*>(Pool().Acquire(bytes_));
  live_images.fetch_add(1, std::memory_order_relaxed);
}

Image::~Image() {
  Pool().Release(pixels_, bytes_);
  live_images.fetch_sub(1, std::memory_order_relaxed);
}

void Image::Fill(float r, float g, float b, float a) {
  const FltPixel p{b, g, r, a};
  std::fill(pixels_, pixels_ + static_cast<size_t>(width_) * height_, p);
}

long Image::LiveCount() {
  return live_images.load(std::memory_order_relaxed);
}

Image* NewImageTagList(const TagList& tags) {
  const auto* like = static_cast<const Image*>(tags.GetPtr(IMG_Like));
  if (!like) return nullptr;
  return new Image(like->Width(), like->Height());
}

}  // namespace kestrin::host
