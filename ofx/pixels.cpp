#include "ofx/pixels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/operator.h"

namespace kestrin::ofx {

using host::Image;

namespace {

// Red and blue trade places; one 16-byte shuffle a pixel, no arithmetic on the values. A frame
// is far larger than the caches, so where the destination allows it the stores bypass them:
// that saves reading each destination line before writing it (a third of the traffic).
inline void SwapRedBlue(const float* from, float* to, int n) {
  if (reinterpret_cast<uintptr_t>(to) % 16 == 0) {
    for (int i = 0; i < n; ++i) {
      const __m128 p = _mm_loadu_ps(from + 4 * i);
      _mm_stream_ps(to + 4 * i, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 0, 1, 2)));
    }
    _mm_sfence();
    return;
  }
  for (int i = 0; i < n; ++i) {
    const __m128 p = _mm_loadu_ps(from + 4 * i);
    _mm_storeu_ps(to + 4 * i, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 0, 1, 2)));
  }
}

// Rows spread over every core, a few at a time: a 3840-pixel row is 60 KiB.
template <class F>
void ForRows(int y0, int y1, F&& f) {
  constexpr int kRows = 4;
  if (y1 <= y0) return;
  host::ForEachChunk((y1 - y0 + kRows - 1) / kRows, [&](int block) {
    const int from = y0 + kRows * block, to = std::min(y1, from + kRows);
    for (int y = from; y < to; ++y) f(y);
  });
}

}  // namespace

front::ImageRef ToHostImage(const OfxPixels& from) {
  front::ImageRef image = front::NewImage(from.Width(), from.Height());
  const int w = image->Width();
  Image* to = image.get();
  ForRows(0, image->Height(), [&](int y) {
    SwapRedBlue(from.Row(from.bounds.y1 + y), reinterpret_cast<float*>(to->Row(y)), w);
  });
  return image;
}

void FromHostImage(const Image* image, OfxPointI origin, const OfxPixels& to, OfxRectI window) {
  // The part of the window the destination holds.
  const int x0 = std::max(window.x1, to.bounds.x1), x1 = std::min(window.x2, to.bounds.x2);
  const int y0 = std::max(window.y1, to.bounds.y1), y1 = std::min(window.y2, to.bounds.y2);
  if (x0 >= x1) return;
  // And the part of that the image covers.
  const int ix0 = image ? std::clamp(origin.x, x0, x1) : x0;
  const int ix1 = image ? std::clamp(origin.x + image->Width(), ix0, x1) : x0;
  ForRows(y0, y1, [&](int y) {
    float* row = to.Row(y) + 4 * static_cast<ptrdiff_t>(x0 - to.bounds.x1);
    const int iy = y - origin.y;
    if (!image || iy < 0 || iy >= image->Height() || ix0 == ix1) {
      std::memset(row, 0, 16 * static_cast<size_t>(x1 - x0));
      return;
    }
    std::memset(row, 0, 16 * static_cast<size_t>(ix0 - x0));
    SwapRedBlue(reinterpret_cast<const float*>(image->Row(iy) + (ix0 - origin.x)),
                row + 4 * static_cast<ptrdiff_t>(ix0 - x0), ix1 - ix0);
    std::memset(row + 4 * static_cast<ptrdiff_t>(ix1 - x0), 0, 16 * static_cast<size_t>(x1 - ix1));
  });
}

}  // namespace kestrin::ofx
