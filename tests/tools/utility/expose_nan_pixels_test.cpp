/*
 * Tests a tool that finds infinities or NaNs in an image, channel by channel and alpha included.
 * In mask mode a channel becomes 1 where the chosen kind is found and 0 elsewhere; in copy mode
 * the found channels become 0 and the others keep their values. The two classifiers are checked
 * alone first, then the tool is run over both modes, and last with a clean image and with a choice
 * that matches no button.
 */
#include "tools/utility/expose_nan_pixels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"
#include "tests/tools/utility/raw_request.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SamePixel;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The exponent bits are all set and only the lowest mantissa bit is on, one step from negative
// infinity at 0xFF800000. A classifier that looked at the exponent alone would confuse the two.
const float kSignallingNaN = std::bit_cast<float>(0xFF800001u);  // negative, signalling
// The smallest positive float has a zero exponent field, so arithmetic that flushes subnormals
// would turn it into 0. The copy rows below expect it back unchanged.
const float kSubnormal = std::numeric_limits<float>::denorm_min();

// Hex bit patterns are used because decimal output would hide the differences between NaNs. Four
// groups of 8 digits, three spaces and the terminator take 36 characters, within the 64 available.
std::string Bits(const FltPixel& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%08x %08x %08x %08x", std::bit_cast<uint32_t>(p.R),
                std::bit_cast<uint32_t>(p.G), std::bit_cast<uint32_t>(p.B),
                std::bit_cast<uint32_t>(p.A));
  return text;
}

TEST(ExposeNaNPixelsTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "ExposeNaNPixels",
      {
          {"Expose NaN Pixels", "Expose NaN Pixels", Shape::Label, {kLabel, External(0), kPassive}},
          {"CheckFor",
           "Check For",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("#INF"), Button("NaN"), kMultiButtonFlag,
            DefaultButton("#INF")}},
          {"CopyValidPixels",
           "Copy Valid Original Pixels",
           Shape::Checkbox,
           {kNumber, kCheckbox, Def(0.0)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(1), Required(1)}},
      });
}

TEST(ExposeNaNPixelsTest, ClassifiesByBitPattern) {
  struct Case {
    float v;
    bool inf, nan;
  };
  const Case cases[] = {
      {kInf, true, false},           {-kInf, true, false},
      {kNaN, false, true},           {-kNaN, false, true},
      {kSignallingNaN, false, true}, {0.0f, false, false},
      {-0.0f, false, false},         {kSubnormal, false, false},
      {-kSubnormal, false, false},   {std::numeric_limits<float>::max(), false, false},
  };
  // Both classifiers run on each value, so an infinity must also be rejected as NaN and the
  // reverse. A failure prints the bits as a decimal integer: positive infinity shows as
  // 2139095040.
  for (const Case& c : cases) {
    EXPECT_EQ(kestrin::IsInfiniteValue(c.v), c.inf) << std::bit_cast<uint32_t>(c.v);
    EXPECT_EQ(kestrin::IsNaNValue(c.v), c.nan) << std::bit_cast<uint32_t>(c.v);
  }
}

TEST(ExposeNaNPixelsTest, MasksAndRepairsEveryChannel) {
  struct Case {
    const char* check;
    double copy;  // "Copy Valid Original Pixels"; 0.5 is mask mode
    FltPixel in, expected;
  };
  // With copy 1, only the chosen kind is repaired: checking (inf, NaN, 0.25, -inf) for #INF gives
  // (0, NaN, 0.25, 0), leaving the NaN in place. The 0.5 row expects the same mask as the first
  // row.
  const Case cases[] = {
      {"#INF", 0, Px(kInf, 0.5f, -kInf, 1), Px(1, 0, 1, 0)},
      {"#INF", 0, Px(kNaN, 0.25f, 0.0f, -0.0f), Px(0, 0, 0, 0)},
      {"NaN", 0, Px(kInf, 0.25f, 0.0f, kNaN), Px(0, 0, 0, 1)},
      {"NaN", 0, Px(kSignallingNaN, kSubnormal, -kNaN, 1), Px(1, 0, 1, 0)},
      {"#INF", 0.5, Px(kInf, 0.5f, -kInf, 1), Px(1, 0, 1, 0)},
      {"#INF", 1, Px(kInf, kNaN, 0.25f, -kInf), Px(0, kNaN, 0.25f, 0)},
      {"NaN", 1, Px(kNaN, kInf, 0.25f, kNaN), Px(0, kInf, 0.25f, 0)},
      {"#INF", 1, Px(kSubnormal, -0.0f, -kSubnormal, kSignallingNaN),
       Px(kSubnormal, -0.0f, -kSubnormal, kSignallingNaN)},
      {"NaN", 1, Px(kSubnormal, -0.0f, -kSubnormal, -kInf),
       Px(kSubnormal, -0.0f, -kSubnormal, -kInf)},
  };
  auto tool = MakeTool("ExposeNaNPixels");
  for (const Case& c : cases) {
    ImageRef in = kestrin::test::Constant(2, 2, c.in);
    // The raw request carries the checkbox value as a plain number, so a fraction such as 0.5 can
    // be tried. It takes a bare image pointer, so the image must stay alive during the call.
    ImageRef out = kestrin::test::RunRaw(
        *tool, {{{"CopyValidPixels", c.copy}}, {{"CheckFor", c.check}}, {{"Image", in.get()}}});
    ASSERT_TRUE(out);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_TRUE(SamePixel(out->Pixel(x, y), c.expected))
            << c.check << " " << c.copy << ": " << Bits(out->Pixel(x, y));
  }
}

TEST(ExposeNaNPixelsTest, ValidImageGivesABlackMaskAndAnUnknownChoicePasses) {
  ImageRef in = kestrin::test::Pattern(3, 2);
  auto tool = MakeTool("ExposeNaNPixels");
  tool->SetImage("Image", in);
  // Neither setting is given here, so this run relies on the declared defaults, #INF and mask
  // mode.
  ImageRef mask = tool->Run().output;
  ASSERT_TRUE(mask);
  EXPECT_TRUE(kestrin::test::SameImage(*mask, *kestrin::test::Constant(3, 2, Px(0, 0, 0, 0))));

  // A value matching no button (a host could hand one over) leaves the pixels unchanged.
  in->Pixel(1, 1) = Px(kNaN, kInf, 0, 1);
  // The pixel changed above holds both a NaN and an infinity, so masking or repairing either kind
  // would show up as a difference from the input.
  for (double copy : {0.0, 1.0}) {
    ImageRef out = kestrin::test::RunRaw(
        *tool, {{{"CopyValidPixels", copy}}, {{"CheckFor", "Both"}}, {{"Image", in.get()}}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(kestrin::test::SameImage(*out, *in)) << copy;
  }
}

}  // namespace
