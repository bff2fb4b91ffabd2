/*
 * Checks the falloff computed from a normal: 0 where it lies along the viewing axis and 1 where it
 * lies in the image plane, scaled by a gain, limited to 0..1 and then multiplied by the normal's
 * alpha. The value and channel functions are tested directly first, and the later tests run the
 * whole tool through the Falloff helper. There an optional second image scales the gain through
 * one chosen channel, and a map whose size differs from the normals leaves the output zero.
 */
#include "tools/relight/fallof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/tools/relight/relight_fixtures.h"

namespace {

using kestrin::FalloffValue;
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
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(FalloffTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  // The tests set the choice by its id, "Map Channel", not by the label "Multiply By Channel". The
  // button texts are the strings MapChannelOf takes, case included.
  kestrin::test::ExpectDeclares(
      "Falloff",
      {
          {"Falloff", "Falloff", Shape::Label, {kLabel, External(0), kPassive}},
          {"Intensity", "Intensity", Shape::Slider, {kNumber, kSlider, Def(1.0)}},
          {"Map Channel",
           "Multiply By Channel",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("Red"), Button("Green"), Button("Blue"),
            Button("Luminance"), Button("Alpha"), kMultiButtonFlag, DefaultButton("Luminance")}},
          {"Normals", "Normals", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"Intensity Map", "Intensity Map", Shape::ImageInput, {kImage, Link(2), Required(0)}},
      });
}

TEST(FalloffTest, FalloffValueRampsFromTheViewingAxisToTheImagePlane) {
  struct Case {
    const char* what;
    FltPixel n;
    double k;
    float expected;
    float tolerance;  // 0: exact
  };
  // For (0.6, 0, 0.8) the length is 1 and the facing 0.8, so gain 2 gives (1 - 0.8) x 2 = 0.4. The
  // limit comes before alpha: a NaN counts as 1 and then yields the alpha, 0.25. A zero normal has
  // no direction and gives its alpha whatever the gain. Remapped from 0..1 to -1..1, (0.5, 0.5, 1)
  // would become (0, 0, 1) and give 0 instead of about 0.18.
  const Case cases[] = {
      {"towards the camera", Px(0, 0, 1, 1), 1, 0, 0},
      {"away from the camera", Px(0, 0, -1, 0.5f), 1, 0, 0},
      {"along the axis, large gain", Px(0, 0, 1, 1), 1e6, 0, 0},
      {"in the image plane", Px(1, 0, 0, 1), 1, 1, 0},
      {"in the image plane, alpha 0.5", Px(1, 0, 0, 0.5f), 1, 0.5f, 0},
      {"in the image plane, gain above 1 limits", Px(0, 3, 0, 1), 5, 1, 0},
      {"(0.6, 0, 0.8) gain 1", Px(0.6f, 0, 0.8f, 1), 1, 0.2f, 1e-6f},
      {"(0.6, 0, 0.8) gain 2", Px(0.6f, 0, 0.8f, 1), 2, 0.4f, 1e-6f},
      {"0..1 encoding is not remapped", Px(0.5f, 0.5f, 1, 1), 1,
       static_cast<float>(1 - 1 / std::sqrt(1.5)), 1e-6f},
      {"gain 0", Px(1, 0, 0, 1), 0, 0, 0},
      {"negative gain", Px(0.6f, 0, 0.8f, 1), -1, 0, 0},
      {"zero normal becomes its alpha", Px(0, 0, 0, 0.7f), 1, 0.7f, 0},
      {"zero normal, gain 0", Px(0, 0, 0, 0.7f), 0, 0.7f, 0},
      {"zero normal, negative gain", Px(0, 0, 0, 0.7f), -3, 0.7f, 0},
      {"NaN component limits to 1", Px(kNaN, 0, 1, 0.25f), 1, 0.25f, 0},
      {"infinite component limits to 1", Px(kInf, 0, 0, 0.25f), 1, 0.25f, 0},
      // Golden rows (tests/tools/golden_values.py): the length in float, the rest in double.
      {"length rounded to float", Px(-0.2858263f, -0.06762768f, -0.099647164f, 1), 1,
       0x1.5b81bcp-1f, 0},
      {"(1 - |d|) k at a float midpoint", Px(0, 0.6f, 0.8f, 1), 0x1.800003c00003dp+0,
       0x1.333336p-2f, 0},
      {"0..1 encoding, alpha 0.75", Px(0.5f, 0.5f, 1, 0.75f), 1, 0x1.19dc7ep-3f, 0},
      // Each square rounded before it is added: a fused multiply-add would round once.
      {"squares rounded apart", Px(-0x1.12c874p-1f, 0x1.35334ep-2f, 0x1.39e482p-2f, 1), 1,
       0x1.1bd6bcp-1f, 0},
      // An infinite green makes y NaN, and y x 0 makes the facing NaN: limited to 1.
      {"infinite green", Px(0, kInf, 0.5f, 0.5f), 0.5, 0.5f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float v = FalloffValue(c.n, c.k);
    // A tolerance of 0 asks for the exact float, so the golden rows fail on a mere change of
    // rounding.
    if (c.tolerance == 0) {
      EXPECT_EQ(v, c.expected);
    } else {
      EXPECT_NEAR(v, c.expected, c.tolerance);
    }
  }
  // Kept out of the table because EXPECT_EQ does not hold between two NaNs.
  EXPECT_TRUE(std::isnan(FalloffValue(Px(1, 0, 0, kNaN), 1)));  // a NaN alpha passes
}

TEST(FalloffTest, ChannelFactorPicksTheButtonsChannel) {
  using kestrin::MapChannel;
  using kestrin::MapChannelOf;
  // The expected factors are floats widened to double. 0.3f is not the double 0.3, so the literals
  // need their f suffix for the exact comparison. The mean is (0.3 + 0.5 + 1) / 3 = 0.6.
  const FltPixel m = Px(0.3f, 0.5f, 1.0f, 0.45f);
  struct Case {
    const char* button;
    MapChannel channel;
    double factor;
  };
  const Case cases[] = {
      {"Red", MapChannel::Red, 0.3f},
      {"Green", MapChannel::Green, 0.5f},
      {"Blue", MapChannel::Blue, 1.0f},
      {"Alpha", MapChannel::Alpha, 0.45f},
      // The plain mean, in double: no colour weights.
      {"Luminance", MapChannel::Luminance, 0x1.3333335555555p-1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    EXPECT_EQ(MapChannelOf(FuID(c.button)), c.channel);
    EXPECT_EQ(kestrin::ChannelFactor(m, c.channel), c.factor);
    EXPECT_EQ(kestrin::ScaledByChannel(2.0, m, c.channel), 2.0 * c.factor);
  }
  // A text that names no button (case matters) gives no factor: the value stays unscaled.
  for (const char* text : {"red", "Lum", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MapChannelOf(FuID(text)), MapChannel::None);
  }
  EXPECT_FALSE(kestrin::ChannelFactor(m, MapChannel::None));
  // Red and green are added first: 1e20 - 1e20 + 1 is 1, not 0.
  EXPECT_EQ(kestrin::ChannelFactor(Px(1e20f, -1e20f, 1, 0), MapChannel::Luminance),
            0x1.5555555555555p-2);
  EXPECT_EQ(kestrin::ScaledByChannel(2.0, m, MapChannel::None), 2.0);
}

// A null channel leaves the button at its declared default, and an empty map leaves "Intensity
// Map" unconnected. Each call builds a new tool, so no choice carries over to the next.
ImageRef Falloff(const ImageRef& normals, const ImageRef& map, double k,
                 const char* channel = nullptr) {
  auto tool = MakeTool("Falloff");
  tool->SetNumber("Intensity", k);
  if (channel) tool->SetButton("Map Channel", channel);
  tool->SetImage("Normals", normals);
  if (map) tool->SetImage("Intensity Map", map);
  return tool->Run().output;
}

TEST(FalloffTest, WritesTheValueToAllFourChannelsOfEveryPixel) {
  // Column 2 holds zero normals, which give their alpha, and elsewhere alpha grows with y, so the
  // rows differ: 0.4 in row 0 and 0.8 in row 1 at gain 2.
  ImageRef normals = kestrin::test::MakeImage(
      5, 3, [](int x, int y) { return x == 2 ? Px(0, 0, 0, 0.5f) : Px(0.6f, 0, 0.8f, 1 + y); });
  ImageRef out = Falloff(normals, {}, 2);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->Width(), 5);
  ASSERT_EQ(out->Height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(GreyAt(*out, x, y), FalloffValue(normals->Pixel(x, y), 2));
    }
}

TEST(FalloffTest, TheMapScalesTheGainThroughTheChosenChannel) {
  // Normal (0.6, 0, 0.8) gives 0.2 x gain below the limit; map (0.3, 0.5, 1.0, 0.45).
  ImageRef normals = Constant(3, 2, Px(0.6f, 0, 0.8f, 1));
  // The channels and their mean all differ, so each button has its own result: Red gives 0.4 x 0.3
  // = 0.12, the default 0.4 x 0.6 = 0.24. No product reaches the limit of 1, which would hide the
  // factor.
  ImageRef map = Constant(3, 2, Px(0.3f, 0.5f, 1.0f, 0.45f));
  struct Case {
    const char* channel;  // null: the default, "Luminance"
    double factor;
  };
  const Case cases[] = {{nullptr, 0.6}, {"Luminance", 0.6}, {"Red", 0.3},
                        {"Green", 0.5}, {"Blue", 1.0},      {"Alpha", 0.45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel ? c.channel : "default");
    ImageRef out = Falloff(normals, map, 2, c.channel);
    ASSERT_TRUE(out);
    EXPECT_NEAR(GreyAt(*out, 2, 1), 0.4 * c.factor, 1e-6);
  }
}

TEST(FalloffTest, AMapOfAnotherSizeLeavesTheOutputCleared) {
  // The normals alone would give 1 everywhere.
  ImageRef normals = Constant(4, 3, Px(1, 0, 0, 1));
  // Each size differs from 4 x 3 in one dimension only, once larger and once smaller, so width and
  // height are tested apart and a map that would cover the normals is refused too.
  for (auto [w, h] : {std::pair{5, 3}, {3, 3}, {4, 4}, {4, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    ImageRef out = Falloff(normals, Constant(w, h, Px(1, 1, 1, 1)), 1);
    ASSERT_TRUE(out);  // still set
    EXPECT_EQ(out->Width(), 4);
    EXPECT_EQ(out->Height(), 3);
    EXPECT_TRUE(AllZero(*out));
  }
}

}  // namespace
