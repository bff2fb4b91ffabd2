// The relighting tools against floors measured in the same run. SSAO at 1920x1080, Quality 1
// and 4, on 1, 2, 4, ... threads and all cores, each beside a loop on as many threads that only
// fetches the same number of position samples at the same offsets (the tool's own pattern
// without the per-pixel jitter) through the same duplicate-edge sampler. Falloff,
// IntuitiveRelighter and SimpleSpotlight at 3840x2160 beside a one-thread copy of the same
// bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "bench/bench.h"
#include "plugin/kestrin.h"
#include "tools/relight/ssao.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::host::FltPixel;
using kestrin::host::Image;

constexpr int kHdW = 1920, kHdH = 1080;
constexpr int kUhdW = 3840, kUhdH = 2160;
constexpr double kRadius = 100.0;  // the tool's default

std::unique_ptr<kestrin::front::Tool> MakeTool(const char* id) {
  kestrin::bench::LoadPlugin();
  return std::make_unique<kestrin::front::Tool>(*kestrin::front::FindTool(id));
}

// A rolling surface 3 to 6 units away: positions, and normals in a 0..1 encoding.
ImageRef Positions(int w, int h) {
  ImageRef p = kestrin::front::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float z = 4.5f + 1.2f * std::sin(x * 0.011f) * std::cos(y * 0.017f) +
                      0.3f * std::sin((x + 2 * y) * 0.05f);
      p->Pixel(x, y) = FltPixel{z, (y - h / 2) * z / h, (x - w / 2) * z / h, 1.0f};
    }
  return p;
}

ImageRef Normals(const ImageRef& position) {
  const int w = position->Width(), h = position->Height();
  ImageRef n = kestrin::front::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dzx = position->Pixel(std::min(x + 1, w - 1), y).B - position->Pixel(x, y).B;
      const float dzy = position->Pixel(x, std::min(y + 1, h - 1)).B - position->Pixel(x, y).B;
      const kestrin::Vec3f v = kestrin::Normalised({-dzx * 50, -dzy * 50, 1});
      n->Pixel(x, y) = FltPixel{v.z * 0.5f + 0.5f, v.y * 0.5f + 0.5f, v.x * 0.5f + 0.5f, 1.0f};
    }
  return n;
}

struct HdScene {
  ImageRef position = Positions(kHdW, kHdH);
  ImageRef normals = Normals(position);
};
const HdScene& Scene() {
  static const HdScene scene;
  return scene;
}

void SetFrameBytes(benchmark::State& state, int w, int h) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h *
                          static_cast<int64_t>(sizeof(FltPixel)));
}

// range(0) quality, range(1) threads.
void BM_SSAO(benchmark::State& state) {
  auto tool = MakeTool("SSAO");
  tool->SetNumber("Quality", static_cast<double>(state.range(0)));
  tool->SetImage("Normals", Scene().normals);
  tool->SetImage("Position", Scene().position);
  const int threads = static_cast<int>(state.range(1));
  // Against the fetches alone on as many threads. At quality 4 the occlusion terms cost about
  // twice the fetches: measured 2.3-3.1x on every thread count here, so within 3.5x. At quality 1 a
  // pixel's own work (its position, normal, jitter and mean) weighs four times as much against its
  // 16 fetches, and that arithmetic gains less from a second thread on a core's sibling than the
  // fetches' waits do: measured 2.8-3.1x on one thread and 3.4-4.9x on 2 to 15 here, so within 5x.
  const double atMost = state.range(0) == 1 ? 5.0 : 3.5;
  kestrin::bench::Against(
      state, "BM_SSAOFetchFloor/" + std::to_string(state.range(0)) + "/" + std::to_string(threads),
      atMost);
  for (auto _ : state) benchmark::DoNotOptimize(tool->Run(threads).output.get());
  SetFrameBytes(state, kHdW, kHdH);
}

// The floor: per pixel the centre's depth, then 16 x quality position samples at the tool's
// offsets scaled by radius / depth, fetched as the tool fetches them (FetchPositions) and
// summed so that no fetch is dropped; rows split over the same threads as the tool's.
__attribute__((target_clones("avx2", "default"))) void FetchSamples(const Image& P,
                                                                    const kestrin::Vec2* c,
                                                                    int count, int y0, int y1,
                                                                    float* out) {
  constexpr int kBatch = 16;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < P.Width(); ++x) {
      const kestrin::Vec2 tc{static_cast<double>(x), static_cast<double>(y)};
      const double rad =
          static_cast<float>(kRadius / kestrin::Sample<kestrin::EdgeMode::Duplicate>(P, x, y).B);
      float sum = 0.0f;
      for (int k0 = 0; k0 + kBatch <= count; k0 += kBatch) {
        double qx[kBatch], qy[kBatch];
        float sx[kBatch], sy[kBatch], sz[kBatch];
        for (int k = 0; k < kBatch; ++k) {
          const kestrin::Vec2 q = tc + c[k0 + k] * rad;
          qx[k] = q.x, qy[k] = q.y;
        }
        kestrin::FetchPositions<kBatch>(P, qx, qy, sx, sy, sz);
        for (int k = 0; k < kBatch; ++k) sum += sz[k];
      }
      out[static_cast<size_t>(y) * P.Width() + x] = sum;
    }
}

// range(0) quality, range(1) threads.
void BM_SSAOFetchFloor(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  std::vector<kestrin::Vec2> offsets;
  for (int j = 0; j < 4 * quality; ++j) {
    const kestrin::Vec2 c1 = kestrin::IterationDirection(j, quality);
    const kestrin::Vec2 c2{c1.x * 0.707 - c1.y * 0.707, c1.x * 0.707 + c1.y * 0.707};
    for (const kestrin::Vec2& o : {c1 * 0.25, c2 * 0.5, c1 * 0.75, c2}) offsets.push_back(o);
  }
  std::vector<float> sums(size_t{kHdW} * kHdH);
  for (auto _ : state) {
    kestrin::bench::ForRows(threads, kHdH, [&](int y0, int y1) {
      FetchSamples(*Scene().position, offsets.data(), static_cast<int>(offsets.size()), y0, y1,
                   sums.data());
    });
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  SetFrameBytes(state, kHdW, kHdH);
}

// The one-pass tools read one frame and write one, on the calling thread.
void BM_CopyUhd(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kUhdW} * kUhdH * sizeof(FltPixel));
}

void RunOnePass(benchmark::State& state, std::unique_ptr<kestrin::front::Tool> tool) {
  kestrin::bench::Against(state, "BM_CopyUhd");
  for (auto _ : state) benchmark::DoNotOptimize(tool->Run().output.get());
  SetFrameBytes(state, kUhdW, kUhdH);
}

void BM_Falloff(benchmark::State& state) {
  auto tool = MakeTool("Falloff");
  tool->SetImage("Normals", kestrin::bench::Ramp(kUhdW, kUhdH));
  RunOnePass(state, std::move(tool));
}

void BM_IntuitiveRelighter(benchmark::State& state) {
  auto tool = MakeTool("IntuitiveRelighter");
  tool->SetNumber("Red", 0.5);
  tool->SetNumber("Green", 0.5);
  tool->SetNumber("LightSize", 0.1);
  tool->SetNumber("LightIntensity", 0.6);
  tool->SetImage("NormalsOrPosition", kestrin::bench::Ramp(kUhdW, kUhdH));
  RunOnePass(state, std::move(tool));
}

void BM_SimpleSpotlight(benchmark::State& state) {
  auto tool = MakeTool("SimpleSpotlight");
  tool->SetNumber("Red", 0.5);
  tool->SetNumber("Green", 0.5);
  tool->SetNumber("Blue", 2.0);
  tool->SetNumber("Red2", 0.4);
  tool->SetNumber("Green2", 0.6);
  tool->SetImage("Position", kestrin::bench::Ramp(kUhdW, kUhdH));
  RunOnePass(state, std::move(tool));
}

void SsaoArgs(benchmark::internal::Benchmark* b) {
  for (int quality : {1, 4})
    for (int threads : kestrin::bench::ThreadCounts()) b->Args({quality, threads});
}

BENCHMARK(BM_SSAOFetchFloor)->Apply(SsaoArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SSAO)->Apply(SsaoArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyUhd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Falloff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntuitiveRelighter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimpleSpotlight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
