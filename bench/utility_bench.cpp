// The image utilities against the floor of a plain copy of the same bytes, and against peers
// on the same images: Convolution at 1920x1080 float RGBA (exact sampling at 3x3 to 31x31,
// fast sampling with 250 samples) beside OpenCV's filter2D and OpenImageIO's convolve on the
// same thread counts; the one-pass tools at 3840x2160, DisjointOver beside OpenImageIO's over.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <thread>

#include "bench/bench.h"
#include "plugin/kestrin.h"

#if KESTRIN_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if KESTRIN_HAVE_OIIO
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#endif

namespace {

using kestrin::front::ImageRef;
using kestrin::host::FltPixel;
using kestrin::host::Image;

constexpr int kHdW = 1920, kHdH = 1080;
constexpr int kUhdW = 3840, kUhdH = 2160;

using kestrin::bench::Cores;

// A normalised-looking kernel: a smooth bump, every channel the same, alpha included.
ImageRef Kernel(int size) {
  ImageRef k = kestrin::front::NewImage(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float v = 1.0f + static_cast<float>((x * 3 + y * 5) % 7) / 7.0f;
      k->Pixel(x, y) = FltPixel{v, v, v, v};
    }
  return k;
}

std::unique_ptr<kestrin::front::Tool> MakeTool(const char* id) {
  kestrin::bench::LoadPlugin();
  return std::make_unique<kestrin::front::Tool>(*kestrin::front::FindTool(id));
}

void SetFrameBytes(benchmark::State& state, int w, int h) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h *
                          static_cast<int64_t>(sizeof(FltPixel)));
}

// Floors: copies of a frame's bytes from one or two inputs, on every core (the one-pass tools
// walk their rows on every core) and, at 1920x1080, on each thread count the convolutions run
// on.
void BM_CopyUhd(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kUhdW} * kUhdH * sizeof(FltPixel),
                            static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_CopyHd(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kHdW} * kHdH * sizeof(FltPixel),
                            static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

// One-pass tools, one 3840x2160 frame per iteration.
// `inputs`: the frames the tool reads (Normalizer reads its input twice).
void RunOnePass(benchmark::State& state, std::unique_ptr<kestrin::front::Tool> tool, int inputs) {
  kestrin::bench::Against(state, kestrin::bench::CopyName("Uhd", inputs, Cores()));
  for (auto _ : state) benchmark::DoNotOptimize(tool->Run().output.get());
  SetFrameBytes(state, kUhdW, kUhdH);
}

void BM_Normalizer(benchmark::State& state) {
  auto tool = MakeTool("Normalizer");
  tool->SetImage("Input", kestrin::bench::Ramp(kUhdW, kUhdH));
  RunOnePass(state, std::move(tool), 2);
}

void BM_DisjointOver(benchmark::State& state) {
  auto tool = MakeTool("DisjointOver");
  tool->SetImage("Background", kestrin::bench::Ramp(kUhdW, kUhdH));
  tool->SetImage("Foreground", kestrin::bench::Ramp(kUhdW, kUhdH));
  RunOnePass(state, std::move(tool), 2);
}

void BM_ExposeNaNPixels(benchmark::State& state) {
  auto tool = MakeTool("ExposeNaNPixels");
  tool->SetImage("Image", kestrin::bench::Ramp(kUhdW, kUhdH));
  tool->SetNumber("CopyValidPixels", state.range(0));
  RunOnePass(state, std::move(tool), 1);
}

void BM_ClipMotionVectors(benchmark::State& state) {
  auto tool = MakeTool("ClipMotionVectors");
  tool->SetImage("Image", kestrin::bench::Ramp(kUhdW, kUhdH));
  tool->SetNumber("MaxLenght", 0.8);  // about half the ramp's vectors are over-long
  RunOnePass(state, std::move(tool), 1);
}

// Convolution: range(0) the kernel size (0: fast sampling, 250 samples, 16x16 kernel),
// range(1) the threads.
void BM_Convolution(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto tool = MakeTool("Convolution");
  tool->SetImage("Image", kestrin::bench::Ramp(kHdW, kHdH));
  tool->SetImage("Kernel", Kernel(size == 0 ? 16 : size));
  tool->SetNumber("Sampling", size == 0 ? 1 : 0);
  kestrin::bench::Against(state, kestrin::bench::CopyName("Hd", 1, threads));
  for (auto _ : state) benchmark::DoNotOptimize(tool->Run(threads).output.get());
  SetFrameBytes(state, kHdW, kHdH);
}

#if KESTRIN_HAVE_OPENCV
// filter2D correlates; the kernel is flipped vertically so that kernel row ky meets source
// row y + Hk - ky, as Convolution's footprint does.
void BM_Filter2D(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  cv::setNumThreads(static_cast<int>(state.range(1)));
  kestrin::bench::Against(state,
                          kestrin::bench::CopyName("Hd", 1, static_cast<int>(state.range(1))));
  ImageRef src = kestrin::bench::Ramp(kHdW, kHdH);
  ImageRef k = Kernel(size);
  cv::Mat in(kHdH, kHdW, CV_32FC4, src->Row(0)), out(kHdH, kHdW, CV_32FC4);
  cv::Mat kernel(size, size, CV_32F);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) kernel.at<float>(size - 1 - y, x) = k->Pixel(x, y).A;
  for (auto _ : state) {
    cv::filter2D(in, out, CV_32F, kernel, cv::Point(0, 0), 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
  cv::setNumThreads(-1);
  SetFrameBytes(state, kHdW, kHdH);
}
#endif

#if KESTRIN_HAVE_OIIO
OIIO::ImageBuf Wrap(Image& image) {
  return OIIO::ImageBuf(OIIO::ImageSpec(image.Width(), image.Height(), 4, OIIO::TypeDesc::FLOAT),
                        image.Row(0));
}

void BM_OiioConvolve(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  ImageRef src = kestrin::bench::Ramp(kHdW, kHdH);
  OIIO::ImageBuf in = Wrap(*src);
  OIIO::ImageBuf kernel(OIIO::ImageSpec(size, size, 1, OIIO::TypeDesc::FLOAT));
  ImageRef k = Kernel(size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const float v = k->Pixel(x, y).A;
      kernel.setpixel(x, y, &v);
    }
  OIIO::ImageBuf out;
  kestrin::bench::Against(state,
                          kestrin::bench::CopyName("Hd", 1, static_cast<int>(state.range(1))));
  for (auto _ : state) {
    OIIO::ImageBufAlgo::convolve(out, in, kernel, true, {}, static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(out.localpixels());
  }
  SetFrameBytes(state, kHdW, kHdH);
}

void BM_OiioOver(benchmark::State& state) {
  ImageRef a = kestrin::bench::Ramp(kUhdW, kUhdH), b = kestrin::bench::Ramp(kUhdW, kUhdH);
  OIIO::ImageBuf fa = Wrap(*a), fb = Wrap(*b);
  OIIO::ImageBuf out(fa.spec());
  kestrin::bench::Against(state, kestrin::bench::CopyName("Uhd", 2, 1));
  for (auto _ : state) {
    OIIO::ImageBufAlgo::over(out, fa, fb, {}, 1);
    benchmark::DoNotOptimize(out.localpixels());
  }
  SetFrameBytes(state, kUhdW, kUhdH);
}
#endif

void ConvolutionArgs(benchmark::internal::Benchmark* b, std::initializer_list<int> sizes) {
  std::vector<int> threads = {1, 2, 4, Cores()};
  threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  for (int size : sizes)
    for (int t : threads) b->Args({size, t});
}

BENCHMARK(BM_CopyUhd)
    ->ArgNames({"inputs", "threads"})
    ->Args({1, Cores()})
    ->Args({2, Cores()})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Normalizer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisjointOver)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExposeNaNPixels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipMotionVectors)->Unit(benchmark::kMillisecond)->UseRealTime();
#if KESTRIN_HAVE_OIIO
BENCHMARK(BM_OiioOver)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_CopyHd)
    ->ArgNames({"inputs", "threads"})
    ->Apply([](auto* b) {
      std::vector<int> threads = {1, 2, 4, Cores()};
      threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
      for (int t : threads) b->Args({1, t});
    }) -> Unit(benchmark::kMillisecond) -> UseRealTime();
BENCHMARK(BM_Convolution)->Apply([](auto* b) {
                           ConvolutionArgs(b, {3, 5, 11, 31, 16, 0});
                         }) -> Unit(benchmark::kMillisecond) -> UseRealTime();
#if KESTRIN_HAVE_OPENCV
BENCHMARK(BM_Filter2D)->Apply([](auto* b) {
                        ConvolutionArgs(b, {3, 5, 11, 31});
                      }) -> Unit(benchmark::kMillisecond) -> UseRealTime();
#endif
#if KESTRIN_HAVE_OIIO
BENCHMARK(BM_OiioConvolve)
    ->Args({3, 1})
    ->Args({5, 1})
    ->Args({3, Cores()})
    ->Args({5, Cores()})
    ->Args({11, Cores()})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
