// The UV tools at 3840x2160 float RGBA, against the floor, a memcpy of one frame's bytes in
// the same run. The UV pass turns the texture by 30 degrees about its centre, so the walk
// crosses the texture's rows diagonally as a real UV pass does, and has alpha 1 everywhere.
// UVpositioner is also set against OpenImageIO's st_warp on the same images: OpenImageIO has
// no closest-pixel filter by name, and a box filter one pixel wide takes the nearest pixel.
#include <cmath>
#include <memory>

#include "bench/bench.h"
#include "plugin/kestrin.h"

#if KESTRIN_HAVE_OIIO
#include <OpenImageIO/imagebufalgo.h>
#endif

namespace {

using kestrin::front::ImageRef;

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

void BM_CopyFloor(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kW} * kH * sizeof(FltPixel));
}

void RunTool(benchmark::State& state, const char* id, const char* imageInput, const char* uvInput,
             const ImageRef& image) {
  kestrin::bench::LoadPlugin();
  kestrin::front::Tool tool(*kestrin::front::FindTool(id));
  tool.SetImage(imageInput, image);
  tool.SetImage(uvInput, TheFrame().uv);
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
  for (auto _ : state) {
    OIIO::ImageBufAlgo::st_warp(dst, src, st, "box", 1.0f, 2, 1, false, false, st.roi(), threads);
    benchmark::DoNotOptimize(dst.localpixels());
  }
  SetBytes(state);
}
#endif

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UVpositioner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UVunwrap)->Unit(benchmark::kMillisecond);
#if KESTRIN_HAVE_OIIO
BENCHMARK(BM_OiioStWarp)
    ->ArgName("threads")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int n : kestrin::bench::ThreadCounts()) b->Arg(n);
    })
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
