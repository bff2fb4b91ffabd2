// SSAO: screen-space ambient occlusion from a normal and a position pass. Around every pixel
// the position pass is sampled at points spread in the image plane, within a radius that
// shrinks with depth, and the mean of how far each lies in front of the pixel's surface is
// written as a grey value. One chunk per row of the normal pass.
#include "tools/relight/ssao.h"

#include <numbers>
#include <utility>

namespace kestrin {

Vec2 IterationDirection(int j, int quality) {
  static constexpr Vec2 kDirections[4] = {{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}};
  const Vec2 v = kDirections[j % 4];
  const double t = (std::numbers::pi / 2.0) * std::floor(j / 4) / quality;
  return {v.x * std::cos(t) - v.y * std::sin(t), v.x * std::sin(t) + v.y * std::cos(t)};
}

namespace {

inline Vec3f PositionAt(const Image& position, const Vec2& q) {
  const FltPixel s = Sample<EdgeMode::Duplicate>(position, q.x, q.y);
  return {s.R, s.G, s.B};
}

// Four iterations' sample points, 16, are fetched first and their terms computed together,
// so that the fetches overlap and the terms vectorise; they are then added in order. Measured
// at 1920x1080, Quality 4, one thread: 2.1 times faster than fetching and adding one sample
// point at a time. The points are turned into fixed point together too (FetchPositions).
constexpr int kBatch = 16;

// Row `row` of the occlusion pass.
__attribute__((target_clones("avx2", "default"))) void OcclusionRow(const SSAO::Frame& F, int row) {
  const Image& N = *F.normals;
  const Image& P = *F.position;
  const OcclusionSettings o = F.occlusion;
  const Vec2* directions = F.directions.data();
  const int iterations = static_cast<int>(F.directions.size());
  // Each iteration adds four terms; the mean divides by their number, 4 x quality in float
  // widened to double, times 4.
  const double terms = static_cast<double>(static_cast<float>(4 * F.quality)) * 4.0;
  PixPtr out(F.out);
  out.GotoRow(row);
  const int width = N.Width();
  for (int x = 0; x < width; ++x) {
    const Vec2 tc{static_cast<double>(x), static_cast<double>(row)};
    const Vec3f p = PositionAt(P, tc);
    const Vec3f n = DecodedNormal(Sample<EdgeMode::Duplicate>(N, tc.x, tc.y));
    const int r1 = rand();
    const int r2 = rand();
    const Vec2 m = JitterVector(r1, r2);
    const double rad = static_cast<double>(static_cast<float>(F.radius / static_cast<double>(p.z)));

    float ao = 0.0f;
    // Quality is whole, so the iterations come in fours.
    for (int j0 = 0; j0 + 4 <= iterations; j0 += 4) {
      float sx[kBatch], sy[kBatch], sz[kBatch];
      double qx[kBatch], qy[kBatch];
      for (int j = 0; j < 4; ++j) {
        const Vec2 c1 = Reflected(directions[j0 + j], m) * rad;
        const double a = c1.x * 0.707, b = c1.y * 0.707;
        const Vec2 c2{a - b, a + b};
        const Vec2 points[4] = {tc + c1 * 0.25, tc + c2 * 0.5, tc + c1 * 0.75, tc + c2};
        for (int i = 0; i < 4; ++i) qx[4 * j + i] = points[i].x, qy[4 * j + i] = points[i].y;
      }
      FetchPositions<kBatch>(P, qx, qy, sx, sy, sz);
      double term[kBatch];
      for (int k = 0; k < kBatch; k += 4)
        OcclusionTerms4(sx + k, sy + k, sz + k, p, n, o, term + k);
      for (int k = 0; k < kBatch; ++k) ao = static_cast<float>(static_cast<double>(ao) + term[k]);
    }
    const float value = static_cast<float>(static_cast<double>(ao) / terms);
    out.PutNextPixel(FltPixel{value, value, value, value});
  }
}

}  // namespace

const char* SSAO::BuildDate() {
  return __DATE__;
}

SSAO::SSAO(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Screen Space Ambient Occlusion", "SSAO");
  mSampleRad = Slider("Sample Radius", "SampleRad", {Default(100.0)});
  mIntensity = Slider("Intensity", "Intensity", {Default(1.0)});
  mScale = Slider("Scale", "Scale", {Default(1.0)});
  mBias = Slider("Bias", "Bias", {Default(0.0)});
  mQuality =
      Slider("Quality", "Quality", {Integer(), MaxAllowed(16.0), MinAllowed(1.0), Default(1.0)});
  mNormals = ImageInput("Normals", "Normals", 1, 1);
  mPosition = ImageInput("Position", "Position", 2, 1);
  mOutput = MainOutput();
}

void SSAO::Process(Request* req) {
  Frame& F = mFrame;
  const EndOfFrame end(F, &Frame::out);  // a cancelled frame gives its output back
  F.occlusion.scale = GetNumber(mScale, req);
  F.radius = GetNumber(mSampleRad, req);
  F.occlusion.intensity = GetNumber(mIntensity, req);
  F.occlusion.bias = GetNumber(mBias, req);
  F.quality = static_cast<int>(GetNumber(mQuality, req));
  F.normals = GetImage(mNormals, req);
  F.position = GetImage(mPosition, req);
  if (!F.normals || !F.position) return;

  F.directions.clear();
  for (int j = 0; j < 4 * F.quality; ++j) F.directions.push_back(IterationDirection(j, F.quality));
  // Every pixel is written by the chunks, so the output is not cleared.
  F.out = NewImageLike(F.normals);
  DoMultiProcess(req, F.normals->Height());
  mOutput->Set(req, std::exchange(F.out, nullptr));
}

void SSAO::ProcessChunk(Request* req, int chunk) {
  (void)req;
  OcclusionRow(mFrame, chunk);
}

}  // namespace kestrin
