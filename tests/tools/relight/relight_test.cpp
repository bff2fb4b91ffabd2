/*
 * Tests the IntuitiveRelighter tool at two levels. The scalar functions are called directly, with
 * hand-worked or golden values that pin the ramp and its rounding. The Relight helper then builds
 * the tool, sets its inputs by name, runs it and hands back the output image. One of those runs is
 * compared with RelightValue itself, so it shows that the tool applies the function to the right
 * pixels, while the direct tests show that the function is right. Output values are read through
 * GreyAt, which also fails when the four channels differ.
 */
#include "tools/relight/relight.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/tools/relight/relight_fixtures.h"

namespace {

using kestrin::LightValue;
using kestrin::RampFactor;
using kestrin::RelightValue;
using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::host::FuID;
using kestrin::test::AllZero;
using kestrin::test::Constant;
using kestrin::test::GreyAt;
using kestrin::test::MakeTool;
using kestrin::test::Px;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(IntuitiveRelighterTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  // The first string of a row is the name Relight sets the input by ("LightSize", not "Light
  // Size"), so a name changed here has to change there too.
  kestrin::test::ExpectDeclares(
      "IntuitiveRelighter",
      {
          {"Relight", "Intuitive Relighter", Shape::Label, {kLabel, External(0), kPassive}},
          {"Red",
           "Red",
           Shape::ColourChannel,
           {kNumber, Caption("Light Position/Direction"), kColour, Group(2), Channel(0), Def(0.0)}},
          {"Green",
           "Green",
           Shape::ColourChannel,
           {kNumber, kColour, Group(2), Channel(1), Def(0.0)}},
          {"Blue",
           "Blue",
           Shape::ColourChannel,
           {kNumber, kColour, Group(2), Channel(2), Def(0.0)}},
          {"LightIntensity", "Light Intensity", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
          {"LightSize", "Light Size", Shape::Slider, {kNumber, kSlider, Def(0.0)}},
          {"Map Fuction",
           "Map Function",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("Intensity"), Button("Size"), kMultiButtonFlag,
            DefaultButton("Intensity")}},
          {"Map Channel",
           "Multiply By Channel",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("Red"), Button("Green"), Button("Blue"),
            Button("Luminance"), Button("Alpha"), kMultiButtonFlag, DefaultButton("Luminance")}},
          {"NormalsOrPosition",
           "NormalsOrPosition",
           Shape::ImageInput,
           {kImage, Link(1), Required(1)}},
          {"Intensity/Size Map",
           "Intensity/Size Map",
           Shape::ImageInput,
           {kImage, Link(2), Required(0)}},
      });
}

// The ramp between Light Size S and Light Intensity I, for a light at the origin.
TEST(IntuitiveRelighterTest, RelightValueRampsBetweenSizeAndIntensity) {
  // The value is 1 at distance S and 0 at distance I, whichever of the two is larger. It is linear
  // between them and clamped outside, and alpha multiplies the clamped result.
  struct Case {
    const char* what;
    double S, I;
    FltPixel p;
    float expected;
  };
  const Case cases[] = {
      {"defaults, at the light", 0, 1, Px(0, 0, 0, 1), 1},
      {"defaults, half way", 0, 1, Px(0.5f, 0, 0, 1), 0.5f},
      {"defaults, at I", 0, 1, Px(1, 0, 0, 1), 0},
      {"defaults, beyond I", 0, 1, Px(2, 0, 0, 1), 0},
      {"defaults, alpha scales", 0, 1, Px(0, 0, 0, 0.25f), 0.25f},
      {"defaults, distance in 3-D", 0, 1, Px(0, 0.3f, 0.4f, 1), 0x1p-1f},
      {"S > I, inside I", 2, 0, Px(0.5f, 0, 0, 1), 0.25f},
      {"S > I, beyond S", 2, 0, Px(3, 0, 0, 1), 1},
      {"S = I, inside", 1, 1, Px(0.5f, 0, 0, 1), 0},
      {"S = I, exactly at the distance (0 x inf)", 1, 1, Px(1, 0, 0, 1), 0},
      {"S = I, beyond", 1, 1, Px(1.5f, 0, 0, 0.75f), 0.75f},
      {"NaN colour", 0, 1, Px(kNaN, 0, 0, 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RelightValue(c.p, LightValue{}, c.I, RampFactor(c.S, c.I)), c.expected);
  }
  // Golden rows (tests/tools/golden_values.py), light (0.3, -0.2, 0.45), S 0.2, I 1.7: the
  // squared distance stays in double.
  const LightValue h{0.3, -0.2, 0.45};
  EXPECT_EQ(RelightValue(Px(-0x1.ddb898p-2f, 0x1.b3b152p-1f, -0x1.3433b4p-4f, 1), h, 1.7,
                         RampFactor(0.2, 1.7)),
            0x1.95b88cp-3f);
  // Here the squared distance is 0.36 + 0.09 + 0.5625 = 1.0125, so d is about 1.0062, the ramp
  // (1.0062 - 1.7) / -1.5 is about 0.4625, and alpha 0.6 brings it to about 0.2775.
  EXPECT_EQ(RelightValue(Px(0.9f, 0.1f, -0.3f, 0.6f), h, 1.7, RampFactor(0.2, 1.7)), 0x1.1c2bp-2f);
  // With S 1 and I 0 the result is the distance itself; here ((dr dr + dg dg) + db db) puts it
  // exactly on a float midpoint, which rounds to the even float below.
  EXPECT_EQ(
      RelightValue(Px(0, 0, 0, 1), LightValue{0.4, 0.3, 0x1.3fbe7eabe284ep-1}, 0, RampFactor(1, 0)),
      0x1.9999a4p-1f);
  // The distance is to the light value, not to the origin.
  EXPECT_EQ(RelightValue(Px(1, 2, 3, 1), LightValue{1, 2, 3}, 1, RampFactor(0, 1)), 1.0f);
}

struct Settings {
  LightValue light;
  // The same values as the declared defaults of LightSize and LightIntensity.
  double S = 0, I = 1;
  // Null leaves the button unset, so the run uses the tool's declared default, here Intensity and
  // for the channel Luminance.
  const char* function = nullptr;
  const char* channel = nullptr;
};

ImageRef Relight(const ImageRef& pass, const ImageRef& map, const Settings& s) {
  auto tool = MakeTool("IntuitiveRelighter");
  tool->SetNumber("Red", s.light.r);
  tool->SetNumber("Green", s.light.g);
  tool->SetNumber("Blue", s.light.b);
  tool->SetNumber("LightSize", s.S);
  tool->SetNumber("LightIntensity", s.I);
  if (s.function) tool->SetButton("Map Fuction", s.function);
  if (s.channel) tool->SetButton("Map Channel", s.channel);
  tool->SetImage("NormalsOrPosition", pass);
  // An empty map reference leaves the optional input unconnected.
  if (map) tool->SetImage("Intensity/Size Map", map);
  return tool->Run().output;
}

TEST(IntuitiveRelighterTest, LightsEveryPixelByItsDistanceFromTheLight) {
  // Red changes with x, blue and alpha with y, so swapped axes or a skipped row would show. Pixel
  // (1, 0) falls exactly on the light set below.
  ImageRef pass = kestrin::test::MakeImage(
      4, 2, [](int x, int y) { return Px(0.25f * x, 0.5f, -0.5f * y, 1.0f - 0.25f * y); });
  Settings s;
  s.light = {0.25, 0.5, 0};
  s.S = 0.2;
  s.I = 0.9;
  ImageRef out = Relight(pass, {}, s);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->Width(), 4);
  ASSERT_EQ(out->Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // The factor is written out instead of calling RampFactor, which ties the tool to 1 / (S -
      // I) as well. For pixel (3, 1) the distance is about 0.707, the ramp about 0.276, and alpha
      // 0.75 makes it about 0.207.
      EXPECT_EQ(GreyAt(*out, x, y), RelightValue(pass->Pixel(x, y), s.light, 0.9, 1 / (0.2 - 0.9)));
    }
  EXPECT_EQ(GreyAt(*out, 1, 0), 1.0f);  // at the light
}

// The map scales one distance at its pixel; pixel (0.5, 0, 0, 1) and a light at the origin.
TEST(IntuitiveRelighterTest, TheMapScalesTheChosenDistanceThroughTheChosenChannel) {
  struct Case {
    const char* what;
    const char* function;
    const char* channel;
    double S, I;
    FltPixel m;
    float expected;
  };
  const Case cases[] = {
      // Unscaled S = 2, I = 0 gives 0.25; S' = 1 gives 0.5.
      {"Size by Red", "Size", "Red", 2, 0, Px(0.5f, 1, 1, 1), 0.5f},
      {"Size by Luminance", "Size", "Luminance", 2, 0, Px(0.25f, 0.5f, 0.75f, 0), 0.5f},
      // Unscaled S = 2, I = 1 gives 0; I' = 0 gives 0.25.
      {"Intensity by Alpha", "Intensity", "Alpha", 2, 1, Px(1, 1, 1, 0), 0.25f},
      {"Intensity by default channel", nullptr, nullptr, 2, 1, Px(0, 0, 0, 1), 0.25f},
      {"Intensity by Green, factor 1", "Intensity", "Green", 2, 1, Px(0, 1, 0, 0), 0},
      {"Size by Blue, factor 1", "Size", "Blue", 2, 0, Px(0, 0, 1, 0), 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.S = c.S;
    s.I = c.I;
    s.function = c.function;
    s.channel = c.channel;
    ImageRef out = Relight(Constant(2, 2, Px(0.5f, 0, 0, 1)), Constant(2, 2, c.m), s);
    ASSERT_TRUE(out);
    EXPECT_EQ(GreyAt(*out, 1, 1), c.expected);
  }
  // A function text that names no button scales neither distance.
  using kestrin::MapFunction;
  EXPECT_EQ(kestrin::MapFunctionOf(FuID("Intensity")), MapFunction::Intensity);
  EXPECT_EQ(kestrin::MapFunctionOf(FuID("Size")), MapFunction::Size);
  // Button names match by case, so the lower-case text selects no function.
  EXPECT_EQ(kestrin::MapFunctionOf(FuID("size")), MapFunction::None);
  EXPECT_EQ(kestrin::MappedRelightValue(Px(0.5f, 0, 0, 1), Px(0, 0, 0, 0), LightValue{}, 2, 0,
                                        MapFunction::None, kestrin::MapChannel::Red),
            0.25f);
}

TEST(IntuitiveRelighterTest, AMapOfAnotherSizeLeavesTheOutputCleared) {
  ImageRef pass = Constant(3, 4, Px(0, 0, 0, 1));  // 1 everywhere with the defaults
  // Each size differs from 3 x 4 in one dimension only, by one pixel less or more, so both
  // comparisons are tested in both directions.
  for (auto [w, h] : {std::pair{2, 4}, {4, 4}, {3, 3}, {3, 5}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // A white map has factor 1 and would leave every pixel at 1, so a zero can't be the result of
    // scaling.
    ImageRef out = Relight(pass, Constant(w, h, Px(1, 1, 1, 1)), Settings{});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Width(), 3);
    EXPECT_EQ(out->Height(), 4);
    EXPECT_TRUE(AllZero(*out));
  }
}

}  // namespace
