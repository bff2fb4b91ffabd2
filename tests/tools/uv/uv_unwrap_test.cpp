#include "tools/uv/uv_unwrap.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <utility>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::test::Constant;
using kestrin::test::MakeImage;
using kestrin::test::MakeTool;
using kestrin::test::Pattern;
using kestrin::test::Px;
using kestrin::test::SameImage;
using kestrin::test::SamePixel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Options {
  double swap = 0, flipX = 0, flipY = 0, average = 0, block = 0;
};

ImageRef Unwrap(const ImageRef& image, const ImageRef& uv, const Options& o = {}) {
  auto tool = MakeTool("UVunwrap");
  tool->SetNumber("Swap", o.swap);
  tool->SetNumber("Flipx", o.flipX);
  tool->SetNumber("Flipy", o.flipY);
  tool->SetNumber("InterpolateSamples", o.average);
  tool->SetNumber("Interpolate pixel setting", o.block);
  tool->SetImage("Image", image);
  tool->SetImage("UV", uv);
  return tool->Run().output;
}

// The UV pass that names every pixel's own position: red x / w, green y / h.
ImageRef IdentityUV(int w, int h) {
  return MakeImage(w, h, [w, h](int x, int y) {
    return Px(static_cast<float>(x) / w, static_cast<float>(y) / h, 0, 0);
  });
}

using Written = std::map<std::pair<int, int>, FltPixel>;

// Every pixel of `out` is the one listed for its position, or (0, 0, 0, 0).
void ExpectOnly(const ImageRef& out, int w, int h, const Written& written) {
  ASSERT_TRUE(out);
  ASSERT_EQ(out->Width(), w);
  ASSERT_EQ(out->Height(), h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto it = written.find({x, y});
      const FltPixel expected = it == written.end() ? Px(0, 0, 0, 0) : it->second;
      EXPECT_TRUE(SamePixel(out->Pixel(x, y), expected)) << "at " << x << ", " << y;
    }
  }
}

TEST(UVunwrapTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "UVunwrap",
      {
          {"UVunwrap", "Unwrap image by UV", Shape::Label, {kLabel, External(0), kPassive}},
          {"Swap", "Swap UV", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"Flipx", "Flip X", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"Flipy", "Flip Y", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"InterpolateSamples",
           "Interpolate samples",
           Shape::Checkbox,
           {kNumber, kCheckbox, Def(0.0)}},
          {"Interpolate pixel setting",
           "Interpolate pixel setting",
           Shape::Checkbox,
           {kNumber, kCheckbox, Def(0.0)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"UV", "UV", Shape::ImageInput, {kImage, Link(2), Required(1)}},
      });
}

TEST(UVunwrapTest, IdentityUVCopiesTheImage) {
  ImageRef image = Pattern(4, 4);
  ImageRef out = Unwrap(image, IdentityUV(4, 4));
  ASSERT_TRUE(out);
  EXPECT_TRUE(SameImage(*out, *image));
  // Flipping both ways and flipping the UV pass back gives the same copy.
  ImageRef flippedUV = MakeImage(4, 4, [](int x, int y) {
    return Px(1 - static_cast<float>(y) / 4, 1 - static_cast<float>(x) / 4, 0, 0);
  });
  out = Unwrap(image, flippedUV, {.swap = 1, .flipX = 1, .flipY = 1});
  ASSERT_TRUE(out);
  EXPECT_TRUE(SameImage(*out, *image));
}

// A UV pass of one value sends every pixel of a 4 x 4 image to one position: the last pixel
// of the walk, (3, 3), stays there and every other output pixel stays (0, 0, 0, 0).
TEST(UVunwrapTest, ClampsPositionsAndKeepsTheLastWriter) {
  ImageRef image = Pattern(4, 4);
  const FltPixel last = image->Pixel(3, 3);
  struct Case {
    const char* what;
    float u, v;
    Options o;
    int x, y;
  };
  const Case cases[] = {
      {"inside", 0.5f, 0.25f, {}, 2, 1},
      {"U 1", 1, 0.25f, {}, 3, 1},
      {"V 1", 0.5f, 1, {}, 2, 3},
      {"above 1", 1.5f, 7, {}, 3, 3},
      {"just below 1", 0.99f, 0.99f, {}, 3, 3},
      {"negative", -0.5f, -0.01f, {}, 0, 0},
      {"infinite", kInf, -kInf, {}, 3, 0},
      {"empty UV pass", 0, 0, {}, 0, 0},
      {"swap", 0.5f, 0.25f, {.swap = 1}, 1, 2},
      {"flip X", 0.25f, 0.25f, {.flipX = 1}, 3, 1},
      {"flip Y of 0", 0.5f, 0, {.flipY = 1}, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOnly(Unwrap(image, Constant(4, 4, Px(c.u, c.v, 0, 1)), c.o), 4, 4, {{{c.x, c.y}, last}});
  }
}

TEST(UVunwrapTest, BlockOptionWritesTwoByTwoWithinTheOutput) {
  ImageRef image = Pattern(4, 3);
  const FltPixel p = image->Pixel(3, 2);
  struct Case {
    const char* what;
    float u, v;
    Written written;
  };
  const Case cases[] = {
      {"inside", 0.25f, 0.4f, {{{1, 1}, p}, {{1, 2}, p}, {{2, 1}, p}, {{2, 2}, p}}},
      // cx = 2.8: cx + 1 = 3.8 < 4 still writes column 3.
      {"next to the last column", 0.7f, 0, {{{2, 0}, p}, {{2, 1}, p}, {{3, 0}, p}, {{3, 1}, p}}},
      {"last column", 0.8f, 0, {{{3, 0}, p}, {{3, 1}, p}}},
      {"last row", 0, 0.7f, {{{0, 2}, p}, {{1, 2}, p}}},
      {"last column and row", 1, 1, {{{3, 2}, p}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOnly(Unwrap(image, Constant(4, 3, Px(c.u, c.v, 0, 0)), {.block = 1}), 4, 3, c.written);
  }
}

// Each pixel averaged with its neighbours inside the image: three at a corner, four on an
// edge, five inside. The mean is taken in double and stored as float.
TEST(UVunwrapTest, AverageOptionTakesTheNeighboursInsideTheImage) {
  ImageRef image = MakeImage(4, 3, [](int x, int y) {
    return Px(0.1f * x + 0.7f * y, static_cast<float>(x * x) - y, 1.0f / (1 + x + y), 1);
  });
  auto mean = [&](std::initializer_list<std::pair<int, int>> at) {
    double r = 0, g = 0, b = 0, a = 0;
    for (auto [x, y] : at) {
      r += image->Pixel(x, y).R;
      g += image->Pixel(x, y).G;
      b += image->Pixel(x, y).B;
      a += image->Pixel(x, y).A;
    }
    const double n = static_cast<double>(at.size());
    return Px(static_cast<float>(r / n), static_cast<float>(g / n), static_cast<float>(b / n),
              static_cast<float>(a / n));
  };
  ImageRef out = Unwrap(image, IdentityUV(4, 3), {.average = 1});
  ASSERT_TRUE(out);
  struct Case {
    const char* what;
    int x, y;
    FltPixel expected;
  };
  const Case cases[] = {
      {"corner", 0, 0, mean({{0, 0}, {1, 0}, {0, 1}})},
      {"far corner", 3, 2, mean({{3, 2}, {2, 2}, {3, 1}})},
      {"edge", 1, 0, mean({{1, 0}, {0, 0}, {2, 0}, {1, 1}})},
      {"inside", 2, 1, mean({{2, 1}, {1, 1}, {3, 1}, {2, 0}, {2, 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(SamePixel(out->Pixel(c.x, c.y), c.expected));
    EXPECT_TRUE(SamePixel(kestrin::NeighbourMean(*image, c.x, c.y), c.expected));
  }
  // A one-pixel image has no neighbours: unchanged, to the bit.
  ImageRef one = Constant(1, 1, Px(0.1f, -3, kInf, 0.3f));
  out = Unwrap(one, Constant(1, 1, Px(0, 0, 0, 0)), {.average = 1});
  ASSERT_TRUE(out);
  EXPECT_TRUE(SameImage(*out, *one));
}

// A NaN U or V names no position: the pixel is skipped, with or without the block option.
TEST(UVunwrapTest, SkipsPixelsWithNaNCoordinates) {
  ImageRef image = Pattern(4, 4);
  ImageRef uv = MakeImage(4, 4, [](int x, int y) {
    const float u = static_cast<float>(x) / 4, v = static_cast<float>(y) / 4;
    if (x == 2 && y == 1) return Px(kNaN, v, 0, 0);
    if (x == 1 && y == 3) return Px(u, kNaN, 0, 0);
    if (x == 3 && y == 3) return Px(kNaN, kNaN, 0, 0);
    return Px(u, v, 0, 0);
  });
  Written copied;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) copied[{x, y}] = image->Pixel(x, y);
  copied.erase({2, 1});
  copied.erase({1, 3});
  copied.erase({3, 3});
  ExpectOnly(Unwrap(image, uv), 4, 4, copied);
  // A pass of NaN coordinates only, flipped (1 - NaN is NaN), averaged and in blocks: nothing
  // is written.
  ImageRef nan = MakeImage(
      4, 4, [](int x, int) { return Px(x % 2 ? kNaN : 0.5f, x % 2 ? 0.5f : kNaN, 0, 1); });
  ExpectOnly(Unwrap(image, nan, {.flipX = 1, .flipY = 1, .average = 1, .block = 1}), 4, 4, {});
}

TEST(UVunwrapTest, UVPassOfAnotherSizeLeavesTheOutputCleared) {
  ImageRef image = Pattern(4, 4);
  for (auto [w, h] : {std::pair{4, 3}, std::pair{5, 4}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    ExpectOnly(Unwrap(image, IdentityUV(w, h)), 4, 4, {});
  }
}

}  // namespace

namespace {

// The column is U x W in double: 0x1.3e453p-1 x 37 is 22.9999995..., column 22; in float it
// would round to 23 (tests/tools/golden_values.py).
TEST(UVunwrapTest, ColumnsArePinnedToTheWholePixel) {
  ImageRef image = MakeImage(37, 1, [](int x, int) { return Px(x, 1, 0, 1); });
  ImageRef uv =
      MakeImage(37, 1, [](int x, int) { return Px(x == 5 ? 0x1.3e453p-1f : 0, 0, 0, 1); });
  ImageRef out = Unwrap(image, uv);
  ASSERT_TRUE(out);
  EXPECT_TRUE(SamePixel(out->Pixel(22, 0), Px(5, 1, 0, 1)));
  EXPECT_TRUE(SamePixel(out->Pixel(23, 0), Px(0, 0, 0, 0)));
}

}  // namespace
