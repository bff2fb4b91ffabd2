// What the OpenFX face adds to a tool: a 3840x2160 float RGBA frame through Wireless (which
// the face answers as is-identity), DisjointOver and SSAO, rendered by the headless test host
// through the bundle, against the same tool on the same pixels through the front API. The
// FaceAdds figures time both in every iteration and keep the difference, which must stay within
// 1.5x the floor, a one-thread memcpy of one frame; so must each of the face's copies.
#include <chrono>

#include "bench/bench.h"
#include "ofx/ofxhost/ofx_host.h"
#include "ofx/pixels.h"

namespace {

using kestrin::host::FltPixel;
using kestrin::host::Image;

constexpr int kW = 3840, kH = 2160;

void BM_CopyFloor(benchmark::State& state) {
  kestrin::bench::CopyFloor(state, size_t{kW} * kH * sizeof(FltPixel));
}

std::shared_ptr<ofxhost::Frame> FrameOf(const Image& image) {
  auto f = ofxhost::Frame::Make({0, 0, image.Width(), image.Height()});
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const FltPixel& p = image.Pixel(x, y);
      float* q = f->At(x, y);
      q[0] = p.R, q[1] = p.G, q[2] = p.B, q[3] = p.A;
    }
  return f;
}

// The face's two copies on their own: an application's frame into a host image, and a host
// image into an application's frame.
void FrameIn(benchmark::State& state) {
  auto frame = FrameOf(*kestrin::bench::Ramp(kW, kH));
  const kestrin::ofx::OfxPixels px{reinterpret_cast<char*>(frame->data), frame->bounds,
                                   frame->rowBytes};
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::ofx::ToHostImage(px).get());
  kestrin::bench::Against(state, "BM_CopyFloor", 1.5);
}

void FrameOut(benchmark::State& state) {
  auto image = kestrin::bench::Ramp(kW, kH);
  auto frame = ofxhost::Frame::Make({0, 0, kW, kH});
  const kestrin::ofx::OfxPixels px{reinterpret_cast<char*>(frame->data), frame->bounds,
                                   frame->rowBytes};
  for (auto _ : state) {
    kestrin::ofx::FromHostImage(image.get(), {0, 0}, px, frame->bounds);
    benchmark::ClobberMemory();
  }
  kestrin::bench::Against(state, "BM_CopyFloor", 1.5);
}

struct Setup {
  const char* tool;
  std::vector<std::pair<const char*, double>> numbers;
  std::vector<const char*> images;
  double faceAtMost = 0;  // the most a render through the face may take of the floor
};

// Both faces of one tool, ready to run on the same frame.
struct Pair {
  explicit Pair(const Setup& s) : host(Options()) {
    kestrin::bench::LoadPlugin();
    if (!host.Load(KESTRIN_OFX_BUNDLE)) throw std::runtime_error(host.Error());
    front = std::make_unique<kestrin::front::Tool>(*kestrin::front::FindTool(s.tool));
    instance = host.Create(std::string("Tarnvell.") + s.tool, "OfxImageEffectContextGeneral");
    frame = kestrin::bench::Ramp(kW, kH);
    const auto ofxFrame = FrameOf(*frame);
    for (const auto& [id, v] : s.numbers) {
      front->SetNumber(id, v);
      instance->SetDouble(id, v);
    }
    for (const char* id : s.images) {
      front->SetImage(id, frame);
      instance->Connect(id, ofxFrame);
    }
  }
  static ofxhost::Options Options() {
    ofxhost::Options o;
    o.threads = static_cast<unsigned>(kestrin::bench::Cores());
    o.reuseOutput = true;
    return o;
  }
  void RunFront() { benchmark::DoNotOptimize(front->Run().output.get()); }
  void RunFace() {
    if (instance->Render().status != kOfxStatOK) throw std::runtime_error("render failed");
  }

  ofxhost::Host host;
  std::unique_ptr<kestrin::front::Tool> front;
  std::unique_ptr<ofxhost::Instance> instance;
  kestrin::front::ImageRef frame;
};

const Setup kWireless{"Wireless", {}, {"Input"}};
const Setup kDisjointOver{"DisjointOver", {}, {"Background", "Foreground"}};
const Setup kSSAO{"SSAO", {{"SampleRad", 4.0}}, {"Normals", "Position"}};

void Front(benchmark::State& state, const Setup& s) {
  Pair pair(s);
  pair.RunFront();
  for (auto _ : state) pair.RunFront();
  kestrin::bench::Against(state, "BM_CopyFloor");
}

void Face(benchmark::State& state, const Setup& s) {
  Pair pair(s);
  pair.RunFace();
  for (auto _ : state) pair.RunFace();
  kestrin::bench::Against(state, "BM_CopyFloor", s.faceAtMost);
}

void FaceAdds(benchmark::State& state, const Setup& s) {
  using Clock = std::chrono::steady_clock;
  Pair pair(s);
  pair.RunFront();
  pair.RunFace();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pair.RunFront();
    const auto t1 = Clock::now();
    pair.RunFace();
    const auto t2 = Clock::now();
    const double added = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
    state.SetIterationTime(std::max(added, 1e-9));
  }
  kestrin::bench::Against(state, "BM_CopyFloor", 1.5);
}

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameIn)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameOut)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Front, Wireless, kWireless)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Face, Wireless, kWireless)->Unit(benchmark::kMillisecond);
// A fixed count for the differences: that of an identity is next to nothing, and a minimum
// time of manual time would take millions of iterations to reach.
BENCHMARK_CAPTURE(FaceAdds, Wireless, kWireless)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Front, DisjointOver, kDisjointOver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Face, DisjointOver, kDisjointOver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FaceAdds, DisjointOver, kDisjointOver)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Front, SSAO, kSSAO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Face, SSAO, kSSAO)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FaceAdds, SSAO, kSSAO)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
