/*
 * Fills test images, times multi-threaded copies as a floor, and builds the names and labels that
 * tie a figure to its floor. CopyFloor splits its buffers into blocks through ForRows, and the
 * string from CopyName is what a benchmark hands to Against.
 */
#include "bench/bench.h"

#include <emmintrin.h>

#include "host/cores.h"

namespace kestrin::bench {

using host::FltPixel;
using host::UsableCores;

void LoadPlugin() {
  // The static initialiser runs once; if loading throws, the next call tries again.
  static bool loaded = (front::LoadPlugin(KESTRIN_PLUGIN), true);
  (void)loaded;
}

front::ImageRef Ramp(int w, int h) {
  front::ImageRef image = front::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(w);
      const float v = static_cast<float>(y) / static_cast<float>(h);
      image->Pixel(x, y) = FltPixel{u * v, v, u, 0.5f + 0.5f * u};
    }
  return image;
}

void CopyFloor(benchmark::State& state, size_t bytes, int inputs, int threads) {
  std::vector<std::vector<char>> in(inputs, std::vector<char>(bytes, 1));
  std::vector<char> out(bytes, 2);
  constexpr size_t kBlock = size_t{1} << 20;
  // Rounds up so a partial last block counts: 33,177,600 bytes make 32 blocks.
  const int blocks = static_cast<int>((bytes + kBlock - 1) / kBlock);
  for (auto _ : state) {
    ForRows(threads, blocks, [&](int b0, int b1) {
      const size_t at = static_cast<size_t>(b0) * kBlock;
      // The min trims the last block to the buffer's end, here to 671,744 bytes.
      const size_t n = std::min(bytes, static_cast<size_t>(b1) * kBlock) - at;
      if (inputs == 1) {
        std::memcpy(out.data() + at, in[0].data() + at, n);
        return;
      }
      for (size_t i = at; i + 16 <= at + n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[0].data() + i));
        for (int k = 1; k < inputs; ++k)
          v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[k].data() + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), v);
      }
    });
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts every input read plus the one output written, so two inputs count three times bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (inputs + 1) *
                          static_cast<int64_t>(bytes));
}

std::string CopyName(const std::string& frame, int inputs, int threads) {
  // Must match the name the library builds from ArgNames inputs and threads, such as
  // BM_CopyUhd/inputs:2/threads:8.
  return "BM_Copy" + frame + "/inputs:" + std::to_string(inputs) +
         "/threads:" + std::to_string(threads);
}

void Against(benchmark::State& state, const std::string& floor, double atMost) {
  std::string label = "floor=" + floor;
  if (atMost > 0) label += " max=" + std::to_string(atMost);
  state.SetLabel(label);
}

int Cores() {
  return UsableCores();
}

std::vector<int> ThreadCounts() {
  std::vector<int> counts;
  const int cores = Cores();
  // Strictly less, so the core count is added once: 8 gives 1, 2, 4, 8 and 12 gives 1, 2, 4, 8,
  // 12.
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  return counts;
}

}  // namespace kestrin::bench
