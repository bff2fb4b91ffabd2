// The relighting tools against floors measured in the same run. SSAO at 1920x1080, Quality 1
// and 4, on 1, 2, 4 threads and all cores, beside a loop that only fetches the same number of
// position samples at the same offsets (the tool's own pattern without the per-pixel jitter)
// through the same duplicate-edge sampler. Falloff, IntuitiveRelighter and SimpleSpotlight at
// 3840x2160 beside a plain copy of the same bytes. The ratios are printed after the run.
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

constexpr int kHdW = 1920, kHdH = 1080;
constexpr int kUhdW = 3840, kUhdH = 2160;
constexpr double kRadius = 100.0;  // the tool's default

int Cores() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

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
  for (auto _ : state) benchmark::DoNotOptimize(tool->Run(threads).output.get());
  SetFrameBytes(state, kHdW, kHdH);
}

// The floor: per pixel the centre's depth, then 16 x quality position samples at the tool's
// offsets scaled by radius / depth, summed so that no fetch is dropped. One thread.
__attribute__((target_clones("avx2", "default"))) void FetchSamples(const Image& P,
                                                                    const kestrin::Vec2* c,
                                                                    int count, float* out) {
  for (int y = 0; y < P.Height(); ++y)
    for (int x = 0; x < P.Width(); ++x) {
      const kestrin::Vec2 tc{static_cast<double>(x), static_cast<double>(y)};
      const double rad =
          static_cast<float>(kRadius / kestrin::Sample<kestrin::EdgeMode::Duplicate>(P, x, y).B);
      float sum = 0.0f;
      for (int k = 0; k < count; ++k) {
        const kestrin::Vec2 q = tc + c[k] * rad;
        sum += kestrin::Sample<kestrin::EdgeMode::Duplicate>(P, q.x, q.y).B;
      }
      out[x] = sum;
    }
}

void BM_SSAOFetchFloor(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  std::vector<kestrin::Vec2> offsets;
  for (int j = 0; j < 4 * quality; ++j) {
    const kestrin::Vec2 c1 = kestrin::IterationDirection(j, quality);
    const kestrin::Vec2 c2{c1.x * 0.707 - c1.y * 0.707, c1.x * 0.707 + c1.y * 0.707};
    for (const kestrin::Vec2& o : {c1 * 0.25, c2 * 0.5, c1 * 0.75, c2}) offsets.push_back(o);
  }
  std::vector<float> row(kHdW);
  for (auto _ : state) {
    FetchSamples(*Scene().position, offsets.data(), static_cast<int>(offsets.size()), row.data());
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  SetFrameBytes(state, kHdW, kHdH);
}

void BM_CopyUhd(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kUhdW} * kUhdH * sizeof(FltPixel));
}

void RunOnePass(benchmark::State& state, std::unique_ptr<kestrin::front::Tool> tool) {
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
    for (int threads : {1, 2, 4, Cores()}) b->Args({quality, threads});
}

BENCHMARK(BM_SSAOFetchFloor)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SSAO)->Apply(SsaoArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyUhd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Falloff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntuitiveRelighter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimpleSpotlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's time per iteration, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

double Time(const RatioReporter& r, const std::string& name) {
  const auto it = r.seconds.find(name);
  return it == r.seconds.end() ? NAN : it->second;
}

void PrintRatios(const RatioReporter& r) {
  const std::string rt = "/real_time";
  std::printf("\n== ratios\n");
  for (int quality : {1, 4}) {
    const std::string q = std::to_string(quality);
    const double floor = Time(r, "BM_SSAOFetchFloor/" + q + rt);
    const double one = Time(r, "BM_SSAO/" + q + "/1" + rt);
    std::printf("SSAO Quality %d, 1 thread: %.2fx the fetch floor (at most 3)\n", quality,
                one / floor);
    for (int threads : {2, 4, Cores()}) {
      const double t = Time(r, "BM_SSAO/" + q + "/" + std::to_string(threads) + rt);
      const double need = threads <= 4 ? 0.85 : 0.65;
      std::printf("SSAO Quality %d, %d threads: speed-up %.2f (at least %.2f)\n", quality, threads,
                  one / t, need * threads);
    }
  }
  const double copy = Time(r, "BM_CopyUhd" + rt);
  for (const char* tool : {"BM_Falloff", "BM_IntuitiveRelighter", "BM_SimpleSpotlight"}) {
    std::printf("%s, 3840x2160: %.2fx a copy of the same bytes\n", tool + 3,
                Time(r, tool + rt) / copy);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
