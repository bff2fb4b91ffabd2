/*
 * Checks the depth-of-field calculator at two levels: ComputeDofFigures called directly, and the
 * FoCalc tool built by MakeTool, given settings and run. The direct tests compare exact doubles
 * and probe divisions by zero, while the tool tests compare the shown figures within a small
 * tolerance. The focal length goes in as millimetres, the aperture as inches and the focus as
 * metres, and the limits come out in metres. An image plays no part in the figures: the tool shows
 * them with or without one and passes its pixels on unchanged.
 */
#include "tools/depth/focalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fixtures.h"
#include "tests/tools/depth/depth_fixtures.h"

namespace {

using kestrin::ComputeDofFigures;
using kestrin::DofFigures;
using kestrin::front::Shape;
using kestrin::test::MakeTool;
using kestrin::test::ShownValue;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FoCalcTest, DeclaresItsPageInOrder) {
  using namespace kestrin::test::attr;
  // The Def values of the read-only figures are what the page declares, not results: HyperFocal is
  // declared with 53.26039, while a run at the default inputs shows 43.043089. Keep the two sets
  // apart when a default or a formula changes.
  kestrin::test::ExpectDeclares(
      "FoCalc",
      {
          {"ICI", "Input Cam And Scene Info", Shape::Label, {kLabel, External(0), kPassive}},
          {"FocalLength",
           "Focal Length (mm)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(50.0)}},
          {"PlaneOfFocus",
           "Plane Of Focus (m)",
           Shape::Slider,
           {kNumber, kSlider, Def(9.107735), Min(0.0)}},
          {"ApertureWidth",
           "Aperture Width (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.98)}},
          {"ApertureHeight",
           "Aperture Height (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.735)}},
          {"Fstop", "Fstop", Shape::Slider, {kNumber, kSlider, Min(0.0), Def(2.8)}},
          {"CDO", "Calculated DoF Output", Shape::Label, {kLabel, External(0), kPassive}},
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

// The figures as the tool shows them, one camera per row.
TEST(FoCalcTest, ShowsTheFiguresOfACamera) {
  // The aperture stays at its defaults, so the rows share one frame aspect, 0.98 / 0.735, and one
  // circle of confusion. In millimetres the first row works out as H = 50 x 50 / (2.8 x
  // 0.0207433), about 43043, and k = 9107.735 - 50 = 9057.735. The limits are then H s / (H + k) =
  // 7524 and H s / (H - k) = 11535.
  struct Case {
    double f, s, N;
    double hyperFocal, nearLimit, farLimit, total;
  } cases[] = {
      {50, 9.107735, 2.8, 43.043089, 7.524354, 11.535117, 4.010763},  // every input at its default
      {50, 100, 2.8, 43.043089, 30.101517, 0, 0},  // focused beyond the hyperfocal distance
      {35, 3, 5.6, 10.545557, 2.341626, 4.173397, 1.831771},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    auto tool = MakeTool("FoCalc");
    tool->SetNumber("FocalLength", c.f);
    tool->SetNumber("PlaneOfFocus", c.s);
    tool->SetNumber("Fstop", c.N);
    const auto result = tool->Run();
    EXPECT_FALSE(result.output);  // no image on "Input": figures only
    ASSERT_EQ(result.shown.size(), 6u);
    EXPECT_NEAR(ShownValue(result, "FrameAspect"), 1.3333333, 1e-7);
    EXPECT_NEAR(ShownValue(result, "CoC"), 0.0207433, 1e-7);
    EXPECT_NEAR(ShownValue(result, "HyperFocal"), c.hyperFocal, 1e-6);
    EXPECT_NEAR(ShownValue(result, "DoFN"), c.nearLimit, 1e-6);
    EXPECT_NEAR(ShownValue(result, "DoFF"), c.farLimit, 1e-6);
    EXPECT_NEAR(ShownValue(result, "DoFT"), c.total, 1e-6);
  }
}

// The figures to the bit, evaluated step by step in double apart from the code
// (tests/tools/golden_values.py): a reordered or folded expression changes the last bits.
TEST(FoCalcTest, FiguresArePinnedToTheBit) {
  // The initialiser of d is positional: frame aspect, circle of confusion, hyperfocal distance,
  // near, far, total, then the flag. If the members of DofFigures move, these rows have to move
  // with them. Hexadecimal literals state each double exactly.
  struct Case {
    double f, s, w, h, N;
    DofFigures d;
  } cases[] = {
      {50,
       9.107735,
       0.98,
       0.735,
       2.8,
       {0x1.5555555555555p+0, 0x1.53dbd891b557ep-6, 0x1.58583f0be68acp+5, 0x1.e18f0475d3acfp+2,
        0x1.711fae8548ae1p+3, 0x1.00b05894bdaf3p+2, false}},
      {35,
       3,
       0.98,
       0.735,
       5.6,
       {0x1.5555555555555p+0, 0x1.53dbd891b557ep-6, 0x1.5175338ba99c8p+3, 0x1.2bba662da1bc8p+1,
        0x1.0b18ee48d4225p+2, 0x1.d4eeecc80d104p+0, false}},
      {46,
       2.5,
       1.281,
       0.974,
       2,
       {0x1.50b09fcd8933p+0, 0x1.be759292245fcp-6, 0x1.369bda1c62844p+5, 0x1.2cfa0eea4cc16p+1,
        0x1.559715b7770abp+1, 0x1.44e83669524a8p-2, false}},
      {50,
       100,
       0.98,
       0.735,
       2.8,
       {0x1.5555555555555p+0, 0x1.53dbd891b557ep-6, 0x1.58583f0be68acp+5, 0x1.e19fd04b7f364p+4, 0,
        0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "f " << c.f << " s " << c.s);
    const DofFigures d = ComputeDofFigures(c.f, c.s, c.w, c.h, c.N);
    EXPECT_EQ(d.FrameAspect, c.d.FrameAspect);
    EXPECT_EQ(d.CoC, c.d.CoC);
    EXPECT_EQ(d.HyperFocal, c.d.HyperFocal);
    EXPECT_EQ(d.DoFN, c.d.DoFN);
    EXPECT_EQ(d.DoFF, c.d.DoFF);
    EXPECT_EQ(d.DoFT, c.d.DoFT);
    EXPECT_EQ(d.FarInfinite, c.d.FarInfinite);
  }
}

TEST(FoCalcTest, OnlyANegativeFarValueMeansAnInfiniteFarLimit) {
  // A focus distance for which H - k is exactly 0: the far values divide by zero.
  const DofFigures base = ComputeDofFigures(50, 1, 0.98, 0.735, 2.8);
  const double H = base.HyperFocal * 1000;
  // Solving k = s x 1000 - 50 = H for s gives the start, but the division and the multiplication
  // back can round. The loop therefore moves s one double at a time towards an exact hit, and the
  // cap of 64 steps ends it if neighbouring values straddle H.
  double s = (H + 50) / 1000;
  for (int step = 0; step < 64 && s * 1000 - 50 != H; ++step)
    s = std::nextafter(s, s * 1000 - 50 < H ? kInf : 0.0);
  // Without an exact hit H - k would be tiny but not zero, and the checks below would see an
  // ordinary finite or negative far value.
  ASSERT_EQ(s * 1000 - 50, H);
  const DofFigures atH = ComputeDofFigures(50, s, 0.98, 0.735, 2.8);
  EXPECT_EQ(atH.DoFF, kInf);
  EXPECT_EQ(atH.DoFT, kInf);
  EXPECT_FALSE(atH.FarInfinite);

  // Here k = 99950 exceeds H, about 43043, so H - k is negative: far and total become 0 and the
  // flag is set.
  const DofFigures beyond = ComputeDofFigures(50, 100, 0.98, 0.735, 2.8);
  EXPECT_TRUE(beyond.FarInfinite);
  EXPECT_EQ(beyond.DoFF, 0.0);
  EXPECT_EQ(beyond.DoFT, 0.0);
  EXPECT_FALSE(base.FarInfinite);

  // Zero camera values are computed on: a zero f-number gives an infinite hyperfocal distance
  // and NaN limits (never set to 0), a zero focal length zero limits.
  const DofFigures noStop = ComputeDofFigures(50, 9, 0.98, 0.735, 0);
  EXPECT_EQ(noStop.HyperFocal, kInf);
  EXPECT_TRUE(std::isnan(noStop.DoFN) && std::isnan(noStop.DoFF) && std::isnan(noStop.DoFT));
  EXPECT_FALSE(noStop.FarInfinite);
  const DofFigures noLens = ComputeDofFigures(0, 9, 0.98, 0.735, 2.8);
  EXPECT_EQ(noLens.HyperFocal, 0.0);
  EXPECT_EQ(noLens.DoFN, 0.0);
  EXPECT_EQ(noLens.DoFF, 0.0);
  // A far value of exactly 0 (here -0: 0 over a negative H - k) is not negative: it stays as
  // computed, with its sign, and is no infinite far limit.
  EXPECT_FALSE(noLens.FarInfinite);
  // -0.0 == 0.0 holds, so the equality check above cannot see the sign. The total is -0 - 0, which
  // is -0 again.
  EXPECT_TRUE(std::signbit(noLens.DoFF));
  EXPECT_TRUE(std::signbit(noLens.DoFT));
}

TEST(FoCalcTest, PassesItsImageOnBitForBit) {
  auto tool = MakeTool("FoCalc");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // These are values that clamping or arithmetic would change: NaN in column 2, minus infinity in
  // row 1, 1e30 elsewhere in green, and a negative zero that turns into +0 once 0 is added.
  auto in = kestrin::test::MakeImage(5, 3, [nan](int x, int y) {
    return kestrin::test::Px(x == 2 ? nan : -1.5f * x, y == 1 ? -INFINITY : 1e30f, -0.0f, 0.25f);
  });
  tool->SetImage("Input", in);
  const auto result = tool->Run();
  ASSERT_TRUE(result.output);
  EXPECT_NE(result.output.get(), in.get());
  EXPECT_TRUE(kestrin::test::SameImage(*result.output, *in));
  EXPECT_NEAR(ShownValue(result, "DoFN"), 7.524354, 1e-6);
}

}  // namespace
