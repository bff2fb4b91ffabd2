#include "python/arrays.h"

#include <cstddef>

namespace kestrin::python {
namespace {

// One row per call: the channel count is fixed for the row, so each loop is a plain
// gather-and-store the compiler keeps in registers.
template <int Channels>
void FillRow(FltPixel* out, const float* in, int width) {
  for (int x = 0; x < width; ++x, in += Channels) {
    FltPixel& p = out[x];
    if constexpr (Channels == 1) {
      p = FltPixel{in[0], in[0], in[0], 1.0f};
    } else if constexpr (Channels == 2) {
      p = FltPixel{0.0f, in[1], in[0], 1.0f};
    } else if constexpr (Channels == 3) {
      p = FltPixel{in[2], in[1], in[0], 1.0f};
    } else {
      p = FltPixel{in[2], in[1], in[0], in[3]};
    }
  }
}

template <int Channels>
__attribute__((target_clones("avx2", "default"))) void FillRows(Image& image, const float* data) {
  const size_t stride = static_cast<size_t>(image.Width()) * Channels;
  for (int y = 0; y < image.Height(); ++y)
    FillRow<Channels>(image.Row(y), data + stride * static_cast<size_t>(y), image.Width());
}

__attribute__((target_clones("avx2", "default"))) void CopyRows(const Image& image, float* rgba) {
  for (int y = 0; y < image.Height(); ++y) {
    const FltPixel* in = image.Row(y);
    float* out = rgba + static_cast<size_t>(y) * image.Width() * 4;
    for (int x = 0; x < image.Width(); ++x, out += 4) {
      out[0] = in[x].R;
      out[1] = in[x].G;
      out[2] = in[x].B;
      out[3] = in[x].A;
    }
  }
}

}  // namespace

void FillFromArray(Image& image, const float* data, int channels) {
  switch (channels) {
    case 1:
      return FillRows<1>(image, data);
    case 2:
      return FillRows<2>(image, data);
    case 3:
      return FillRows<3>(image, data);
    default:
      return FillRows<4>(image, data);
  }
}

void CopyToArray(const Image& image, float* rgba) {
  CopyRows(image, rgba);
}

}  // namespace kestrin::python
