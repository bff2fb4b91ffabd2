// What every frame of a sequence does, at 3840x2160 float RGBA: make an output like the input,
// walk both images copying every pixel, release the output. Against the floor, a memcpy of
// the same bytes between two buffers allocated once.
#include "bench/bench.h"
#include "plugin/kestrin.h"

namespace {

using kestrin::host::FltPixel;
using kestrin::host::Image;

constexpr int kW = 3840, kH = 2160;

void BM_Copy(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kW} * kH * sizeof(FltPixel));
}

void BM_NewImageWalkRelease(benchmark::State& state) {
  kestrin::front::ImageRef in = kestrin::bench::Ramp(kW, kH);
  kestrin::bench::Against(state, "BM_Copy");
  for (auto _ : state) {
    Image* out = kestrin::NewImageLike(in.get());
    kestrin::Walk(
        out, [](const FltPixel& p) { return p; }, in.get());
    benchmark::DoNotOptimize(out->Row(kH - 1));
    out->Recycle();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH *
                          static_cast<int64_t>(sizeof(FltPixel)));
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewImageWalkRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
