// The UV tools at 3840x2160 float RGBA, against the floor measured in the same run: a copy that
// reads two frames and writes one, as the tools do, on the same threads. The UV pass turns the
// texture by 30 degrees about its centre, so the walk crosses the texture's rows diagonally as a
// real UV pass does, and has alpha 1 everywhere. UVpositioner is also set against OpenImageIO's
// st_warp on the same images: OpenImageIO has no closest-pixel filter by name, and a box filter one
// pixel wide takes the nearest pixel.
#include <cmath>
#include <memory>

#include "bench/bench.h"
#include "plugin/kestrin.h"

#if KESTRIN_HAVE_OIIO
#include <OpenImageIO/imagebufalgo.h>
#endif

namespace {

using kestrin::front::ImageRef;
using kestrin::host::FltPixel;

constexpr int kW = 3840, kH = 2160;

// Texture coordinates turned by 30 degrees about the centre; some corners fall outside 0..1.
ImageRef TurnedUV(int w, int h) {
  ImageRef uv = kestrin::front::NewImage(w, h);
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w - 0.5, v = (y + 0.5) / h - 0.5;
      const float tu = static_cast<float>(0.5 + c * u - s * v);
      const float tv = static_cast<float>(0.5 + s * u + c * v);
      uv->Pixel(x, y) = FltPixel{0.0f, tv, tu, 1.0f};
    }
  return uv;
}

struct Frame {
  ImageRef texture = kestrin::bench::Ramp(kW, kH);
  ImageRef uv = TurnedUV(kW, kH);
};
const Frame& TheFrame() {
  static const Frame frame;
  return frame;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH *
                          static_cast<int64_t>(sizeof(FltPixel)));
}

// The floor of the UV tools: two frames read (the UV pass and the image), one written, on
// `threads` threads.
void BM_Copy(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kW} * kH * sizeof(FltPixel),
                            static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void RunTool(benchmark::State& state, const char* id, const char* imageInput, const char* uvInput,
             const ImageRef& image) {
  kestrin::bench::LoadPlugin();
  kestrin::front::Tool tool(*kestrin::front::FindTool(id));
  tool.SetImage(imageInput, image);
  tool.SetImage(uvInput, TheFrame().uv);
  kestrin::bench::Against(state, kestrin::bench::CopyName("", 2, 1));
  for (auto _ : state) {
    kestrin::front::RunResult result = tool.Run();
    benchmark::DoNotOptimize(result.output->Row(kH - 1));
  }
  SetBytes(state);
}

void BM_UVpositioner(benchmark::State& state) {
  RunTool(state, "UVpositioner", "Image", "UV", TheFrame().texture);
}

void BM_UVunwrap(benchmark::State& state) {
  RunTool(state, "UVunwrap", "Image", "UV", TheFrame().texture);
}

#if KESTRIN_HAVE_OIIO
// The host images wrapped in place: channel 0 is blue, 1 green, 2 red, so s is channel 2 and
// t channel 1. The destination is allocated once, with the UV pass's region.
void BM_OiioStWarp(benchmark::State& state) {
  const Frame& f = TheFrame();
  const OIIO::ImageSpec spec(kW, kH, 4, OIIO::TypeDesc::FLOAT);
  const OIIO::ImageBuf src(spec, f.texture->Row(0));
  const OIIO::ImageBuf st(spec, f.uv->Row(0));
  OIIO::ImageBuf dst(spec);
  const int threads = static_cast<int>(state.range(0));
  kestrin::bench::Against(state, kestrin::bench::CopyName("", 2, threads));
  for (auto _ : state) {
    OIIO::ImageBufAlgo::st_warp(dst, src, st, "box", 1.0f, 2, 1, false, false, st.roi(), threads);
    benchmark::DoNotOptimize(dst.localpixels());
  }
  SetBytes(state);
}
#endif

BENCHMARK(BM_Copy)
    ->ArgNames({"inputs", "threads"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int n : kestrin::bench::ThreadCounts()) b->Args({2, n});
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UVpositioner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UVunwrap)->Unit(benchmark::kMillisecond)->UseRealTime();
#if KESTRIN_HAVE_OIIO
BENCHMARK(BM_OiioStWarp)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int n : kestrin::bench::ThreadCounts()) b->Arg(n);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
