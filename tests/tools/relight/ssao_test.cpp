#include "tools/relight/ssao.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "host/random.h"
#include "tests/tools/relight/relight_fixtures.h"

namespace {

using kestrin::OcclusionSettings;
using kestrin::OcclusionTerm;
using kestrin::Vec2;
using kestrin::Vec3f;
using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::host::Image;
using kestrin::test::Constant;
using kestrin::test::GreyAt;
using kestrin::test::MakeImage;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SameImage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SSAOTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "SSAO",
      {{"SSAO", "Screen Space Ambient Occlusion", Shape::Label, {kLabel, External(0), kPassive}},
       {"SampleRad", "Sample Radius", Shape::Slider, {kNumber, kSlider, Def(100.0)}},
       {"Intensity", "Intensity", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
       {"Scale", "Scale", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
       {"Bias", "Bias", Shape::Slider, {kNumber, kSlider, Def(0.0)}},
       {"Quality",
        "Quality",
        Shape::Slider,
        {kNumber, kSlider, kInteger, Max(16.0), Min(1.0), Def(1.0)}},
       {"Normals", "Normals", Shape::ImageInput, {kImage, Link(1), Required(1)}},
       {"Position", "Position", Shape::ImageInput, {kImage, Link(2), Required(1)}}});
}

// Draws written as the jitter is defined, expected values from the formula evaluated in
// double step by step (tests/tools/golden_values.py).
TEST(SSAOTest, JitterVectorIsPinnedToTheBit) {
  struct Case {
    int r1, r2;
    double x, y;
  } cases[] = {
      {0, 32767, 0x1.6a071222a5a79p-1, -0x1.6a0cba558efdp-1},
      {123, 20000, 0x1.bc8f59c20d0e4p-3, -0x1.f3cab7cb61885p-1},
      {16384, 16385, 0x1.ffffff8030002p-1, 0x0p+0},  // over its float-rounded length
      {16384, 16384, 0x0p+0, 0x0p+0},                // the middle draw stays (0, 0)
      {30001, 2, -0x1.89bd1e3e84c58p-1, 0x1.47484c194e9c2p-1},
      // The span 0.55 - 0.45, not the double nearest 0.1, decides the last bit of y here.
      {4613, 100, -0x1.9ef15861feeb4p-1, -0x1.2bf1b65871c2ap-1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r1 << "," << c.r2);
    const Vec2 v = kestrin::JitterVector(c.r1, c.r2);
    EXPECT_EQ(v.x, c.x);
    EXPECT_EQ(v.y, c.y);
  }
}

TEST(SSAOTest, IterationsPastTheFourthTurnTheTableDirections) {
  const Vec2 table[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int quality : {1, 2, 4}) {
    for (int j = 0; j < 4; ++j) {  // the table exactly
      const Vec2 v = kestrin::IterationDirection(j, quality);
      EXPECT_EQ(v.x, table[j].x);
      EXPECT_EQ(v.y, table[j].y);
    }
  }
  // Quality 2: the second round turns by 45 degrees; quality 4: the fourth by 67.5 degrees.
  const Vec2 a = kestrin::IterationDirection(4, 2);
  EXPECT_NEAR(a.x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(a.y, std::sqrt(0.5), 1e-15);
  const Vec2 b = kestrin::IterationDirection(14, 4);
  const double t = std::numbers::pi / 2 * 3 / 4;
  EXPECT_NEAR(b.x, -std::sin(t), 1e-15);
  EXPECT_NEAR(b.y, std::cos(t), 1e-15);
}

TEST(SSAOTest, OcclusionTermMeasuresHowFarTheSampleLiesInFrontOfTheSurface) {
  const Vec3f p{0, 0, 5}, n{0, 0, 1};
  struct Case {
    const char* what;
    Vec3f s;
    OcclusionSettings o;
    double expected;
  };
  const Case cases[] = {
      {"beside the surface", {3, 4, 5}, {}, 0},
      {"behind the surface", {0, 0, 3}, {}, 0},
      {"straight in front, distance 2", {0, 0, 7}, {}, 1.0 / 3.0},
      {"in front at 3-4-5", {0, 3, 9}, {}, 1.0 / 6.0 * 0.8},
      {"scaled distance", {0, 0, 7}, {0.5, 1, 0}, 0.5},
      {"intensity", {0, 0, 7}, {1, 3, 0}, 1.0},
      {"bias", {0, 0, 7}, {1, 1, 0.25}, 0.75 / 3.0},
      {"the pixel itself, bias 0", {0, 0, 5}, {}, 0},
      {"the pixel itself, negative bias", {0, 0, 5}, {1, 2, -0.5}, 1.0},
      {"beside the surface, negative bias", {3, 4, 5}, {1, 1, -1}, 1.0 / 6.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(OcclusionTerm(c.s, p, n, c.o), c.expected, 1e-7);
  }
  EXPECT_TRUE(std::isnan(OcclusionTerm({kNaN, 0, 5}, p, n, {})));
  EXPECT_TRUE(std::isnan(OcclusionTerm({0, 0, 7}, {0, 0, kNaN}, n, {})));
  // A 0.5-grey normal decodes to the zero vector: every facing is 0.
  const Vec3f zero = kestrin::DecodedNormal(Px(0.5f, 0.5f, 0.5f, 1));
  EXPECT_EQ(OcclusionTerm({0, 0, 7}, p, zero, {1, 1, -0.5}), 0.5 / 3.0);
}

// Expected values from the term's definition evaluated step by step in float and double
// (tests/tools/golden_values.py); the one-at-a-time and four-at-once forms both give them.
TEST(SSAOTest, OcclusionTermIsPinnedToTheBit) {
  const Vec3f p{0.25f, -0.5f, 3}, n = kestrin::Normalised({0.3f, -0.2f, 0.9f});
  EXPECT_EQ(n.x, 0x1.3cda46p-2f);
  EXPECT_EQ(n.y, -0x1.a6785cp-3f);
  EXPECT_EQ(n.z, 0x1.db4766p-1f);
  struct Case {
    Vec3f s;
    OcclusionSettings o;
    double term;
  } cases[] = {
      {{0.7f, 0.1f, 3.3f}, {0.37, -1.5, -0.2}, -0x1.4d6d568b4f3cep-1},
      {{0.3f, -0.7f, 4.1f}, {2, 3, 0.4}, 0x1.0b152d6628bp-1},
      {{1, 0.5f, 4}, {1, 1, 0}, 0x1.d552be123052ep-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(OcclusionTerm(c.s, p, n, c.o), c.term);
    const float sx[4] = {c.s.x, c.s.x, c.s.x, c.s.x}, sy[4] = {c.s.y, c.s.y, c.s.y, c.s.y},
                sz[4] = {c.s.z, c.s.z, c.s.z, c.s.z};
    double terms[4];
    kestrin::OcclusionTerms4(sx, sy, sz, p, n, c.o, terms);
    for (double t : terms) EXPECT_EQ(t, c.term);
  }
}

// The four-at-once form gives each lane's OcclusionTerm to the bit, zero lengths, NaN and
// terms below 0 included.
TEST(SSAOTest, OcclusionTermsFourAtOnceMatchOneAtATime) {
  const Vec3f p{0.25f, -0.5f, 3}, n = kestrin::Normalised({0.3f, -0.2f, 0.9f});
  const float sx[8] = {0.25f, 1, -2, kNaN, 0.3f, 0.25f, 5, -0.1f};
  const float sy[8] = {-0.5f, 0.5f, 0.1f, 0, -0.7f, -0.5f, 1e-30f, 2};
  const float sz[8] = {3, 4, 2, 3, 3.3f, 1e20f, 3, -1};
  for (const OcclusionSettings& o :
       {OcclusionSettings{}, OcclusionSettings{0.37, -1.5, -0.2}, OcclusionSettings{2, 3, 0.4}}) {
    for (int k = 0; k < 8; k += 4) {
      double terms[4];
      kestrin::OcclusionTerms4(sx + k, sy + k, sz + k, p, n, o, terms);
      for (int i = 0; i < 4; ++i) {
        const double one = OcclusionTerm({sx[k + i], sy[k + i], sz[k + i]}, p, n, o);
        SCOPED_TRACE(testing::Message() << "sample " << k + i << " bias " << o.bias);
        EXPECT_EQ(std::bit_cast<uint64_t>(terms[i]), std::bit_cast<uint64_t>(one));
      }
    }
  }
}

struct Settings {
  double radius = 6, intensity = 1, scale = 1, bias = 0, quality = 1;
};

// A bumpy surface seen from above: depths 2 to 3, normals encoded (0.5, 0.5, 1), i.e. (0, 0, 1).
ImageRef Bumps(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    const float z = 2.5f + 0.5f * std::sin(0.7f * x) * std::cos(0.45f * y);
    return Px(0.1f * x, 0.1f * y, z, 1);
  });
}

ImageRef Occlusion(const ImageRef& normals, const ImageRef& position, const Settings& s,
                   int threads = 0) {
  auto tool = MakeTool("SSAO");
  tool->SetNumber("SampleRad", s.radius);
  tool->SetNumber("Intensity", s.intensity);
  tool->SetNumber("Scale", s.scale);
  tool->SetNumber("Bias", s.bias);
  tool->SetNumber("Quality", s.quality);
  tool->SetImage("Normals", normals);
  tool->SetImage("Position", position);
  return tool->Run(threads).output;
}

// Pixel (x, y) as the tool's definition computes it, one sample point at a time through the
// duplicate-edge sampler, with the draws of the row's chunk: the tool must give these bits.
float OnePointAtATime(const Image& N, const Image& P, const Settings& s, int x, int y) {
  const int quality = static_cast<int>(s.quality);
  const OcclusionSettings o{s.scale, s.intensity, s.bias};
  const Vec2 tc{static_cast<double>(x), static_cast<double>(y)};
  auto at = [&](const Vec2& q) {
    const FltPixel v = kestrin::Sample<kestrin::EdgeMode::Duplicate>(P, q.x, q.y);
    return Vec3f{v.R, v.G, v.B};
  };
  const Vec3f p = at(tc);
  const Vec3f n = kestrin::DecodedNormal(kestrin::Sample<kestrin::EdgeMode::Duplicate>(N, x, y));
  kestrin::host::srand(kestrin::host::fmix32(static_cast<uint32_t>(y)));
  int r1 = 0, r2 = 0;
  for (int i = 0; i <= x; ++i) r1 = kestrin::host::rand(), r2 = kestrin::host::rand();
  const Vec2 m = kestrin::JitterVector(r1, r2);
  const double rad = static_cast<float>(s.radius / static_cast<double>(p.z));
  float ao = 0.0f;
  for (int j = 0; j < 4 * quality; ++j) {
    const Vec2 c1 = kestrin::Reflected(kestrin::IterationDirection(j, quality), m) * rad;
    const Vec2 c2{c1.x * 0.707 - c1.y * 0.707, c1.x * 0.707 + c1.y * 0.707};
    for (const Vec2& q : {tc + c1 * 0.25, tc + c2 * 0.5, tc + c1 * 0.75, tc + c2})
      ao = static_cast<float>(static_cast<double>(ao) + OcclusionTerm(at(q), p, n, o));
  }
  return static_cast<float>(static_cast<double>(ao) / (static_cast<float>(4 * quality) * 4.0));
}

TEST(SSAOTest, BatchedFetchesGiveTheBitsOfOnePointAtATime) {
  // Radii that throw sample points past the edges, past +-32767 pixels (the fixed-point
  // range), to NaN (a NaN depth) and backwards (negative depths), on a varied surface.
  ImageRef position = Bumps(23, 17);
  position->Pixel(3, 4).B = 1e-4f;
  position->Pixel(11, 2).B = -0.5f;
  position->Pixel(7, 9).B = kNaN;
  position->Pixel(20, 15).B = 0.0f;
  ImageRef normals = MakeImage(23, 17, [](int x, int y) {
    return Px(0.5f + 0.02f * static_cast<float>(x % 5), 0.4f + 0.03f * static_cast<float>(y % 4),
              0.9f, 1);
  });
  for (const Settings& s : {Settings{}, Settings{40, 1, 0.5, -0.1, 2}, Settings{3e5, 2, 1, 0, 1},
                            Settings{-9, 1, 1, 0.2, 3}}) {
    SCOPED_TRACE(testing::Message() << "radius " << s.radius << " quality " << s.quality);
    ImageRef out = Occlusion(normals, position, s);
    ASSERT_TRUE(out);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        const float want = OnePointAtATime(*normals, *position, s, x, y);
        ASSERT_EQ(std::bit_cast<uint32_t>(GreyAt(*out, x, y)), std::bit_cast<uint32_t>(want))
            << x << "," << y;
      }
  }
}

TEST(SSAOTest, AFlatSurfaceFacingTheCameraIsNotOccluded) {
  ImageRef position = MakeImage(12, 9, [](int x, int y) { return Px(0.3f * x, -0.2f * y, 4, 1); });
  for (double quality : {1.0, 3.0}) {
    SCOPED_TRACE(quality);
    Settings s;
    s.quality = quality;
    ImageRef out = Occlusion(Constant(12, 9, Px(0.5f, 0.5f, 1, 1)), position, s);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Width(), 12);
    ASSERT_EQ(out->Height(), 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(GreyAt(*out, x, y), 0.0f) << x << "," << y;
  }
  // A negative bias counts every sample: the flat surface then reads above 0 everywhere.
  Settings s;
  s.bias = -2;
  ImageRef out = Occlusion(Constant(12, 9, Px(0.5f, 0.5f, 1, 1)), position, s);
  EXPECT_GT(GreyAt(*out, 5, 4), 1.0f);
}

// The occlusion pass computed pixel by pixel as the tool is defined, in the order it is
// defined, with nothing shared with the tool's code but the host's generator: row r is chunk r,
// whose generator the host seeds with fmix32(r); every pixel draws r1, then r2.
ImageRef Reference(const Image& N, const Image& P, const Settings& s) {
  struct V3 {
    float x, y, z;
  };
  // The duplicate-edge sampler at a position: truncated toward zero, through 16.16 fixed point.
  auto at = [](const Image& im, double qx, double qy) {
    auto whole = [](double q, int size) {
      int i = std::numeric_limits<int32_t>::min();
      if (!std::isnan(q) && std::trunc(q) >= -32768 && std::trunc(q) <= 32767)
        i = static_cast<int32_t>(std::trunc(q) * 65536.0) / 65536;
      return std::clamp(i, 0, size - 1);
    };
    const FltPixel px = im.Pixel(whole(qx, im.Width()), whole(qy, im.Height()));
    return V3{px.R, px.G, px.B};
  };
  auto normalised = [](V3 v) {
    const float len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    return len != 0.0f ? V3{v.x / len, v.y / len, v.z / len} : v;
  };
  const int quality = static_cast<int>(s.quality);
  ImageRef out = kestrin::front::NewImage(N.Width(), N.Height());
  for (int row = 0; row < N.Height(); ++row) {
    kestrin::host::srand(kestrin::host::fmix32(static_cast<uint32_t>(row)));
    for (int x = 0; x < N.Width(); ++x) {
      const double tx = x, ty = row;
      const V3 p = at(P, tx, ty);
      V3 n = at(N, tx, ty);
      n = normalised({n.x * 2 - 1, n.y * 2 - 1, n.z * 2 - 1});
      const int r1 = kestrin::host::rand(), r2 = kestrin::host::rand();
      double my = (r1 / 32768.0) * 0x1.999999999999cp-4 + 0.45;
      double mx = (r2 / 32768.0) * 0x1.999999999999cp-4 + 0.45;
      mx = mx * 2 - 1, my = my * 2 - 1;
      const double mlen = static_cast<float>(std::sqrt(mx * mx + my * my));
      if (mlen != 0) mx = mx / mlen, my = my / mlen;
      const double rad = static_cast<float>(s.radius / static_cast<double>(p.z));
      auto term = [&](double qx, double qy) {
        const V3 q = at(P, qx, qy);
        V3 d{q.x - p.x, q.y - p.y, q.z - p.z};
        const float len = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
        const float dist = static_cast<float>(static_cast<double>(len) * s.scale);
        if (len != 0) d = {d.x / len, d.y / len, d.z / len};
        const float facing = (n.x * d.x + n.y * d.y) + n.z * d.z;
        double t = static_cast<double>(facing) - s.bias;
        if (t < 0) t = 0;
        return 1.0 / (static_cast<double>(dist) + 1.0) * t * s.intensity;
      };
      float ao = 0;
      for (int j = 0; j < 4 * quality; ++j) {
        const double table[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        const double turn = (std::numbers::pi / 2.0) * std::floor(j / 4) / quality;
        const double vx = table[j % 4][0] * std::cos(turn) - table[j % 4][1] * std::sin(turn);
        const double vy = table[j % 4][0] * std::sin(turn) + table[j % 4][1] * std::cos(turn);
        const double vm = vx * mx + vy * my;
        const double c1x = (vx - (2 * mx) * vm) * rad, c1y = (vy - (2 * my) * vm) * rad;
        const double a = c1x * 0.707, b = c1y * 0.707;
        const double c2x = a - b, c2y = a + b;
        ao = static_cast<float>(ao + term(tx + c1x * 0.25, ty + c1y * 0.25));
        ao = static_cast<float>(ao + term(tx + c2x * 0.5, ty + c2y * 0.5));
        ao = static_cast<float>(ao + term(tx + c1x * 0.75, ty + c1y * 0.75));
        ao = static_cast<float>(ao + term(tx + c2x, ty + c2y));
      }
      const float value =
          static_cast<float>(ao / (static_cast<double>(static_cast<float>(4 * quality)) * 4));
      out->Pixel(x, row) = FltPixel{value, value, value, value};
    }
  }
  return out;
}

// Normals that turn across the image, encoded 0..1, with a flat 0.5-grey (zero) normal.
ImageRef Turning(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    if (x == 3 && y == 2) return Px(0.5f, 0.5f, 0.5f, 1);
    return Px(0.5f + 0.4f * std::sin(0.3f * x), 0.5f + 0.3f * std::cos(0.5f * y), 0.9f, 1);
  });
}

TEST(SSAOTest, MatchesTheStepByStepDefinitionBitForBit) {
  ImageRef bumps = Bumps(29, 21);
  ImageRef odd = Bumps(29, 21);  // a NaN, a depth 0 and a negative depth
  odd->Pixel(11, 7).R = kNaN;
  odd->Pixel(20, 4).B = 0;
  odd->Pixel(5, 15).B = -1.5f;
  ImageRef edge = Bumps(16, 140);
  edge->Pixel(10, 130).B = 3;
  struct Case {
    const char* what;
    ImageRef normals, position;
    Settings s;
  } cases[] = {
      {"defaults", Constant(29, 21, Px(0.5f, 0.5f, 1, 1)), bumps, {100, 1, 1, 0, 1}},
      {"turning normals", Turning(29, 21), bumps, {6, 1, 1, 0, 1}},
      {"settings", Turning(29, 21), bumps, {9.5, 1.7, 0.37, -0.15, 1}},
      {"quality 2", Turning(29, 21), bumps, {7, 1, 1, 0.05, 2}},
      {"quality 3", Turning(29, 21), bumps, {12, 0.6, 2.5, 0, 3}},
      {"odd depths", Turning(29, 21), odd, {5, 1, 1, -0.3, 2}},
      {"a smaller position pass", Turning(29, 21), Bumps(17, 9), {8, 1, 1, 0, 1}},
      {"negative radius", Turning(29, 21), bumps, {-10, 1, 1, 0, 1}},
      // Pixel (10, 130) draws r1 = 16384 first (row 130 seeded with fmix32(130)): its jitter is
      // (1, 0) up to rounding, so direction (0, 1) reflects to itself and its sample points lie
      // rad / 4 and 3 rad / 4 rows below it. At depth 3 the radius 12 - 2^-40 gives a rad of
      // 4 once rounded to float: rows 131 and 133, not 130 and 132.
      {"a radius rounded up to a whole pixel", Turning(16, 140), edge, {12 - 0x1p-40, 1, 1, -1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageRef expected = Reference(*c.normals, *c.position, c.s);
    for (int threads : {1, 0}) {
      const ImageRef got = Occlusion(c.normals, c.position, c.s, threads);
      ASSERT_TRUE(got);
      EXPECT_TRUE(SameImage(*got, *expected)) << threads << " threads";
    }
  }
}

TEST(SSAOTest, EveryTermIsProportionalToTheIntensity) {
  ImageRef normals = Constant(20, 16, Px(0.5f, 0.5f, 1, 1)), position = Bumps(20, 16);
  Settings one, two, minus;
  two.intensity = 2;
  minus.intensity = -1;
  ImageRef a = Occlusion(normals, position, one), b = Occlusion(normals, position, two),
           c = Occlusion(normals, position, minus);
  int occluded = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) {
      const float v = GreyAt(*a, x, y);
      ASSERT_EQ(GreyAt(*b, x, y), 2 * v) << x << "," << y;
      ASSERT_EQ(GreyAt(*c, x, y), -v) << x << "," << y;
      occluded += v > 0;
    }
  EXPECT_GT(occluded, 20 * 16 / 4);  // the scene is not trivially unoccluded
}

TEST(SSAOTest, ANaNPositionMakesOnlyThePixelsThatSampleItNaN) {
  ImageRef normals = Constant(32, 24, Px(0.5f, 0.5f, 1, 1));
  ImageRef clean = Occlusion(normals, Bumps(32, 24), Settings{});
  ImageRef position = Bumps(32, 24);
  position->Pixel(20, 10).G = kNaN;
  ImageRef out = Occlusion(normals, position, Settings{});
  int nan = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      const float v = GreyAt(*out, x, y);
      if (std::isnan(v)) {
        ++nan;
      } else {
        ASSERT_EQ(v, GreyAt(*clean, x, y)) << x << "," << y;
      }
    }
  EXPECT_TRUE(std::isnan(GreyAt(*out, 20, 10)));  // the pixel itself
  EXPECT_GT(nan, 1);                              // and neighbours that reach it
  EXPECT_LT(nan, 32 * 24 / 4);                    // but not the pixels far from it
}

TEST(SSAOTest, HigherQualitySpreadsMoreDirectionsAndStaysFinite) {
  ImageRef normals = Constant(30, 20, Px(0.5f, 0.5f, 1, 1)), position = Bumps(30, 20);
  ImageRef q1 = Occlusion(normals, position, Settings{});
  for (double quality : {2.0, 16.0}) {
    SCOPED_TRACE(quality);
    Settings s;
    s.quality = quality;
    ImageRef q = Occlusion(normals, position, s);
    ASSERT_TRUE(q);
    int differ = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const float v = GreyAt(*q, x, y);
        ASSERT_TRUE(std::isfinite(v)) << x << "," << y;
        differ += v != GreyAt(*q1, x, y);
      }
    EXPECT_GT(differ, 30 * 20 / 2);
  }
}

TEST(SSAOTest, APixelAtDepthZeroIsStillWritten) {
  // An infinite radius sends every sample to the corner pixel through the duplicate edge.
  ImageRef position = Bumps(8, 6);
  position->Pixel(3, 2).B = 0;
  ImageRef out = Occlusion(Constant(8, 6, Px(0.5f, 0.5f, 1, 1)), position, Settings{});
  ASSERT_TRUE(out);
  // Every sample reads pixel (0, 0) at (0, 0, 2.5), in front of (0.3, 0.2, 0).
  const double len = std::hypot(0.3, 0.2, 2.5);
  EXPECT_NEAR(GreyAt(*out, 3, 2), 2.5 / len / (len + 1), 1e-6);
}

}  // namespace
