/*
 * Checks the remapping of depth into distance outside the depth of field: 0 between the near and
 * far limits, and past them the distance to the limit that was crossed. Camera turns a focus
 * distance into a ZRemap through ComputeDofFigures, RemapDepth applies it to a pixel, and the
 * ZRemapper tool does both from its settings. A table and pinned floats fix the arithmetic, after
 * which RemapDepth serves as the reference for the tool's walk over an image. The remaining tests
 * cover the shown figures and a change of scene units.
 */
#include "tools/depth/zremapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "tests/support/fixtures.h"
#include "tests/tools/depth/depth_fixtures.h"

namespace {

using kestrin::ComputeDofFigures;
using kestrin::RemapDepth;
using kestrin::ZRemap;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::ShownValue;

constexpr double kFocus = 9.107735;

// The lens, aperture and f-number repeat the page's defaults and the scene scale is 1, so the
// result matches a tool on which only PlaneOfFocus was set. The walk test relies on this: a
// default changed in the tool has to change here too.
ZRemap Camera(double planeOfFocus) {
  const auto d = ComputeDofFigures(50, planeOfFocus, 0.98, 0.735, 2.8);
  return ZRemap{1.0, planeOfFocus, d.DoFN, d.DoFF, d.FarInfinite};
}

TEST(ZRemapperTest, DeclaresItsPageInOrder) {
  using namespace kestrin::test::attr;
  // SceneScale and PlaneOfFocus declare no minimum, unlike the lens and aperture sliders, and the
  // tests below give both of them negative values.
  kestrin::test::ExpectDeclares(
      "ZRemapper",
      {
          {"ICI", "Input Cam And Scene Info", Shape::Label, {kLabel, External(0), kPassive}},
          {"SceneScale", "Scene Scale", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
          {"FocalLength",
           "Focal Length (mm)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(50.0)}},
          {"PlaneOfFocus",
           "Plane Of Focus (m)",
           Shape::ColourChannel,
           {kNumber, kColour, Def(9.107735), Group(1), Channel(0)}},
          {"ApertureWidth",
           "Aperture Width (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.98)}},
          {"ApertureHeight",
           "Aperture Height (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.735)}},
          {"Fstop", "Fstop", Shape::Slider, {kNumber, kSlider, Min(0.0), Def(2.8)}},
          {"CDO",
           "Calculated DoF Output (not multiplied by scene scale)",
           Shape::Label,
           {kLabel, External(0), kPassive}},
          {"FrameAspect",
           "Frame Aspect",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(1.0), kReadOnly, kPassive}},
          {"CoC",
           "Circle of confusion (mm)",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(1.0), kReadOnly, kPassive}},
          {"HyperFocal",
           "HyperFocal (m)",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(53.26039), kReadOnly, kPassive}},
          {"DOFInfo",
           "If DofFar and DofTotal are infinite number output is 0.0",
           Shape::Label,
           {kLabel, External(0), kPassive}},
          {"DoFN",
           "DoF Near (m)",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(7.783956), kReadOnly, kPassive}},
          {"DoFF",
           "DoF Far (m)",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(10.97404), kReadOnly, kPassive}},
          {"DoFT",
           "DoF Total (m)",
           Shape::DisplayOnly,
           {kNumber, kSlider, Def(3.19008), kReadOnly, kPassive}},
          {"Input", "Input", Shape::ImageInput, {kImage, Link(1)}},
      });
}

TEST(ZRemapperTest, RemapsByHowFarRedLiesOutsideTheDepthOfField) {
  const ZRemap focused = Camera(kFocus);
  // Rounded to float, the far limit may land on either side of the double, so the limit itself is
  // moved to the float. Red then equals it exactly, and the green of 30 shows which case was
  // taken: 0 for inside, about 18.46 if the limit counted as behind.
  ZRemap atFar = focused;  // a far limit a float pixel can hold exactly
  atFar.farLimit = static_cast<float>(focused.farLimit);
  // At 100 m the far limit is stored as 0 with farInfinite set, so red 200 has to give 0 and not
  // 200 - 0. Only the near limit still counts: 30.101517 - 20 = 10.101517.
  const ZRemap beyond = Camera(100);
  // Red picks the case and each channel is then computed within it: with red 20 behind the far
  // limit of 11.535117, green 30 gives 18.464883 and blue 12 gives 0.464883.
  struct Case {
    const char* what;
    FltPixel in;
    const ZRemap& m;
    float r, g, b;
  } cases[] = {
      {"inside", Px(10, 10, 10, 1), focused, 0, 0, 0},
      {"behind", Px(20, 20, 20, 1), focused, 8.464883f, 8.464883f, 8.464883f},
      {"in front", Px(5, 5, 5, 1), focused, 2.524354f, 2.524354f, 2.524354f},
      {"at the camera", Px(0, 0, 0, 1), focused, 7.524354f, 7.524354f, 7.524354f},
      {"-20 like 20", Px(-20, -20, -20, 1), focused, 8.464883f, 8.464883f, 8.464883f},
      {"at the plane of focus", Px(kFocus, kFocus, kFocus, 1), focused, 0, 0, 0},
      {"at the far limit", Px(atFar.farLimit, 30, 1, 1), atFar, 0, 0, 0},
      {"beyond the hyperfocal distance, behind", Px(200, 200, 200, 1), beyond, 0, 0, 0},
      {"beyond the hyperfocal distance, in front", Px(20, 20, 20, 1), beyond, 10.101517f,
       10.101517f, 10.101517f},
      {"only red decides", Px(10, 50, -40, 1), focused, 0, 0, 0},
      {"each channel from its own value", Px(20, 30, 12, 1), focused, 8.464883f, 18.464883f,
       0.464883f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FltPixel out = RemapDepth(c.in, c.m);
    EXPECT_NEAR(out.R, c.r, 2e-6);
    EXPECT_NEAR(out.G, c.g, 2e-6);
    EXPECT_NEAR(out.B, c.b, 2e-6);
    EXPECT_EQ(out.A, c.in.A);
  }
  // A NaN depth takes the front case and stays NaN; alpha is never touched.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FltPixel out = RemapDepth(Px(nan, 5, 5, -3), focused);
  EXPECT_TRUE(std::isnan(out.R));
  EXPECT_NEAR(out.G, 2.524354f, 2e-6);
  EXPECT_EQ(out.A, -3.0f);
}

// One grey depth pixel through the tool, expected values evaluated step by step in double
// apart from the code (tests/tools/golden_values.py). The first two lie a few float steps
// past the far and before the near limit, where the two-step forms round differently from
// |c / S| - far and near - |c / S|.
TEST(ZRemapperTest, RemappedDepthsArePinnedToTheBit) {
  // In the fourth row the depth is |-37.5 / -3| = 12.5 and the focus |-27.3 / -3| = 9.1, whose far
  // limit is about 11.5227, leaving 0.9773. In the fifth, 5.5 / 0.1 = 55 lies 43.465 behind the
  // usual far limit of 11.535.
  struct Case {
    float depth;
    double sceneScale, planeOfFocus;
    float expected;
  } cases[] = {
      {0x1.6bcf2p+3f, 1, 9.004, 0x1.fa7b2ep-21f},
      {0x1.dce7cp+2f, 1, 9.0013, 0x1.5a36acp-21f},
      {20, 1, kFocus, 0x1.0ee052p+3f},
      {-37.5f, -3, -27.3, 0x1.f460e2p-1f},  // magnitudes after the divisions
      {5.5f, 0.1, 0.9107735, 0x1.5bb814p+5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " S " << c.sceneScale);
    auto tool = MakeTool("ZRemapper");
    tool->SetNumber("SceneScale", c.sceneScale);
    tool->SetNumber("PlaneOfFocus", c.planeOfFocus);
    tool->SetImage("Input", kestrin::test::Constant(1, 1, Px(c.depth, c.depth, c.depth, 0.5f)));
    const auto out = tool->Run().output;
    ASSERT_TRUE(out);
    EXPECT_TRUE(
        kestrin::test::SamePixel(out->Pixel(0, 0), Px(c.expected, c.expected, c.expected, 0.5f)));
  }
}

// The tool's walk against RemapDepth pixel by pixel, on depths on every side of the limits
// (signed zeros, infinities and NaN among them), each channel its own, with alpha's bits kept;
// at a focus near and one beyond the hyperfocal distance, where the far limit is infinite.
TEST(ZRemapperTest, TheWalkGivesRemapDepthsBitsForEveryPixel) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The values straddle both limits of the nearer focus: 7.4 and 7.6 around 7.524, 11.4 and 11.6
  // around 11.535. Red follows x and green follows y, so the image holds every pairing of the two.
  const float depths[] = {0.0f, -0.0f, 1.0f, 7.4f, 7.6f,  kFocus, 9.2f,  11.4f, 11.6f,
                          1e6f, inf,   -inf, nan,  -5.0f, -12.0f, 60.0f, 3e38f};
  const int n = static_cast<int>(std::size(depths));
  // A quiet NaN with further mantissa bits set: an alpha replaced by a default NaN instead of
  // copied would lose them. memcpy moves the bits without breaking the aliasing rules.
  uint32_t payload = 0x7FC01234u;
  float alphaNan;
  std::memcpy(&alphaNan, &payload, sizeof alphaNan);
  auto in = kestrin::test::MakeImage(n, n, [&](int x, int y) {
    return Px(depths[x], depths[y], depths[(x + y) % n], (x + y) % 3 ? 0.5f : alphaNan);
  });
  for (const double focus : {kFocus, 80.0}) {
    const ZRemap m = Camera(focus);
    auto tool = MakeTool("ZRemapper");
    tool->SetNumber("PlaneOfFocus", focus);
    tool->SetImage("Input", in);
    const auto out = tool->Run().output;
    ASSERT_TRUE(out);
    int differ = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        differ += !kestrin::test::SamePixel(out->Pixel(x, y), RemapDepth(in->Pixel(x, y), m));
    EXPECT_EQ(differ, 0) << "focus " << focus << (m.farInfinite ? ", far limit infinite" : "");
  }
  // Guards the second pass: 80 m has to lie beyond the hyperfocal distance of about 43 m, or the
  // loop would not meet an infinite far limit.
  EXPECT_TRUE(Camera(80.0).farInfinite);
}

TEST(ZRemapperTest, ShowsTheFiguresOfTheFocusInMetres) {
  auto tool = MakeTool("ZRemapper");
  auto result = tool->Run();
  EXPECT_FALSE(result.output);
  EXPECT_NEAR(ShownValue(result, "DoFN"), 7.524354, 1e-6);
  EXPECT_NEAR(ShownValue(result, "DoFF"), 11.535117, 1e-6);

  // A negative plane of focus gives the figures of its magnitude.
  tool->SetNumber("PlaneOfFocus", -kFocus);
  EXPECT_EQ(tool->Run().shown, result.shown);

  // Scene units of 10 per metre: the same figures, in metres.
  tool->SetNumber("PlaneOfFocus", 10 * kFocus);
  // The focus is given in scene units and divided by the scale: 91.07735 / 10 is 9.107735 again,
  // up to rounding, hence a tolerance here and exact equality for the sign change above.
  tool->SetNumber("SceneScale", 10);
  const auto scaled = tool->Run();
  for (size_t i = 0; i < result.shown.size(); ++i)
    EXPECT_NEAR(scaled.shown[i].second, result.shown[i].second, 1e-9) << result.shown[i].first;
}

TEST(ZRemapperTest, ScalingTheSceneGivesTheSameOutput) {
  // In row 0, z runs 1.5, 5, 8.5, 12, 15.5, 19, so red falls before the near limit of 7.524,
  // between the limits, and behind the far limit of 11.535.
  auto depths = kestrin::test::MakeImage(6, 2, [](int x, int y) {
    const float z = 1.5f + 3.5f * x + 0.25f * y;
    return Px(z, z + 1, z - 1, 0.1f * x);
  });
  auto scaledDepths = kestrin::test::MakeImage(6, 2, [&](int x, int y) {
    const FltPixel p = depths->Pixel(x, y);
    return Px(10 * p.R, 10 * p.G, 10 * p.B, p.A);
  });
  auto tool = MakeTool("ZRemapper");
  tool->SetImage("Input", depths);
  const auto plain = tool->Run();
  ASSERT_TRUE(plain.output);
  for (int x = 0; x < 6; ++x)
    EXPECT_TRUE(kestrin::test::SamePixel(plain.output->Pixel(x, 1),
                                         RemapDepth(depths->Pixel(x, 1), Camera(kFocus))));
  tool->SetImage("Input", scaledDepths);
  tool->SetNumber("SceneScale", 10);
  tool->SetNumber("PlaneOfFocus", 10 * kFocus);
  const auto scaled = tool->Run();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) {
      // The output is in metres whatever the scale, so the two images are compared without
      // dividing by 10. Alpha is no depth and has to match exactly.
      const FltPixel a = plain.output->Pixel(x, y), b = scaled.output->Pixel(x, y);
      EXPECT_NEAR(a.R, b.R, 1e-5);
      EXPECT_NEAR(a.G, b.G, 1e-5);
      EXPECT_NEAR(a.B, b.B, 1e-5);
      EXPECT_EQ(a.A, b.A);
    }
}

}  // namespace
