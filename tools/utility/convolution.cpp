// Convolution: an image filtered with an image kernel, every kernel pixel (exact sampling) or
// a fixed pseudo-random set of them (fast sampling), one output row per chunk.
//
// Every output pixel visits the same taps in the same order, so the taps, their weight sum and
// the duplicate-edge lookups are prepared once per frame. A row is computed 16 output pixels
// at a time, two pixels per 8-float register: each lane keeps its own pixel's channel and
// summation order (a multiply and an add, never fused), so the result is the per-pixel sum
// bit for bit.
#include "tools/utility/convolution.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace kestrin {

namespace {

using v4f = float __attribute__((vector_size(16)));
using v8f = float __attribute__((vector_size(32)));
using v4d = double __attribute__((vector_size(32)));

constexpr int kBlock = 16;  // output pixels per block: 8 registers of two pixels

// A / w per channel, divided in double and narrowed to float. The output is written with a
// streaming store: it is not read again by this frame, so its lines need not be fetched first.
inline void StoreQuotient(FltPixel* out, v4f a, double w) {
  const v4d q = __builtin_convertvector(a, v4d) / v4d{w, w, w, w};
  const v4f o = __builtin_convertvector(q, v4f);
  _mm_stream_ps(reinterpret_cast<float*>(out), reinterpret_cast<__m128>(o));
}

// The whole pixel the duplicate sampler reads for position p of an axis of the given size:
// p through 16.16 fixed point, then clamped to the image. Positions beyond the fixed-point
// range become the most negative value and so clamp to 0.
inline int32_t DuplicateIndex(int p, int size) {
  const int i = ToFixed16(p) >> 16;
  return std::clamp(i, 0, size - 1);
}

// Output row y. Blocks whose footprints lie inside the image read source rows directly;
// the rest take their columns from the duplicate lookup.
__attribute__((target_clones("avx2", "default"))) void ConvolveRow(const Convolution::Frame& f,
                                                                   int y, FltPixel* out) {
  const int width = f.source->Width();
  if (width == 0) return;
  const ConvolutionTap* taps = f.taps.data();
  const size_t n = f.taps.size();
  const FltPixel* const* rows = f.rows.data() + y;
  int x0 = 0;
  for (; x0 + kBlock <= f.directEnd; x0 += kBlock) {
    v8f acc[kBlock / 2] = {};
    for (size_t t = 0; t < n; ++t) {
      v4f k4;
      std::memcpy(&k4, &taps[t].k, sizeof k4);
      const v8f k = __builtin_shufflevector(k4, k4, 0, 1, 2, 3, 0, 1, 2, 3);
      const FltPixel* s = rows[taps[t].dy] + x0 + taps[t].kx;
#pragma GCC unroll 8
      for (int j = 0; j < kBlock / 2; ++j) {
        v8f v;
        std::memcpy(&v, s + 2 * j, sizeof v);
        acc[j] = acc[j] + k * v;
      }
    }
#pragma GCC unroll 8
    for (int j = 0; j < kBlock / 2; ++j) {
      StoreQuotient(out + x0 + 2 * j, __builtin_shufflevector(acc[j], acc[j], 0, 1, 2, 3),
                    f.weight);
      StoreQuotient(out + x0 + 2 * j + 1, __builtin_shufflevector(acc[j], acc[j], 4, 5, 6, 7),
                    f.weight);
    }
  }
  for (; x0 < width; x0 += kBlock) {
    v8f acc[kBlock / 2] = {};
    for (size_t t = 0; t < n; ++t) {
      v4f k4;
      std::memcpy(&k4, &taps[t].k, sizeof k4);
      const v8f k = __builtin_shufflevector(k4, k4, 0, 1, 2, 3, 0, 1, 2, 3);
      const FltPixel* row = rows[taps[t].dy];
      const int32_t* c = f.cols.data() + x0 + taps[t].kx;
#pragma GCC unroll 8
      for (int j = 0; j < kBlock / 2; ++j) {
        v4f lo, hi;
        std::memcpy(&lo, row + c[2 * j], sizeof lo);
        std::memcpy(&hi, row + c[2 * j + 1], sizeof hi);
        acc[j] = acc[j] + k * __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
      }
    }
    const int count = std::min(kBlock, width - x0);
    for (int i = 0; i < count; ++i) {
      const v8f a = acc[i / 2];
      StoreQuotient(out + x0 + i,
                    i % 2 ? __builtin_shufflevector(a, a, 4, 5, 6, 7)
                          : __builtin_shufflevector(a, a, 0, 1, 2, 3),
                    f.weight);
    }
  }
  // Streaming stores are weakly ordered: make the row visible before the chunk ends.
  _mm_sfence();
}

// The sample count, truncated toward zero; out-of-range values saturate, NaN counts as none.
int32_t TruncateToInt32(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

}  // namespace

std::vector<ConvolutionTap> ConvolutionTaps(const Image& kernel, bool fast, int samples) {
  std::vector<ConvolutionTap> taps;
  const int wk = kernel.Width(), hk = kernel.Height();
  if (wk == 0 || hk == 0) return taps;
  if (!fast) {
    taps.reserve(static_cast<size_t>(wk) * hk);
    for (int ky = 0; ky < hk; ++ky)
      for (int kx = 0; kx < wk; ++kx) taps.push_back({kernel.Pixel(kx, ky), kx, hk - ky});
    return taps;
  }
  if (samples <= 0) return taps;
  taps.reserve(static_cast<size_t>(samples));
  srand(50);
  for (int i = 0; i < samples; ++i) {
    const int ky = rand() % hk;
    const int kx = rand() % wk;
    taps.push_back({kernel.Pixel(kx, ky), kx, hk - ky});
  }
  return taps;
}

double ConvolutionWeight(const std::vector<ConvolutionTap>& taps) {
  double w = 0.0;
  for (const ConvolutionTap& t : taps)
    if (t.k.A > 0.0f) w = w + static_cast<double>(t.k.A);
  return w;
}

const char* Convolution::BuildDate() {
  return __DATE__;
}

Convolution::Convolution(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Convolution image filter", "ConvFilter");
  mSampling = Checkbox("Use Fast Sampling", "Sampling", 1);
  mSamples =
      Slider("Samples", "Samples", {Integer(), MaxAllowed(2500), MinAllowed(50), Default(250)});
  mImage = ImageInput("Image", "Image", 1, 1);
  mKernel = ImageInput("Kernel", "Kernel", 2, 1);
  mOutput = MainOutput();
}

void Convolution::Process(Request* req) {
  Frame& f = mFrame;
  const EndOfFrame end(f, &Frame::output);
  f.source = GetImage(mImage, req);
  f.kernel = GetImage(mKernel, req);
  f.fastSampling = GetNumber(mSampling, req);
  f.samples = TruncateToInt32(GetNumber(mSamples, req));
  if (!f.source || !f.kernel) return;

  // The chunks write every output pixel, so the output is not cleared first.
  f.output = NewImageLike(f.source);
  f.taps = ConvolutionTaps(*f.kernel, f.fastSampling != 0.0, f.samples);
  f.weight = ConvolutionWeight(f.taps);

  const int width = f.source->Width(), height = f.source->Height();
  const int wk = f.kernel->Width(), hk = f.kernel->Height();
  if (width > 0 && height > 0) {
    f.rows.resize(static_cast<size_t>(height) + hk);
    for (size_t r = 0; r < f.rows.size(); ++r)
      f.rows[r] = f.source->Row(DuplicateIndex(static_cast<int>(r), height));
    f.cols.resize(static_cast<size_t>(width) + wk + kBlock);
    for (size_t c = 0; c < f.cols.size(); ++c)
      f.cols[c] = DuplicateIndex(static_cast<int>(c), width);
    // Columns up to x + wk - 1 must lie inside the image and inside the fixed-point range.
    f.directEnd = std::max(0, std::min(width, 32768) - std::max(wk, 1) + 1);
  }
  DoMultiProcess(req, height);
  mOutput->Set(req, std::exchange(f.output, nullptr));
}

void Convolution::ProcessChunk(Request*, int chunk) {
  ConvolveRow(mFrame, chunk, mFrame.output->Row(chunk));
}

}  // namespace kestrin
