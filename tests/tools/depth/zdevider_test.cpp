/*
 * Checks that red, green and blue are divided by Zmax while alpha is kept, first on single pixels
 * through DivideDepth and then through the ZDevider tool. The table fixes the arithmetic,
 * including negative and zero divisors, and the tool test then takes DivideDepth itself as its
 * reference. With no image connected the tool gives no output.
 */
#include "tools/depth/zdevider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fixtures.h"
#include "tests/tools/depth/depth_fixtures.h"

namespace {

using kestrin::DivideDepth;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::MakeTool;
using kestrin::test::Px;

TEST(ZDeviderTest, DeclaresItsPageInOrder) {
  using namespace kestrin::test::attr;
  // The labels are spelt as the tool declares them, so a spelling changed here alone no longer
  // matches.
  kestrin::test::ExpectDeclares("ZDevider",
                                {
                                    {"ICI",
                                     "Devides Zdepth values to supress superwhites",
                                     Shape::Label,
                                     {kLabel, External(0), kPassive}},
                                    {"Zmax",
                                     "Pick Zmax from Remapped Z depth",
                                     Shape::ColourChannel,
                                     {kNumber, kColour, Def(1.0), Group(1), Channel(0)}},
                                    {"Input", "Input", Shape::ImageInput, {kImage, Link(1)}},
                                });
}

TEST(ZDeviderTest, DividesColourNeverAlpha) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    FltPixel in;
    double zmax;
    FltPixel out;
  } cases[] = {
      {Px(4, 2, 0, 0.5f), 4, Px(1, 0.5f, 0, 0.5f)},
      {Px(9, -3, 0.3f, 7), 1, Px(9, -3, 0.3f, 7)},  // no clamping
      {Px(1, -2, 4, 2), -2, Px(-0.5f, 1, -2, 2)},   // a negative Zmax flips the sign
      {Px(1, -1, 2, 3), 0, Px(inf, -inf, inf, 3)},  // signed infinities
      // In double: 6.5093446f / 0.817 rounds to another float than in float.
      {Px(6.5093446f, 0.1f, 0.1f, 1), 0.817, Px(0x1.fde974p+2f, 0x1.f558aep-4f, 0x1.f558aep-4f, 1)},
  };
  for (const Case& c : cases) {
    const FltPixel got = DivideDepth(c.in, c.zmax);
    EXPECT_TRUE(kestrin::test::SamePixel(got, c.out))
        << c.zmax << ": " << got.R << " " << got.G << " " << got.B << " " << got.A;
  }
  // Tested with isnan because a NaN equals nothing, itself included, and its sign and payload can
  // differ between platforms.
  EXPECT_TRUE(std::isnan(DivideDepth(Px(0, 1, 1, 1), 0).R));  // 0 / 0
}

TEST(ZDeviderTest, DefaultZmaxPassesTheImageOnAndNoImageGivesNoOutput) {
  auto tool = MakeTool("ZDevider");
  EXPECT_FALSE(tool->Run().output);
  // One tool serves all three runs, so the image set here is still connected when Zmax becomes 4.
  // Pixel (3, 2) is the last one of the 4 x 3 image.
  auto in = kestrin::test::Pattern(4, 3);
  tool->SetImage("Input", in);
  auto result = tool->Run();
  ASSERT_TRUE(result.output);
  EXPECT_TRUE(kestrin::test::SameImage(*result.output, *in));
  tool->SetNumber("Zmax", 4);
  result = tool->Run();
  EXPECT_TRUE(
      kestrin::test::SamePixel(result.output->Pixel(3, 2), DivideDepth(in->Pixel(3, 2), 4)));
}

}  // namespace
