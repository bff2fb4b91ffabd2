/*
 * Tests a per-pixel clamp on motion vectors stored in red, green and blue, first through
 * ClipMotionVector and then through the tool built around it. The length of the three colours is
 * compared with a limit: a shorter vector passes unchanged, while one at or over it is scaled to
 * the limit, reduced to unit length, or zeroed, depending on the mode. Alpha is carried through in
 * each mode. The direct tests fix the rounding and the NaN results, and the last test shows that
 * the tool's settings and button labels reach the same arithmetic.
 */
#include "tools/utility/clip_motion_vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"
#include "tests/tools/utility/raw_request.h"

namespace {

using kestrin::ClipMode;
using kestrin::ClipMotionVector;
using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SamePixel;

TEST(ClipMotionVectorsTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  // The first string of each row is the key and the second the visible label. MaxLenght, AddMult
  // and ClipMode are the keys ToolReadsItsSettings sets below, and Devide is a button it selects,
  // so these spellings must stay the same in both tests.
  kestrin::test::ExpectDeclares(
      "ClipMotionVectors",
      {
          {"ClipMotionVectors",
           "Clip Motion Vectors",
           Shape::Label,
           {kLabel, External(0), kPassive}},
          {"MaxLenght",
           "Max Vector Length",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Scale(250.0), Def(50.0)}},
          {"ClipMode",
           "Clip Mode",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("Clip"), Button("Devide"), Button("Disable"),
            kMultiButtonFlag, DefaultButton("Clip")}},
          {"AddMult",
           "Additional Multiplier",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(1.0)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(1), Required(1)}},
      });
}

TEST(ClipMotionVectorsTest, ModesAtBelowAndAboveTheLimit) {
  struct Case {
    const char* what;
    ClipMode mode;
    double lmax, m;
    FltPixel in, expected;
  };
  // An over-long channel becomes x / length * lmax * m in Clip and x / length * m in Devide. For
  // (60, 80, 0) the length is 100, so Clip with lmax 10 and m 0.5 gives 60 / 100 * 10 * 0.5 = 3,
  // and Devide with m 2 gives 60 / 100 * 2 = 1.2. The multiplier touches over-long vectors only:
  // (3, 4, 0) stays as it is in Devide even with m 2.
  const Case cases[] = {
      {"at the limit, through the formula", ClipMode::Clip, 50, 1, Px(30, 40, 0, 1),
       Px(30, 40, 0, 1)},
      {"below passes", ClipMode::Clip, 50, 1, Px(3, 4, 0, 0.5f), Px(3, 4, 0, 0.5f)},
      {"clip", ClipMode::Clip, 10, 1, Px(60, 80, 0, 1), Px(6, 8, 0, 1)},
      {"clip with m 0.5", ClipMode::Clip, 10, 0.5, Px(60, 80, 0, 1), Px(3, 4, 0, 1)},
      {"negative keeps its sign", ClipMode::Clip, 10, 1, Px(-60, 80, 0, 1), Px(-6, 8, 0, 1)},
      {"blue counts", ClipMode::Clip, 50, 1, Px(0, 0, 60, 1), Px(0, 0, 50, 1)},
      {"devide", ClipMode::Devide, 10, 2, Px(60, 80, 0, 1), Px(1.2f, 1.6f, 0, 1)},
      // Golden rows (tests/tools/golden_values.py): the length summed green, red, blue in
      // float, the scaling in double.
      {"clip, to the bit", ClipMode::Clip, 0.5, 1.3,
       Px(0x1.e5911p+0f, -0x1.042c04p-5f, 0x1.5ea588p-1f, 1),
       Px(0x1.38fb5p-1f, -0x1.4f65e6p-7f, 0x1.c40854p-3f, 1)},
      {"devide, to the bit", ClipMode::Devide, 0.5, 1.3,
       Px(0x1.e5911p+0f, -0x1.042c04p-5f, 0x1.5ea588p-1f, 1),
       Px(0x1.38fb5p+0f, -0x1.4f65e6p-6f, 0x1.c40854p-2f, 1)},
      // The squares rounded before they are added, not fused.
      {"clip, squares rounded apart", ClipMode::Clip, 0.5, 1.3,
       Px(-0x1.3c4e3ap-3f, -0x1.0165a6p+1f, -0x1.e0659cp+0f, 1),
       Px(-0x1.2a874cp-5f, -0x1.e5dc9p-2f, -0x1.c565c6p-2f, 1)},
      // x / len is exactly 1 and the products land on a float midpoint: the order of the
      // double operations decides the rounding.
      {"clip at a midpoint", ClipMode::Clip, 0.5, 0x1.0d9fd7p+0, Px(49, 0, 0, 1),
       Px(0x1.0d9fd8p-1f, 0, 0, 1)},
      {"devide at a midpoint", ClipMode::Devide, 1, 0x1.766babp-1, Px(11, 0, 0, 1),
       Px(0x1.766bacp-1f, 0, 0, 1)},
      {"devide leaves short vectors", ClipMode::Devide, 10, 2, Px(3, 4, 0, 1), Px(3, 4, 0, 1)},
      {"disable", ClipMode::Disable, 10, 1, Px(60, 80, 0, 0.7f), Px(0, 0, 0, 0.7f)},
      {"disable leaves short vectors", ClipMode::Disable, 10, 1, Px(3, 4, 0, 0.7f),
       Px(3, 4, 0, 0.7f)},
      {"Lmax 0 zeroes a vector", ClipMode::Clip, 0, 1, Px(3, 4, 0, 1), Px(0, 0, 0, 1)},
      {"another choice passes", ClipMode::Other, 10, 1, Px(60, 80, 0, 1), Px(60, 80, 0, 1)},
  };
  for (const Case& c : cases) {
    const FltPixel o = ClipMotionVector(c.in, {c.lmax, c.m, c.mode});
    EXPECT_TRUE(SamePixel(o, c.expected)) << c.what << ": " << o.R << " " << o.G << " " << o.B;
  }
  // A zero vector at Lmax 0 divides 0 by 0, and a NaN colour counts as over-long.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only the two modes that divide by the length can produce NaN here; Disable is checked
  // separately below.
  for (ClipMode mode : {ClipMode::Clip, ClipMode::Devide}) {
    for (FltPixel in : {Px(0, 0, 0, 1), Px(nan, 1, 1, 1)}) {
      // The zero vector gets limit 0, so that its length 0 reaches the limit. For the NaN pixel
      // in.R == 0 is false, which selects the ordinary limit 50.
      const FltPixel o = ClipMotionVector(in, {in.R == 0 ? 0.0 : 50.0, 1, mode});
      // One NaN channel makes the length NaN, and dividing by it spreads NaN to the other two
      // colours, while alpha stays 1.
      EXPECT_TRUE(std::isnan(o.R) && std::isnan(o.G) && std::isnan(o.B));
      EXPECT_EQ(o.A, 1.0f);
    }
  }
  // Disable writes zeros instead of dividing, so the NaN vector comes out as plain 0.
  EXPECT_TRUE(
      SamePixel(ClipMotionVector(Px(nan, 1, 1, 1), {50, 1, ClipMode::Disable}), Px(0, 0, 0, 1)));
}

TEST(ClipMotionVectorsTest, LengthIsSinglePrecision) {
  // In float the small component vanishes from the sum of squares: the length is 4096, below
  // a limit that the double length (4096.00003) would exceed.
  const FltPixel in = Px(4096.0f, 0.5f, 0, 1);
  // The limit has to stay in double: 4096.00001 rounded to float would be 4096, and the vector
  // would then count as over-long.
  EXPECT_TRUE(SamePixel(ClipMotionVector(in, {4096.00001, 1.0, ClipMode::Disable}), in));
  // A length equal to the limit already counts as over-long. Disable shows this clearly, because
  // Clip with m 1 would return nearly the same vector.
  EXPECT_TRUE(SamePixel(ClipMotionVector(in, {4096.0, 1.0, ClipMode::Disable}), Px(0, 0, 0, 1)));
}

// Pixel (x, y) holds (20 x, 40 y, 0, 0.5); Max Vector Length 10, Additional Multiplier 2.
TEST(ClipMotionVectorsTest, ToolReadsItsSettings) {
  ImageRef in = kestrin::test::MakeImage(
      3, 2, [](int x, int y) { return Px(20.0f * x, 40.0f * y, 0, 0.5f); });
  // One tool serves all three modes. The image, limit and multiplier are set once, and the loop
  // changes only the button.
  auto tool = MakeTool("ClipMotionVectors");
  tool->SetImage("Image", in);
  tool->SetNumber("MaxLenght", 10);
  tool->SetNumber("AddMult", 2);
  struct Case {
    const char* mode;
    // The digits are the pixel's x and y. At (1, 0) the vector is (20, 0) with length 20, so Clip
    // gives 20 / 20 * 10 * 2 = 20, equal to the input, and Devide gives 20 / 20 * 2 = 2.
    FltPixel at10, at01, at11, at21;  // (0, 0) is below the limit and passes
  } cases[] = {
      {"Clip", Px(20, 0, 0, 0.5f), Px(0, 20, 0, 0.5f), Px(0x1.1e377ap+3f, 0x1.1e377ap+4f, 0, 0.5f),
       Px(0x1.c48c6p+3f, 0x1.c48c6p+3f, 0, 0.5f)},
      {"Devide", Px(2, 0, 0, 0.5f), Px(0, 2, 0, 0.5f), Px(0x1.c9f25cp-1f, 0x1.c9f25cp+0f, 0, 0.5f),
       Px(0x1.6a09e6p+0f, 0x1.6a09e6p+0f, 0, 0.5f)},
      {"Disable", Px(0, 0, 0, 0.5f), Px(0, 0, 0, 0.5f), Px(0, 0, 0, 0.5f), Px(0, 0, 0, 0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tool->SetButton("ClipMode", c.mode);
    ImageRef out = tool->Run().output;
    ASSERT_TRUE(out);
    EXPECT_TRUE(SamePixel(out->Pixel(0, 0), Px(0, 0, 0, 0.5f)));
    EXPECT_TRUE(SamePixel(out->Pixel(1, 0), c.at10));
    EXPECT_TRUE(SamePixel(out->Pixel(0, 1), c.at01));
    EXPECT_TRUE(SamePixel(out->Pixel(1, 1), c.at11));
    EXPECT_TRUE(SamePixel(out->Pixel(2, 1), c.at21));
  }
}

}  // namespace
