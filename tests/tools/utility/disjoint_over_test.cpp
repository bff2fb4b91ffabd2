/*
 * Tests a composite of a foreground over a background that treats their coverage as disjoint. When
 * the two alphas sum to less than 1 the pixels are simply added; otherwise the background is first
 * scaled by k = (1 - foreground alpha) / background alpha, with k = 1 for a zero background alpha.
 * DisjointOverPixel is checked region by region, then the tool is run with no foreground, a
 * matching one and ones of the wrong size.
 */
#include "tools/utility/disjoint_over.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

namespace {

using kestrin::DisjointOverPixel;
using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SamePixel;

TEST(DisjointOverTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  // Background is required and Foreground is not, which is why the tool can be run with a
  // background alone in the image test.
  kestrin::test::ExpectDeclares(
      "DisjointOver",
      {
          {"DisjointOver", "DisjointOver", Shape::Label, {kLabel, External(0), kPassive}},
          {"Background", "Background", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"Foreground", "Foreground", Shape::ImageInput, {kImage, Link(2), Required(0)}},
      });
}

TEST(DisjointOverTest, CompositeRegions) {
  struct Case {
    const char* what;
    FltPixel b, f, expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // In the k = 0.5 row the alphas are 0.5 and 0.75, so k = (1 - 0.75) / 0.5 and red is 0.125 + 0.5
  // * 0.5 = 0.375. A foreground alpha of 2 over 0.5 gives k = -2, which is not clamped: red
  // becomes 0 - 2 * 0.5 = -1.
  const Case cases[] = {
      {"s < 1 adds", Px(0.1f, 0.2f, 0.3f, 0.3f), Px(0.4f, 0.5f, 0.6f, 0.5f),
       Px(0.1f + 0.4f, 0.2f + 0.5f, 0.3f + 0.6f, 0.8f)},
      {"s > 1 scales the background by k = 0.5", Px(0.5f, 0.25f, 1.0f, 0.5f),
       Px(0.125f, 0.25f, 0.5f, 0.75f), Px(0.375f, 0.375f, 1.0f, 1.0f)},
      {"s = 1 is disjoint with k = 1", Px(0.25f, 0.5f, 0.75f, 0.5f), Px(0.5f, 0.25f, 0.125f, 0.5f),
       Px(0.75f, 0.75f, 0.875f, 1.0f)},
      // 0.1f + 0.9f is 1 in float while (1 - 0.9f) / 0.1f is not (tests/tools/golden_values.py).
      {"s = 1 with k above 1", Px(0.9f, 0.6f, 0.3f, 0.1f), Px(0.1f, 0.2f, 0.3f, 0.9f),
       Px(0x1.000002p+0f, 0x1.9999ap-1f, 0x1.333336p-1f, 1)},
      {"zero background alpha: k = 1", Px(0.5f, 0.25f, 0.125f, 0.0f), Px(0.25f, 0.25f, 0.25f, 1.0f),
       Px(0.75f, 0.5f, 0.375f, 1.0f)},
      {"negative zero background alpha: k = 1", Px(1, 1, 1, -0.0f), Px(0, 0, 0, 2.0f),
       Px(1, 1, 1, 2.0f)},
      {"both alphas zero add", Px(0.5f, 0.5f, 0.5f, 0.0f), Px(0.25f, 0.25f, 0.25f, 0.0f),
       Px(0.75f, 0.75f, 0.75f, 0.0f)},
      {"foreground alpha above 1 subtracts", Px(0.5f, 0.5f, 0.5f, 0.5f), Px(0, 0, 0, 2.0f),
       Px(-1.0f, -1.0f, -1.0f, 1.0f)},
      {"infinite colour passes", Px(inf, 0, 0, 0.2f), Px(0, 0, 0, 0.2f), Px(inf, 0, 0, 0.4f)},
  };
  for (const Case& c : cases) {
    // The background comes first and the foreground second; swapping them would change the rows
    // that scale.
    const FltPixel o = DisjointOverPixel(c.b, c.f);
    EXPECT_TRUE(SamePixel(o, c.expected))
        << c.what << ": " << o.R << " " << o.G << " " << o.B << " " << o.A;
  }
  // A NaN background alpha is not zero: the disjoint branch divides by it.
  const FltPixel o =
      DisjointOverPixel(Px(1, 1, 1, std::numeric_limits<float>::quiet_NaN()), Px(0, 0, 0, 0.5f));
  EXPECT_TRUE(std::isnan(o.R) && std::isnan(o.A));
}

TEST(DisjointOverTest, ImagesPassCompositeOrClear) {
  ImageRef bg = kestrin::test::Pattern(4, 3);
  auto tool = MakeTool("DisjointOver");
  tool->SetImage("Background", bg);
  ImageRef alone = tool->Run().output;
  ASSERT_TRUE(alone);
  // Without a foreground the result has the background's pixels but is a separate image, not the
  // input handed back.
  EXPECT_NE(alone.get(), bg.get());
  EXPECT_TRUE(kestrin::test::SameImage(*alone, *bg));

  // Two disjoint pixels whose sums round differently in float than in double (expected values
  // from tests/tools/golden_values.py).
  ImageRef bg2 = kestrin::test::MakeImage(2, 1, [](int x, int) {
    return x == 0 ? Px(0.6f, 0x1.02e5c6p-2f, 0.3f, 0x1.7a289ep-1f)
                  : Px(0x1.59e606p-1f, 0.7f, 0.1f, 0x1.4ea0ap-1f);
  });
  ImageRef fg2 = kestrin::test::MakeImage(2, 1, [](int x, int) {
    return x == 0 ? Px(0.1f, 0x1.aece2ap-1f, 0.2f, 0x1.19f58ep-1f)
                  : Px(0x1.290cdap-1f, 0.2f, 0.3f, 0x1.28427cp-1f);
  });
  // A second tool keeps the first one's 4x3 background in place for the size checks at the end.
  auto tool2 = MakeTool("DisjointOver");
  tool2->SetImage("Background", bg2);
  tool2->SetImage("Foreground", fg2);
  ImageRef over = tool2->Run().output;
  ASSERT_TRUE(over);
  EXPECT_TRUE(SamePixel(over->Pixel(0, 0), Px(0x1.dc2696p-2f, 0x1.fd8d28p-1f, 0x1.87ace4p-2f, 1)));
  EXPECT_TRUE(SamePixel(over->Pixel(1, 0), Px(0x1.040752p+0f, 0x1.4d7786p-1f, 0x1.753818p-2f, 1)));

  // Each size differs from the 4x3 background in one dimension: wider, taller, narrower.
  for (auto [w, h] : {std::pair{5, 3}, std::pair{4, 4}, std::pair{3, 3}}) {
    tool->SetImage("Foreground", kestrin::test::Constant(w, h, Px(1, 1, 1, 1)));
    ImageRef cleared = tool->Run().output;
    ASSERT_TRUE(cleared);
    // A mismatch gives an all-zero image of the background's size. Compositing could not produce
    // this, since an opaque white foreground makes k = 0 and would leave 1 in each channel.
    EXPECT_TRUE(kestrin::test::SameImage(*cleared, *kestrin::test::Constant(4, 3, Px(0, 0, 0, 0))))
        << w << "x" << h;
  }
}

}  // namespace
