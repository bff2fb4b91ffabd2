#include "tools/relight/ssao.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "tests/tools/relight/relight_fixtures.h"

namespace {

using kestrin::OcclusionSettings;
using kestrin::OcclusionTerm;
using kestrin::Vec2;
using kestrin::Vec3f;
using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::test::Constant;
using kestrin::test::GreyAt;
using kestrin::test::MakeImage;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SameImage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SSAOTest, DeclaresItsInputTable) {
  kestrin::test::ExpectDeclares("SSAO", {{"SSAO", "Screen Space Ambient Occlusion", Shape::Label},
                                         {"SampleRad", "Sample Radius", Shape::Slider, 100.0},
                                         {"Intensity", "Intensity", Shape::Slider, 1.0},
                                         {"Scale", "Scale", Shape::Slider, 1.0},
                                         {"Bias", "Bias", Shape::Slider, 0.0},
                                         {"Quality", "Quality", Shape::Slider, 1.0},
                                         {"Normals", "Normals", Shape::ImageInput, 0, 1, true},
                                         {"Position", "Position", Shape::ImageInput, 0, 2, true}});
  auto tool = MakeTool("SSAO");
  const auto& quality = tool->Inputs()[5];
  EXPECT_TRUE(quality.integer);
  EXPECT_EQ(quality.min, 1.0);
  EXPECT_EQ(quality.max, 16.0);
  EXPECT_EQ(kestrin::test::TagsOf(*tool, 5),
            (std::vector<Tag>{LINKID_DataType, INPID_InputControl, INP_Integer, INP_MaxAllowed,
                              INP_MinAllowed, INP_Default}));
}

TEST(SSAOTest, JitterIsAUnitVectorNearTheDiagonalOrZero) {
  // The middle draw gives (0, 0), kept as it is.
  const Vec2 zero = kestrin::JitterVector(16384, 16384);
  EXPECT_EQ(zero.x, 0.0);
  EXPECT_EQ(zero.y, 0.0);
  // r1 gives y, r2 gives x; the extremes lie at -0.1 and just under 0.1 before normalising.
  const Vec2 j = kestrin::JitterVector(0, 32767);
  EXPECT_GT(j.x, 0.0);
  EXPECT_LT(j.y, 0.0);
  EXPECT_NEAR(j.x, -j.y, 1e-4);
  for (auto [r1, r2] : {std::pair{0, 0}, {32767, 1}, {123, 20000}, {16384, 16385}}) {
    SCOPED_TRACE(testing::Message() << r1 << "," << r2);
    const Vec2 v = kestrin::JitterVector(r1, r2);
    EXPECT_NEAR(std::hypot(v.x, v.y), 1.0, 1e-6);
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
  host::srand(host::fmix32(static_cast<uint32_t>(y)));
  int r1 = 0, r2 = 0;
  for (int i = 0; i <= x; ++i) r1 = host::rand(), r2 = host::rand();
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

TEST(SSAOTest, RendersAreReproducibleAndIndependentOfTheThreadCount) {
  ImageRef normals = Constant(40, 30, Px(0.5f, 0.5f, 1, 1)), position = Bumps(40, 30);
  for (double quality : {1.0, 2.0}) {
    SCOPED_TRACE(quality);
    Settings s;
    s.quality = quality;
    ImageRef one = Occlusion(normals, position, s, 1);
    ImageRef all = Occlusion(normals, position, s);
    ImageRef again = Occlusion(normals, position, s);
    ASSERT_TRUE(one && all && again);
    EXPECT_TRUE(SameImage(*one, *all));
    EXPECT_TRUE(SameImage(*all, *again));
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
