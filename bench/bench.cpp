#include "bench/bench.h"

#include <thread>

namespace kestrin::bench {

void LoadPlugin() {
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

void CopyFloor(benchmark::State& state, size_t bytes) {
  std::vector<char> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

std::vector<int> ThreadCounts() {
  std::vector<int> counts;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  return counts;
}

}  // namespace kestrin::bench
