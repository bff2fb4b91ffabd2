/*
 * Both copies cut the image into blocks of rows with ForRowBlocks, and worker threads convert them
 * between red-first floats and FltPixel. Blocks write separate rows and only read the source, so
 * they need no lock and may finish in any order. FillFromArray settles the channel count before
 * the loops start, so no pixel tests it.
 */
#include "python/arrays.h"

#include <algorithm>
#include <cstddef>

#include "host/operator.h"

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
__attribute__((target_clones("avx2", "default"))) void FillRows(Image& image, const float* data,
                                                                int y0, int y1) {
  // Counted in floats, not bytes: 1920 pixels of 3 channels give 5760, so row 2 starts at data +
  // 11520. Rows are not flipped.
  const size_t stride = static_cast<size_t>(image.Width()) * Channels;
  for (int y = y0; y < y1; ++y)
    FillRow<Channels>(image.Row(y), data + stride * static_cast<size_t>(y), image.Width());
}

__attribute__((target_clones("avx2", "default"))) void CopyRows(const Image& image, float* rgba,
                                                                int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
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

// Rows in blocks of about a megabyte on the worker threads: a frame is copied at the speed of
// memory rather than of one core.
template <class Rows>
void ForRowBlocks(const Image& image, Rows&& rows) {
  const size_t rowBytes = static_cast<size_t>(image.Width()) * sizeof(FltPixel);
  // The inner max keeps a zero width from dividing by zero; the outer one keeps a row of over a
  // megabyte from giving a grain of 0.
  const int grain =
      static_cast<int>(std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(rowBytes, 1)));
  const int height = image.Height();
  // Rounds up without a sum that could overflow: 1080 rows at grain 34 give 31 + 1 blocks, the
  // last holding 26 rows.
  host::ForEachChunk(height / grain + (height % grain != 0), [&](int block) {
    const int y0 = block * grain;
    rows(y0, y0 + std::min(grain, height - y0));
  });
}

}  // namespace

void FillFromArray(Image& image, const float* data, int channels) {
  switch (channels) {
    case 1:
      return ForRowBlocks(image, [&](int y0, int y1) { FillRows<1>(image, data, y0, y1); });
    case 2:
      return ForRowBlocks(image, [&](int y0, int y1) { FillRows<2>(image, data, y0, y1); });
    case 3:
      return ForRowBlocks(image, [&](int y0, int y1) { FillRows<3>(image, data, y0, y1); });
    // Any count outside 1 to 3 is read as four floats per pixel.
    default:
      return ForRowBlocks(image, [&](int y0, int y1) { FillRows<4>(image, data, y0, y1); });
  }
}

void CopyToArray(const Image& image, float* rgba) {
  ForRowBlocks(image, [&](int y0, int y1) { CopyRows(image, rgba, y0, y1); });
}

}  // namespace kestrin::python
