/*
 * Checks how images are sampled, filled, created and walked. A sample position is first cut to
 * whole pixels in 16.16 fixed point, and the edge mode then decides what a position outside the
 * image reads. The tests use patterns whose channels hold the pixel's own coordinates, so a value
 * tells where it was read. Images made by NewImageLike come as bare pointers with one use, which
 * the test gives back with Recycle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugin/kestrin.h"
#include "tests/support/fixtures.h"

using kestrin::EdgeMode;
using kestrin::ToFixed16;
using kestrin::test::Pattern;
using kestrin::test::Px;
using kestrin::test::SamePixel;

namespace {

using kestrin::host::FltPixel;
using kestrin::host::Image;

// The lowest 32-bit value is -32768 in 16.16, so a position that cannot be represented reads as a
// pixel far to the left of or above the image.
constexpr int32_t kOutside = std::numeric_limits<int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

FltPixel SampleWith(EdgeMode mode, const Image& image, double x, double y) {
  // The sampler takes its mode as a template argument; WithEdgeMode turns the run-time value into
  // a type whose `value` is that constant.
  return kestrin::WithEdgeMode(
      mode, [&](auto m) { return kestrin::Sample<decltype(m)::value>(image, x, y); });
}

}  // namespace

TEST(FixedPointTest, TruncatesToWholePixelsAndSendsTheUnrepresentableOutside) {
  struct Case {
    double p;
    int32_t fixed;
  };
  // The fraction is dropped before scaling: 3.99 becomes 3, then 3 * 65536 = 196608. Truncation is
  // toward zero, so -0.7 still lands on pixel 0 while -1.99 gives -1.
  const Case cases[] = {{0.0, 0},
                        {3.99, 3 << 16},
                        {-0.7, 0},
                        {-0.5, 0},
                        {-1.0, -65536},
                        {-1.99, -65536},
                        {32767.9, 32767 * 65536},
                        {-32767.5, -32767 * 65536},
                        {-32768.0, kOutside},
                        {32768.0, kOutside},
                        {1e300, kOutside},
                        {-1e300, kOutside},
                        {kNaN, kOutside},
                        {std::numeric_limits<double>::infinity(), kOutside}};
  for (const Case& c : cases) EXPECT_EQ(ToFixed16(c.p), c.fixed) << c.p;
}

TEST(SamplerTest, EdgeModesAgreeInsideAndDifferOutside) {
  // 4x3 pattern: pixel (x, y) reads red x, green y.
  const auto image = Pattern(4, 3);
  const auto at = [&](int x, int y) { return image->Pixel(x, y); };
  const FltPixel black = Px(0, 0, 0, 0);
  struct Case {
    double x, y;
    FltPixel black, wrap, duplicate;
  };
  // A position too large for 16.16 turns negative, so Duplicate takes the near edge for it: x =
  // 32768 reads column 0, whereas x = 4 reads column 3.
  const Case cases[] = {
      {1, 1, at(1, 1), at(1, 1), at(1, 1)},
      {-1, 1, black, at(3, 1), at(0, 1)},       // one left of the image
      {4, 2, black, at(0, 2), at(3, 2)},        // one past the far edge
      {3, 2, at(3, 2), at(3, 2), at(3, 2)},     // the far corner itself
      {-0.7, 1, at(0, 1), at(0, 1), at(0, 1)},  // truncation toward zero
      {3.99, 0, at(3, 0), at(3, 0), at(3, 0)},
      {2, -5, black, at(2, 1), at(2, 0)},
      {32768, 1, black, at(0, 1), at(0, 1)},  // -32768 after the 16.16 rule; 32768 % 4 == 0
      {1, 1e9, black, at(1, 1), at(1, 0)},    // -32768 % 3 == -2, taken non-negative: 1
      {kNaN, 1, black, at(0, 1), at(0, 1)},
      {1, kNaN, black, at(1, 1), at(1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at (" << c.x << ", " << c.y << ")");
    EXPECT_TRUE(SamePixel(SampleWith(EdgeMode::Black, *image, c.x, c.y), c.black));
    EXPECT_TRUE(SamePixel(SampleWith(EdgeMode::Wrap, *image, c.x, c.y), c.wrap));
    EXPECT_TRUE(SamePixel(SampleWith(EdgeMode::Duplicate, *image, c.x, c.y), c.duplicate));
  }
}

// With a side of 0, wrapping would divide by zero and clamping would give index -1, so the empty
// image has to be caught before either.
TEST(SamplerTest, ImageWithoutPixelsSamplesAsZeroInEveryMode) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
    const auto image = kestrin::front::NewImage(w, h);
    for (EdgeMode mode : {EdgeMode::Black, EdgeMode::Wrap, EdgeMode::Duplicate})
      EXPECT_TRUE(SamePixel(SampleWith(mode, *image, 0, 0), Px(0, 0, 0, 0)));
  }
}

TEST(ImageTest, FillSetsEveryChannelOfEveryPixel) {
  auto image = Pattern(5, 3);
  image->Fill(0, 0, 0, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_TRUE(SamePixel(image->Pixel(x, y), Px(0, 0, 0, 0)));
  image->Fill(1, 2, 3, 4);
  EXPECT_TRUE(SamePixel(image->Pixel(4, 2), Px(1, 2, 3, 4)));
  EXPECT_EQ(image->Pixel(4, 2).R, 1.0f);  // channels by name, whatever the memory order
  EXPECT_EQ(image->Pixel(4, 2).B, 3.0f);
}

TEST(ImageTest, NewImageLikeTakesTheSize) {
  auto model = kestrin::test::Constant(7, 2, Px(1, 1, 1, 1));
  Image* made = kestrin::NewImageLike(model.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Width(), 7);
  EXPECT_EQ(made->Height(), 2);
  EXPECT_EQ(made->UseCount(), 1);
  made->Recycle();
}

TEST(WalkTest, VisitsEveryPixelOnceInRowOrder) {
  for (auto [w, h] :
       {std::pair{0, 0}, std::pair{4, 0}, std::pair{4, 1}, std::pair{1, 4}, std::pair{3, 2}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto in = Pattern(w, h);
    auto second = kestrin::test::Constant(w, h, Px(0, 0, 0, 10));
    Image* out = kestrin::NewImageLike(in.get());
    int visits = 0;
    // The callback receives the pixels of both inputs at one position. Red and green carry the
    // first input's coordinates through, blue records the order of the visit, and alpha mixes both
    // inputs.
    kestrin::Walk(
        out,
        [&](const FltPixel& p, const FltPixel& q) {
          const int order = visits++;
          return Px(p.R, p.G, static_cast<float>(order), p.A + q.A);
        },
        in.get(), second.get());
    EXPECT_EQ(visits, w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // In the 3x2 case pixel (2, 1) is the sixth visited, so blue is 1 * 3 + 2 = 5. Its alpha
        // is 12: the pattern's 1 + y plus the 10 of the second image.
        const FltPixel& o = out->Pixel(x, y);
        EXPECT_EQ(o.R, x);
        EXPECT_EQ(o.G, y);
        EXPECT_EQ(o.B, y * w + x);  // visited in increasing y, then x
        EXPECT_EQ(o.A, 11.0f + y);
      }
    out->Recycle();
  }
}
