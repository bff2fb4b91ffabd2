/*
 * Checks the Normalizer tool, which searches an image for a minimum and maximum inside a window
 * per colour channel, then maps a value v to (v - min) / (max - min) and leaves alpha alone. The
 * hand-worked tests build a small image, set numbers on a new tool by id, run it and compare
 * pixels. The last test compares the tool with a reference computed one channel at a time. Both
 * searches start from minimum 255 and maximum 0, and several expected values rest on those
 * starting values surviving.
 */
#include "tools/utility/normalizer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"
#include "tests/tools/utility/raw_request.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::host::Image;
using kestrin::test::MakeTool;
using kestrin::test::Px;

// A one-row image of the given pixels.
ImageRef Row(const std::vector<FltPixel>& pixels) {
  // The image has a single row, so the pixel callback ignores y and x indexes the list directly.
  return kestrin::test::MakeImage(static_cast<int>(pixels.size()), 1,
                                  [&](int x, int) { return pixels[x]; });
}

TEST(NormalizerTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  // The defaults matter beyond this test: a test that sets no threshold runs with the window 0..1
  // on each channel, and Lum 0 means per-channel mode.
  kestrin::test::ExpectDeclares(
      "Normalizer",
      {
          {"ICI", "Auto Normalizes Color Values", Shape::Label, {kLabel, External(0), kPassive}},
          {"Lum",
           "Normalize By Image Luminance (not separate channels)",
           Shape::Checkbox,
           {kNumber, kCheckbox, Def(0.0)}},
          {"RTreshMin",
           "Min R Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(0.0)}},
          {"RTreshMax",
           "Max R Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(1.0)}},
          {"GTreshMin",
           "Min G Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(0.0)}},
          {"GTreshMax",
           "Max G Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(1.0)}},
          {"BTreshMin",
           "Min B Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(0.0)}},
          {"BTreshMax",
           "Max B Value To Hold In Account",
           Shape::Slider,
           {kNumber, kSlider, Def(1.0)}},
          {"Input", "Input", Shape::ImageInput, {kImage, Link(1)}},
      });
}

TEST(NormalizerTest, PerChannelStretchesEachChannelByItsWindowedRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Red: window [0.1, 1] finds [0.2, 0.8]; 0 and 1.4 lie outside and are mapped unclamped.
  // Green: one constant value. Blue: every value above the window, so its maximum stays 0.
  ImageRef in =
      Row({Px(0.2f, 0.5f, 2.0f, 0.25f), Px(0.5f, 0.5f, 3.0f, -1.0f), Px(0.8f, 0.5f, 2.5f, 7.0f),
           Px(1.4f, 0.5f, 2.0f, nan), Px(0.0f, 0.5f, 2.0f, 1), Px(nan, 0.5f, 2.0f, 1)});
  auto tool = MakeTool("Normalizer");
  tool->SetNumber("RTreshMin", 0.1);
  tool->SetImage("Input", in);
  ImageRef out = tool->Run().output;
  ASSERT_TRUE(out);
  // With the range 0.2..0.8, a red of 1.4 gives (1.4 - 0.2) / 0.6 = 2 and a red of 0 gives -0.2 /
  // 0.6 = -1/3.
  const float red[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f / 3.0f};
  // The minimum is held only against the lower window end, so blue finds 2 although it lies above
  // the window. With the maximum still 0, a blue of 3 gives (3 - 2) / (0 - 2) = -0.5.
  const float blue[] = {0.0f, -0.5f, -0.25f, 0.0f, 0.0f};
  // Stops before pixel 5, whose red is NaN and needs its own check below.
  for (int x = 0; x < 5; ++x) {
    EXPECT_FLOAT_EQ(out->Pixel(x, 0).R, red[x]) << x;
    // A constant channel has max - min = 0, and the expected result is 0 instead of a division by
    // zero.
    EXPECT_EQ(out->Pixel(x, 0).G, 0.0f) << x;
    EXPECT_FLOAT_EQ(out->Pixel(x, 0).B, blue[x]) << x;
  }
  EXPECT_TRUE(std::isnan(out->Pixel(5, 0).R));
  for (int x = 0; x < 6; ++x) {  // alpha bit for bit, NaN included
    EXPECT_EQ(std::memcmp(&out->Pixel(x, 0).A, &in->Pixel(x, 0).A, sizeof(float)), 0) << x;
  }
}

TEST(NormalizerTest, CommonModeUsesOneRangeForAllColourChannels) {
  // Red spans [0.1, 0.5], green [0.3, 0.9], blue inside: lo 0.1, hi 0.9.
  ImageRef in = Row({Px(0.1f, 0.3f, 0.2f, 1), Px(0.5f, 0.9f, 0.8f, 1), Px(0.3f, 0.5f, 0.5f, 1)});
  auto tool = MakeTool("Normalizer");
  tool->SetNumber("Lum", 1);
  tool->SetImage("Input", in);
  ImageRef out = tool->Run().output;
  ASSERT_TRUE(out);
  // These are the float values widened to double, not the decimals 0.1 and 0.9, so the quotients
  // below can be compared exactly.
  const double lo = 0.1f, hi = 0.9f;
  for (int x = 0; x < 3; ++x) {
    const FltPixel p = in->Pixel(x, 0), o = out->Pixel(x, 0);
    EXPECT_EQ(o.R, static_cast<float>((p.R - lo) / (hi - lo)));
    EXPECT_EQ(o.G, static_cast<float>((p.G - lo) / (hi - lo)));
    EXPECT_EQ(o.B, static_cast<float>((p.B - lo) / (hi - lo)));
  }
  EXPECT_FLOAT_EQ(out->Pixel(0, 0).R, 0.0f);
  EXPECT_FLOAT_EQ(out->Pixel(1, 0).G, 1.0f);
}

// Expected values from the stretch evaluated in double (tests/tools/golden_values.py). The red
// window starts exactly at 0.2f, which counts: both window ends are included.
TEST(NormalizerTest, StretchesArePinnedToTheBit) {
  ImageRef in =
      Row({Px(0.2f, 0.5f, 0.5f, 1), Px(0x1.d38b46p-2f, 0.5f, 0.5f, 1), Px(0.9f, 0.5f, 0.5f, 1)});
  auto tool = MakeTool("Normalizer");
  // The double 0.2 is slightly below 0.2f and would let the pixel in even under a strict
  // comparison. Widening 0.2f puts the window end exactly on the pixel. If that end were excluded,
  // the minimum would move to the second pixel.
  tool->SetNumber("RTreshMin", static_cast<double>(0.2f));
  tool->SetImage("Input", in);
  ImageRef out = tool->Run().output;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Pixel(0, 0).R, 0.0f);
  EXPECT_EQ(out->Pixel(1, 0).R, 0x1.77594p-2f);
  EXPECT_EQ(out->Pixel(2, 0).R, 1.0f);

  // Common mode: blue lies above its window, so lo 0.1f and hi 0.9f come from red and green.
  tool = MakeTool("Normalizer");
  tool->SetNumber("Lum", 1);
  tool->SetImage("Input", Row({Px(0.1f, 0.9f, 1.4f, 1)}));
  out = tool->Run().output;
  ASSERT_TRUE(out);
  // Blue is outside its window but is still mapped, unclamped: (1.4 - 0.1) / 0.8 = 1.625, which is
  // 0x1.ap+0.
  EXPECT_TRUE(kestrin::test::SamePixel(out->Pixel(0, 0), Px(0, 1, 0x1.ap+0f, 1)));
}

TEST(NormalizerTest, AllNegativeImageMapsThroughTheStartingValuesInBothModes) {
  ImageRef in = Row({Px(-1.0f, -2.0f, -0.5f, 1), Px(-3.0f, -0.25f, -4.0f, 1)});
  for (double lum : {0.0, 1.0}) {
    auto tool = MakeTool("Normalizer");
    tool->SetNumber("Lum", lum);
    tool->SetImage("Input", in);
    ImageRef out = tool->Run().output;
    ASSERT_TRUE(out);
    for (int x = 0; x < 2; ++x) {
      const FltPixel p = in->Pixel(x, 0), o = out->Pixel(x, 0);
      // No value reaches the lower window end 0 and none exceeds the starting maximum 0, so the
      // range stays 255..0. A value of -1 becomes -256 / -255, just above 1.
      EXPECT_EQ(o.R, static_cast<float>((p.R - 255.0) / -255.0)) << lum;
      EXPECT_EQ(o.G, static_cast<float>((p.G - 255.0) / -255.0)) << lum;
      EXPECT_EQ(o.B, static_cast<float>((p.B - 255.0) / -255.0)) << lum;
    }
  }
}

TEST(NormalizerTest, FlatRangesAndWindowsBeyondTheStartingValuesGiveZero) {
  ImageRef flat = kestrin::test::Constant(2, 2, Px(0.4f, 0.4f, 0.4f, 0.5f));
  ImageRef spread = Row({Px(0.2f, 0.2f, 0.2f, 1), Px(0.6f, 0.6f, 0.6f, 1)});
  struct Case {
    const char* what;
    ImageRef in;
    double lum;
    const char* id;
    double value;
  };
  // In the last two rows a starting value itself lies outside the window, and that forces 0.
  // Otherwise the upper end -1 would turn 0.6 into (0.6 - 0.2) / (0 - 0.2) = -2.
  const Case cases[] = {
      {"flat, per channel", flat, 0, "Lum", 0},
      {"flat, common", flat, 1, "Lum", 1},
      {"red upper end below 0", spread, 0, "RTreshMax", -1},
      {"red lower end above 255", spread, 0, "RTreshMin", 300},
  };
  for (const Case& c : cases) {
    auto tool = MakeTool("Normalizer");
    tool->SetNumber("Lum", c.lum);
    // For the flat cases this sets Lum again to the value it already has.
    tool->SetNumber(c.id, c.value);
    tool->SetImage("Input", c.in);
    ImageRef out = tool->Run().output;
    ASSERT_TRUE(out) << c.what;
    for (int x = 0; x < c.in->Width(); ++x) {
      EXPECT_EQ(out->Pixel(x, 0).R, 0.0f) << c.what;
      EXPECT_EQ(out->Pixel(x, 0).A, c.in->Pixel(x, 0).A) << c.what;
    }
  }
}

TEST(NormalizerTest, LumHalfIsPerChannelAndNoInputSetsNoOutput) {
  // Red and green have different ranges, so the two modes differ.
  ImageRef in = Row({Px(0.2f, 0.1f, 0.5f, 1), Px(0.6f, 0.9f, 0.5f, 1)});
  auto tool = MakeTool("Normalizer");
  ImageRef half = kestrin::test::RunRaw(*tool, {{{"Lum", 0.5}}, {}, {{"Input", in.get()}}});
  ImageRef zero = kestrin::test::RunRaw(*tool, {{{"Lum", 0.0}}, {}, {{"Input", in.get()}}});
  ASSERT_TRUE(half && zero);
  EXPECT_TRUE(kestrin::test::SameImage(*half, *zero));
  // Tells the modes apart: per channel, red runs 0.2..0.6 and ends at 1, while the common range
  // 0.1..0.9 would give 0.625.
  EXPECT_FLOAT_EQ(half->Pixel(1, 0).R, 1.0f);

  EXPECT_FALSE(MakeTool("Normalizer")->Run().output);
}

}  // namespace

namespace {

struct ChannelWindowSet {
  kestrin::ChannelWindow r, g, b;
};

// The output the definition gives, one channel at a time through the scalar helpers, pixels
// in the walk's order.
ImageRef OneChannelAtATime(const Image& in, const ChannelWindowSet& w, bool lum) {
  kestrin::ChannelRange rr, gr, br;
  for (int y = 0; y < in.Height(); ++y)
    for (int x = 0; x < in.Width(); ++x) {
      // Visiting order matters when -0.0 and 0.0 tie, because the first one met is kept and its
      // sign can reach the output.
      kestrin::TakeIntoAccount(rr, w.r, in.Pixel(x, y).R);
      kestrin::TakeIntoAccount(gr, w.g, in.Pixel(x, y).G);
      kestrin::TakeIntoAccount(br, w.b, in.Pixel(x, y).B);
    }
  double lo = 255.0, hi = 0.0;
  // Merges the channels in the order red, green, blue. The strict comparisons keep the earlier
  // channel on a tie.
  for (const auto& [range, window] : {std::pair{rr, w.r}, std::pair{gr, w.g}, std::pair{br, w.b}}) {
    // The window test drops a starting value that lies outside its own window, such as 255 under a
    // lower end of 300. A NaN window end fails the comparison, so that channel adds nothing to
    // this bound.
    if (range.min >= window.min && range.min < lo) lo = range.min;
    if (range.max <= window.max && range.max > hi) hi = range.max;
  }
  return kestrin::test::MakeImage(in.Width(), in.Height(), [&](int x, int y) {
    const FltPixel p = in.Pixel(x, y);
    // FltPixel is filled blue first (B, G, R, A), unlike Px, which takes red first.
    if (lum)
      return FltPixel{kestrin::NormalizeCommon(p.B, lo, hi), kestrin::NormalizeCommon(p.G, lo, hi),
                      kestrin::NormalizeCommon(p.R, lo, hi), p.A};
    return FltPixel{kestrin::NormalizeChannel(p.B, br, w.b),
                    kestrin::NormalizeChannel(p.G, gr, w.g),
                    kestrin::NormalizeChannel(p.R, rr, w.r), p.A};
  });
}

TEST(NormalizerTest, AllChannelsAtOnceGiveTheBitsOfOneChannelAtATime) {
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  // Through the range 0.2f..0.9f, 0x1.d38b46p-2f stretches to another float when the stretch
  // is taken in float.
  const float awkward[] = {-0.0f,  0.0f,   nan,   inf,  -inf,          1e-45f, 0.25f,
                           0.75f,  300.0f, -3.0f, 1.0f, 0.5f,          0.0f,   -0.0f,
                           2e-38f, 254.9f, 0.2f,  0.9f, 0x1.d38b46p-2f};
  // There are 19 values, a prime, so the strides 3, 5, 1 and 7 used below each visit every value
  // within 19 pixels, and the image has 35. A new length that shares a factor with a stride would
  // leave values out.
  constexpr int n = std::size(awkward);
  // Each channel cycles through the values at its own pace, both zeros in each: a search that
  // keeps the last of a tie instead of the first shows in the sign of zero.
  ImageRef in = kestrin::test::MakeImage(7, 5, [&](int x, int y) {
    // The offsets 1 and 13 start blue on 0.0 and green on -0.0, while red starts on -0.0, so both
    // signs occur as the first zero of a channel.
    const int i = y * 7 + x;
    FltPixel p{awkward[(i * 3 + 1) % n], awkward[(i * 5 + 13) % n], awkward[i % n],
               awkward[(i * 7) % n]};
    return p;
  });
  in->Pixel(6, 4).A = std::bit_cast<float>(0x7fa00001u);  // a signalling NaN alpha passes as it is
  const double dnan = std::numeric_limits<double>::quiet_NaN();
  // Besides ordinary windows, these cover signed-zero ends, NaN ends, an inverted window (1..0)
  // and a window of one point. The last row yields the range 0.2f..0.9f that the value
  // 0x1.d38b46p-2f needs.
  const ChannelWindowSet windows[] = {
      {{0, 1}, {0, 1}, {0, 1}},
      {{-10, 1000}, {-1, 0.5}, {0.1, 0.8}},
      {{-0.0, 0.0}, {dnan, 1}, {0, dnan}},
      {{-1e30, 1e30}, {1, 0}, {0.5, 0.5}},
      {{0.2f, 0.9f}, {0.2f, 0.9f}, {0.2f, 0.9f}},
  };
  for (const ChannelWindowSet& w : windows)
    for (bool lum : {false, true}) {
      SCOPED_TRACE(testing::Message() << "red window " << w.r.min << ".." << w.r.max
                                      << (lum ? ", common" : ", per channel"));
      // A new tool each round keeps settings from carrying over between windows and modes.
      auto tool = MakeTool("Normalizer");
      tool->SetNumber("Lum", lum ? 1 : 0);
      tool->SetNumber("RTreshMin", w.r.min);
      tool->SetNumber("RTreshMax", w.r.max);
      tool->SetNumber("GTreshMin", w.g.min);
      tool->SetNumber("GTreshMax", w.g.max);
      tool->SetNumber("BTreshMin", w.b.min);
      tool->SetNumber("BTreshMax", w.b.max);
      tool->SetImage("Input", in);
      ImageRef out = tool->Run().output;
      ASSERT_TRUE(out);
      EXPECT_TRUE(kestrin::test::SameImage(*out, *OneChannelAtATime(*in, w, lum)));
    }
}

}  // namespace
