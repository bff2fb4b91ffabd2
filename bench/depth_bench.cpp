// DirtyDof at 1920x1080 with default controls, on a scene whose depths spread across the near
// limit, the focus distance and the far limit, on 1, 2, 4, ... threads and all cores. Against
// the floor on as many threads: fetching the same depth samples at the same offsets and
// summing them. And ZRemapper on one 3840x2160 frame, against a one-thread copy of its bytes (its
// pixel loop runs on the calling thread).
#include <cmath>

#include "bench/bench.h"
#include "plugin/kestrin.h"
#include "tools/depth/dirtydof.h"

namespace {

using kestrin::host::FltPixel;

constexpr int kW = 1920, kH = 1080, kSamples = 20;

// Depths from 5 m to 14 m across the frame (near limit 7.5 m, focus 9.1 m, far limit 11.5 m),
// with a ripple so that neighbouring pixels differ.
kestrin::front::ImageRef Depths() {
  kestrin::front::ImageRef image = kestrin::front::NewImage(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float z = 5.0f + 9.0f * static_cast<float>(x) / kW +
                      0.8f * std::sin(0.05f * static_cast<float>(x + 2 * y));
      image->Pixel(x, y) = FltPixel{z, z, z, 1.0f};
    }
  return image;
}

// range(0) threads: the rows split over as many threads as the tool's.
void BM_DepthFetchFloor(benchmark::State& state) {
  const kestrin::front::ImageRef depth = Depths();
  kestrin::front::ImageRef out = kestrin::front::NewImage(kW, kH);
  const auto offsets = kestrin::DrawDofOffsets(kSamples, 15.0);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kestrin::bench::ForRows(threads, kH, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        FltPixel* row = out->Row(y);
        for (int x = 0; x < kW; ++x) {
          float sum = 0.0f;
          for (const kestrin::DofOffset& o : offsets) {
            const int ix = std::clamp(static_cast<int>(o.dx + x), 0, kW - 1);
            const int iy = std::clamp(static_cast<int>(o.dy + y), 0, kH - 1);
            sum += depth->Pixel(ix, iy).R;
          }
          row[x].R = sum;
        }
      }
    });
    benchmark::DoNotOptimize(out->Row(kH - 1));
  }
}

void BM_DirtyDof(benchmark::State& state) {
  kestrin::bench::LoadPlugin();
  kestrin::front::Tool tool(*kestrin::front::FindTool("DirtyDof"));
  tool.SetImage("Image", kestrin::bench::Ramp(kW, kH));
  tool.SetImage("Zdepth", Depths());
  const int threads = static_cast<int>(state.range(0));
  kestrin::bench::Against(state, "BM_DepthFetchFloor/" + std::to_string(threads));
  tool.Run(threads);  // the first frame also maps the output and the frame's tables
  for (auto _ : state) {
    auto result = tool.Run(threads);
    benchmark::DoNotOptimize(result.output.get());
  }
}

void ThreadSweep(benchmark::internal::Benchmark* b) {
  for (int n : kestrin::bench::ThreadCounts()) b->Arg(n);
}

constexpr int kUhdW = 3840, kUhdH = 2160;

void BM_CopyUhd(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kUhdW} * kUhdH * sizeof(FltPixel), 1, 1);
}

// The tool phase alone: the walk over the frame on the calling thread.
void BM_ZRemapper(benchmark::State& state) {
  kestrin::bench::LoadPlugin();
  kestrin::front::Tool tool(*kestrin::front::FindTool("ZRemapper"));
  tool.SetImage("Input", kestrin::bench::Ramp(kUhdW, kUhdH));
  tool.Run();
  for (auto _ : state) benchmark::DoNotOptimize(tool.Run().output.get());
  kestrin::bench::Against(state, "BM_CopyUhd");
}

BENCHMARK(BM_CopyUhd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZRemapper)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthFetchFloor)->Apply(ThreadSweep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirtyDof)->Apply(ThreadSweep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
