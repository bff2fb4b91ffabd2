/*
 * Tests the SimpleSpotlight tool and the float helpers beneath it. A pixel's value is the cosine
 * between its direction to the light and the axis from target to light, cut off at 0, raised to
 * the cone size k and multiplied by the intensity; a connected normal pass multiplies in its own
 * facing against the axis. The Spotlight helper runs the whole tool on small constant or generated
 * passes, while MakeSpot, SpotValue, Normalised and Dot are also called directly to fix where
 * rounding to float happens.
 */
#include "tools/relight/simple_spotlight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/tools/relight/relight_fixtures.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::AllZero;
using kestrin::test::Constant;
using kestrin::test::GreyAt;
using kestrin::test::MakeTool;
using kestrin::test::Px;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SimpleSpotlightTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "SimpleSpotlight",
      {
          {"Spot Relight",
           "Simple Spotlight (Relighter)",
           Shape::Label,
           {kLabel, External(0), kPassive}},
          {"Red",
           "Red",
           Shape::ColourChannel,
           {kNumber, Caption("Light Position"), kColour, Group(2), Channel(0), Def(0.0)}},
          {"Green",
           "Green",
           Shape::ColourChannel,
           {kNumber, kColour, Group(2), Channel(1), Def(0.0)}},
          {"Blue",
           "Blue",
           Shape::ColourChannel,
           {kNumber, kColour, Group(2), Channel(2), Def(0.0)}},
          {"Red2",
           "Red2",
           Shape::ColourChannel,
           {kNumber, Caption("Light Target"), kColour, Group(3), Channel(0), Def(0.0)}},
          {"Green2",
           "Green2",
           Shape::ColourChannel,
           {kNumber, kColour, Group(3), Channel(1), Def(0.0)}},
          {"Blue2",
           "Blue2",
           Shape::ColourChannel,
           {kNumber, kColour, Group(3), Channel(2), Def(0.0)}},
          {"LightConeSize",
           "Light Cone Size",
           Shape::Slider,
           {kNumber, kSlider, kInteger, Min(1.0), Scale(100.0), Def(8.0)}},
          {"LightIntensity", "Light Intensity", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
          {"Position", "Position", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"Normals", "Normals", Shape::ImageInput, {kImage, Link(2), Required(0)}},
      });
}

struct Settings {
  double light[3] = {0, 0, 1};
  double target[3] = {0, 0, 0};
  double k = 8, I = 1;
};

// Normals may be an empty reference; the input then stays unconnected and the result is the cone
// alone.
ImageRef Spotlight(const ImageRef& position, const ImageRef& normals, const Settings& s) {
  auto tool = MakeTool("SimpleSpotlight");
  const char* light[] = {"Red", "Green", "Blue"};
  const char* target[] = {"Red2", "Green2", "Blue2"};
  for (int i = 0; i < 3; ++i) {
    tool->SetNumber(light[i], s.light[i]);
    tool->SetNumber(target[i], s.target[i]);
  }
  tool->SetNumber("LightConeSize", s.k);
  tool->SetNumber("LightIntensity", s.I);
  tool->SetImage("Position", position);
  if (normals) tool->SetImage("Normals", normals);
  return tool->Run().output;
}

// Light (0, 0, 1) aimed at the origin unless a case says otherwise; one-pixel passes.
TEST(SimpleSpotlightTest, LightsByTheConeOfTheDirectionTowardsTheLight) {
  const float r = std::sqrt(0.5f);  // cos 45 degrees in float
  struct Case {
    const char* what;
    Settings s;
    FltPixel p;
    float expected;
    float tolerance;  // 0: exact
  };
  // At (1, 0, 0) the direction to the light is (-1, 0, 1) / sqrt 2, so the cosine is about 0.7071
  // and its 8th power 0.0625. Beyond the light the cosine is -1, which the even power 8 would turn
  // into 1, so it must be cut to 0 before the power is taken. At the light the direction has no
  // length and counts as cosine 0. The intensity rows show that the result is not clamped: 2 and
  // -1 come through.
  const Case cases[] = {
      {"on the axis", {}, Px(0, 0, 0, 1), 1, 0},
      {"45 degrees off, k 8", {}, Px(1, 0, 0, 1), 0.0625f, 1e-6f},
      {"45 degrees off, k 1", {{0, 0, 1}, {0, 0, 0}, 1, 1}, Px(1, 0, 0, 1), r, 1e-6f},
      {"beyond the light", {}, Px(0, 0, 2, 1), 0, 0},
      {"at the light", {}, Px(0, 0, 1, 1), 0, 0},
      {"intensity 2", {{0, 0, 1}, {0, 0, 0}, 8, 2}, Px(0, 0, 0, 1), 2, 0},
      {"negative intensity", {{0, 0, 1}, {0, 0, 0}, 8, -1}, Px(0, 0, 0, 1), -1, 0},
      {"alpha is not used", {}, Px(0, 0, 0, 0), 1, 0},
      {"the axis runs from the target to the light",
       {{3, 0, 0}, {5, 0, 0}, 8, 1},
       Px(0, 0, 0, 1),
       0,
       0},
      {"a target off the origin", {{4, 2, 0}, {4, 0, 0}, 8, 1}, Px(4, -5, 0, 1), 1, 0},
      {"defaults: light on the target", {{0, 0, 0}, {0, 0, 0}, 8, 1}, Px(0.3f, 0.2f, -1, 1), 0, 0},
      {"NaN position", {}, Px(kNaN, 0, 0, 1), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageRef out = Spotlight(Constant(1, 1, c.p), {}, c.s);
    ASSERT_TRUE(out);
    const float v = GreyAt(*out, 0, 0);
    // Rows with tolerance 0 must match exactly; only the 45 degree rows, where square roots round,
    // get a margin.
    if (c.tolerance == 0) {
      EXPECT_EQ(v, c.expected);
    } else {
      EXPECT_NEAR(v, c.expected, c.tolerance);
    }
  }
}

// Light (0.1, -1, -9) aimed at (0.3, 4, -4), k 7, I 1.5, expected values evaluated step by step
// in float and double (tests/tools/golden_values.py): the axis is subtracted in double before
// it is rounded, the power and the products are in double.
TEST(SimpleSpotlightTest, SpotAndFacingArePinnedToTheBit) {
  const kestrin::Spot spot = kestrin::MakeSpot(0.1, -1, -9, 0.3, 4, -4, 7, 1.5);
  // Light minus target is (-0.2, -5, -5), of length about 7.074, which gives about (-0.0283,
  // -0.7068, -0.7068).
  EXPECT_EQ(spot.axis.x, -0x1.cf3968p-6f);
  EXPECT_EQ(spot.axis.y, -0x1.69e4d8p-1f);
  EXPECT_EQ(spot.axis.z, -0x1.69e4d8p-1f);
  Settings s;
  s.light[0] = 0.1, s.light[1] = -1, s.light[2] = -9;
  s.target[0] = 0.3, s.target[1] = 4, s.target[2] = -4;
  s.k = 7, s.I = 1.5;
  const ImageRef position = Constant(1, 1, Px(0.1f, 3.2f, -4.6f, 1));
  // The direction to the light is (0, -4.2, -4.4), the cosine about 0.9994, and its 7th power
  // times 1.5 about 1.493.
  EXPECT_EQ(GreyAt(*Spotlight(position, {}, s), 0, 0), 0x1.7e33d4p+0f);
  // The normal has length about 0.866 and faces the axis with about 0.976, which lowers 1.493 to
  // about 1.457.
  EXPECT_EQ(GreyAt(*Spotlight(position, Constant(1, 1, Px(0.1f, -0.7f, -0.5f, 1)), s), 0, 0),
            0x1.75153ap+0f);
  // The product w x t in double, rounded once: with I 1.005 rounding w to float first would
  // round the product up.
  s.I = 1.005;
  EXPECT_EQ(GreyAt(*Spotlight(position, Constant(1, 1, Px(0.1f, -0.7f, -0.5f, 1)), s), 0, 0),
            0x1.f3ee5cp-1f);
}

// The float vector operations: lengths summed x, y, then z, components divided by the length.
TEST(SimpleSpotlightTest, VectorOperationsArePinnedToTheBit) {
  using kestrin::Vec3f;
  // The hexadecimal literals give exact floats, so a different order of summing or a fused
  // multiply-add can fail these checks by a single last bit.
  struct Case {
    Vec3f v, expected;
  } cases[] = {
      {{0x1.35a39ep+0f, -0x1.718fbp-1f, 0x1.342f9cp+1f},
       {0x1.bc0412p-2f, -0x1.08f8b4p-2f, 0x1.b9ee9ep-1f}},
      {{-0x1.286384p+1f, -0x1.7f5986p+0f, 0x1.baa58cp-3f},
       {-0x1.ac9d96p-1f, -0x1.152fa2p-1f, 0x1.400fbep-4f}},
      // Each square rounded before it is added, not fused.
      {{-0x1.aa3182p-2f, 0x1.b773a4p-5f, 0x1.9f8d24p-5f},
       {-0x1.f82138p-1f, 0x1.03e804p-3f, 0x1.eb8aa8p-4f}},
  };
  for (const Case& c : cases) {
    const Vec3f n = kestrin::Normalised(c.v);
    EXPECT_EQ(n.x, c.expected.x);
    EXPECT_EQ(n.y, c.expected.y);
    EXPECT_EQ(n.z, c.expected.z);
  }
  EXPECT_EQ(kestrin::Dot({-0x1.f76d8ep-2f, 0x1.35f4ep+0f, 0x1.381e64p+0f},
                         {0x1.f5d7e8p-1f, 0x1.93f078p-2f, 0x1.2c19acp-2f}),
            0x1.69859p-2f);
  EXPECT_EQ(kestrin::Dot({0x1.9024f8p-1f, -0x1.c45edep-4f, 0x1.dc2aecp-1f},
                         {-0x1.c45edep-4f, 0x1.dc2aecp-1f, 0x1.9024f8p-1f}),
            0x1.135bccp-1f);
}

TEST(SimpleSpotlightTest, DefaultInputsGiveZeroEverywhere) {
  // Only Position is set, so light and target are both (0, 0, 0). The axis then has no length,
  // each cosine is 0, and 0 to the 8th power is 0 whatever the position holds.
  auto tool = MakeTool("SimpleSpotlight");
  tool->SetImage("Position", kestrin::test::Pattern(5, 4));
  ImageRef out = tool->Run().output;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Width(), 5);
  EXPECT_TRUE(AllZero(*out));
}

// The facing of the normal against the axis (0, 0, 1), for the pixels at (0, 0, 0) (1) and
// (1, 0, 0) (0.0625).
TEST(SimpleSpotlightTest, ANormalPassAddsTheFacingAgainstTheAxis) {
  // Column 0 lies on the axis and column 1 at 45 degrees to it, one unit to the side.
  ImageRef position = kestrin::test::MakeImage(2, 1, [](int x, int) { return Px(x, 0, 0, 1); });
  struct Case {
    const char* what;
    FltPixel n;
    float centre, side;  // the side pixel within 1e-6
  };
  // The facing multiplies the cone value: at 60 degrees, 0.5 x 1 and 0.5 x 0.0625 = 0.03125. It is
  // taken against the axis, not the pixel's own direction to the light, which that normal faces
  // away from at the side pixel. Normals are read as signed components, not as 0..1 colours, and
  // their alpha is not used. Without normalising, (0, 0, 2) would double the result, and a zero or
  // NaN normal has to give 0.
  const Case cases[] = {
      {"facing the axis", Px(0, 0, 1, 0), 1, 0.0625f},
      {"normalised first", Px(0, 0, 2, 0), 1, 0.0625f},
      {"across the axis", Px(1, 0, 0, 1), 0, 0},
      {"against the axis", Px(0, 0, -1, 1), 0, 0},
      {"60 degrees", Px(std::sqrt(0.75f), 0, 0.5f, 1), 0.5f, 0.03125f},
      {"zero normal", Px(0, 0, 0, 1), 0, 0},
      {"NaN normal", Px(0, kNaN, 1, 1), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageRef out = Spotlight(position, Constant(2, 1, c.n), Settings{});
    ASSERT_TRUE(out);
    EXPECT_NEAR(GreyAt(*out, 0, 0), c.centre, 1e-6);
    EXPECT_NEAR(GreyAt(*out, 1, 0), c.side, 1e-6);
  }
}

TEST(SimpleSpotlightTest, ANormalPassOfAnotherSizeLeavesTheOutputCleared) {
  ImageRef position = Constant(3, 2, Px(0, 0, 0, 1));  // 1 everywhere without normals
  // One dimension at a time is a pixel too small or too large, so neither a width check nor a
  // height check alone would pass.
  for (auto [w, h] : {std::pair{2, 2}, {4, 2}, {3, 1}, {3, 3}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // This normal faces the axis fully and would keep every pixel at 1, so zeros mean that nothing
    // was written.
    ImageRef out = Spotlight(position, Constant(w, h, Px(0, 0, 1, 1)), Settings{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Width(), 3);
    EXPECT_EQ(out->Height(), 2);
    EXPECT_TRUE(AllZero(*out));
  }
}

// The float steps: the direction, its normalisation and the cosine stay in float, so the value
// at 45 degrees is (the float cosine, widened)^k, not the double (1/sqrt 2)^k.
TEST(SimpleSpotlightTest, SpotValueRaisesTheFloatCosineInDouble) {
  const kestrin::Spot spot = kestrin::MakeSpot(0, 0, 1, 0, 0, 0, 3, 1.5);
  // The light (0, 0, 1) minus the pixel (1, 0, 0), left unnormalised for the helper to divide.
  const kestrin::Vec3f D = kestrin::Normalised({-1.0f, 0.0f, 1.0f});
  // Written out in the order x, y, then z against the axis (0, 0, 1), and kept in float so that
  // the cosine is rounded before it is widened for the power. The result is about 0.3536 x 1.5 =
  // 0.530.
  const float cosine = (D.x * 0.0f + D.y * 0.0f) + D.z * 1.0f;
  EXPECT_EQ(kestrin::SpotValue(Px(1, 0, 0, 1), spot),
            std::pow(static_cast<double>(cosine), 3.0) * 1.5);
}

}  // namespace
