#include "tools/uv/uv_positioner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/tags.h"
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
using kestrin::test::SamePixel;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Settings {
  const char* mode = nullptr;  // null: the default
  double swap = 0, flipX = 0, flipY = 0;
  double offsetX = 0, offsetY = 0, scaleU = 1, scaleV = 1;
};

ImageRef Position(const ImageRef& uv, const ImageRef& texture, const Settings& s = {}) {
  auto tool = MakeTool("UVpositioner");
  if (s.mode) tool->SetButton("SampleMode", s.mode);
  tool->SetNumber("Swap", s.swap);
  tool->SetNumber("Flipx", s.flipX);
  tool->SetNumber("Flipy", s.flipY);
  tool->SetNumber("Xoffset", s.offsetX);
  tool->SetNumber("Yoffset", s.offsetY);
  tool->SetNumber("Uscale", s.scaleU);
  tool->SetNumber("Vscale", s.scaleV);
  tool->SetImage("UV", uv);
  tool->SetImage("Image", texture);
  return tool->Run().output;
}

// The one output pixel for a one-pixel UV pass.
FltPixel PositionOne(FltPixel uv, const ImageRef& texture, const Settings& s = {}) {
  ImageRef out = Position(Constant(1, 1, uv), texture, s);
  EXPECT_TRUE(out);
  return out ? out->Pixel(0, 0) : FltPixel{};
}

TEST(UVpositionerTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "UVpositioner",
      {
          {"UVunwrap", "Position image by UV", Shape::Label, {kLabel, External(0), kPassive}},
          {"Swap", "Swap UV", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"Flipx", "Flip X", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"Flipy", "Flip Y", Shape::Checkbox, {kNumber, kCheckbox, Def(0.0)}},
          {"SampleMode",
           "Sample Mode",
           Shape::MultiButton,
           {kChoice, kMultiButton, Button("Black"), Button("Wrap"), Button("Duplicate"),
            kMultiButtonFlag, DefaultButton("Black")}},
          {"Xoffset", "X Offset", Shape::Slider, {kNumber, kSlider, Def(0.0), Max(1.0), Min(-1.0)}},
          {"Yoffset", "Y Offset", Shape::Slider, {kNumber, kSlider, Def(0.0), Max(1.0), Min(-1.0)}},
          {"Uscale", "U Scale", Shape::Slider, {kNumber, kSlider, Def(1.0), Min(0.0)}},
          {"Vscale", "V Scale", Shape::Slider, {kNumber, kSlider, Def(1.0), Min(0.0)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(2), Required(1)}},
          {"UV", "UV", Shape::ImageInput, {kImage, Link(1), Required(1)}},
      });
}

// Which texture pixel each UV value lands on, per edge mode. The texture is 200 x 100 with
// distinct pixels, so a wrong column or row shows.
TEST(UVpositionerTest, SamplesTheTexturePixelTheUVNamesInEachEdgeMode) {
  ImageRef texture = Pattern(200, 100);
  const FltPixel zero = Px(0, 0, 0, 0);
  // Positions beyond 32767 pixels and NaN positions become the most negative fixed-point
  // value: pixel -32768, on the negative side of the texture.
  const int farX = ((-32768 % 200) + 200) % 200, farY = ((-32768 % 100) + 100) % 100;
  struct Case {
    const char* what;
    float u, v;
    const char* mode;
    int x, y;  // -1: black
  };
  const Case cases[] = {
      {"defaults", 0.25f, 0.5f, nullptr, 50, 50},
      {"just below 0 truncates to 0", -0.001f, 0.5f, "Black", 0, 50},
      {"U 1 black", 1, 0.5f, "Black", -1, -1},
      {"U 1 wrap", 1, 0.5f, "Wrap", 0, 50},
      {"U 1 duplicate", 1, 0.5f, "Duplicate", 199, 50},
      {"V 1 black", 0.25f, 1, "Black", -1, -1},
      {"V 1 wrap", 0.25f, 1, "Wrap", 50, 0},
      {"V 1 duplicate", 0.25f, 1, "Duplicate", 50, 99},
      {"U -1 wrap", -1, 0.5f, "Wrap", 0, 50},
      {"U -0.5 wrap", -0.5f, 0.5f, "Wrap", 100, 50},
      {"far U black", 200, 0.5f, "Black", -1, -1},
      {"far U wrap", 200, 0.5f, "Wrap", farX, 50},
      {"far U duplicate", 200, 0.5f, "Duplicate", 0, 50},
      {"far V duplicate", 0.25f, 400, "Duplicate", 50, 0},
      {"infinite U duplicate", kInf, 0.5f, "Duplicate", 0, 50},
      {"NaN U black", kNaN, 0.5f, "Black", -1, -1},
      {"NaN U wrap", kNaN, 0.5f, "Wrap", farX, 50},
      {"NaN U duplicate", kNaN, 0.5f, "Duplicate", 0, 50},
      {"NaN V wrap", 0.25f, kNaN, "Wrap", 50, farY},
      {"NaN V duplicate", 0.25f, kNaN, "Duplicate", 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.mode = c.mode;
    const FltPixel got = PositionOne(Px(c.u, c.v, 0.75f, 1), texture, s);
    EXPECT_TRUE(SamePixel(got, c.x < 0 ? zero : texture->Pixel(c.x, c.y)));
  }
}

TEST(UVpositionerTest, WeightsEveryChannelByTheUVAlpha) {
  ImageRef texture = Constant(4, 4, Px(0.5f, -2, 8, 0.25f));
  struct Case {
    float alpha;
    FltPixel expected;
  };
  const Case cases[] = {
      {1, Px(0.5f, -2, 8, 0.25f)},
      {0.5f, Px(0.25f, -1, 4, 0.125f)},
      {0, Px(0, 0, 0, 0)},
      {-0.0f, Px(0, 0, 0, 0)},  // counts as 0: positive zeros, not the product's signs
      {kNaN, Px(kNaN, kNaN, kNaN, kNaN)},
  };
  for (const char* mode : {"Black", "Wrap", "Duplicate"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << mode << " alpha " << c.alpha);
      Settings s;
      s.mode = mode;
      const FltPixel got = PositionOne(Px(0.5f, 0.5f, 0, c.alpha), texture, s);
      if (std::isnan(c.alpha)) {
        EXPECT_TRUE(std::isnan(got.R) && std::isnan(got.G) && std::isnan(got.B) &&
                    std::isnan(got.A));
      } else {
        EXPECT_TRUE(SamePixel(got, c.expected));
      }
    }
  }
  // Alpha 0 gives (0, 0, 0, 0) even where the sample would be black anyway or far outside.
  EXPECT_TRUE(SamePixel(PositionOne(Px(kNaN, 5, 0, 0), texture), Px(0, 0, 0, 0)));
}

// Every UV pixel lands on its own place of an output the UV pass's size, whatever the
// texture's size.
TEST(UVpositionerTest, OutputHasTheUVPassSizeAndFollowsItsPixels) {
  ImageRef texture = Pattern(256, 128);
  // UV (x / 8, y / 4) names texture pixel (32 x, 32 y).
  ImageRef uv = MakeImage(3, 2, [](int x, int y) {
    return Px(static_cast<float>(x) / 8, static_cast<float>(y) / 4, 0, 1);
  });
  ImageRef out = Position(uv, texture);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->Width(), 3);
  ASSERT_EQ(out->Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_TRUE(SamePixel(out->Pixel(x, y), texture->Pixel(32 * x, 32 * y)));

  // A smaller texture: a 1 x 1 texture under a 5 x 4 pass; U 1 lies beyond it.
  ImageRef small = Constant(1, 1, Px(1, 2, 3, 4));
  out = Position(MakeImage(5, 4, [](int x, int) { return Px(x == 4 ? 1 : 0.5f, 0.5f, 0, 1); }),
                 small);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Width(), 5);
  EXPECT_EQ(out->Height(), 4);
  EXPECT_TRUE(SamePixel(out->Pixel(3, 3), Px(1, 2, 3, 4)));
  EXPECT_TRUE(SamePixel(out->Pixel(4, 3), Px(0, 0, 0, 0)));
}

TEST(UVpositionerTest, SwapsFlipsOffsetsAndScales) {
  ImageRef texture = Pattern(200, 100);
  const FltPixel uv = Px(0.125f, 0.375f, 0, 1);  // red 0.125, green 0.375: exact in binary
  struct Case {
    const char* what;
    Settings s;
    int x, y;
  };
  const Case cases[] = {
      {"plain", {}, 25, 37},
      {"swap", {.swap = 1}, 75, 12},
      {"flip X", {.flipX = 1}, 175, 37},
      {"flip Y", {.flipY = 1}, 25, 62},
      // With the swap, flip X flips the green value: U = 1 - 0.375.
      {"swap and flip X", {.swap = 1, .flipX = 1}, 125, 12},
      // The offset is added before the scale: (0.125 + 0.5) x 2 x 200 = 250, one whole width
      // beyond 2 x 0.125 x 200 = 50; with "Wrap" it lands on column 50 again.
      {"offset then scale U", {.mode = "Wrap", .offsetX = 0.5, .scaleU = 2}, 50, 37},
      // (0.375 - 0.25) x 4 x 100 = 50; the scale first would give 125, the last row here.
      {"offset then scale V", {.mode = "Duplicate", .offsetY = -0.25, .scaleV = 4}, 25, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(SamePixel(PositionOne(uv, texture, c.s), texture->Pixel(c.x, c.y)));
  }
}

}  // namespace

namespace {

// Positions where the double arithmetic's order decides the whole pixel (columns worked out
// step by step in tests/tools/golden_values.py): over a texture whose pixel x holds x.
TEST(UVpositionerTest, PositionsArePinnedToTheWholePixel) {
  auto columns = [](int w) { return MakeImage(w, 1, [](int x, int) { return Px(x, 0, 0, 1); }); };
  // (0.9375 + 0) x 0.3 x 96 is 27 in double; 0.9375 x (0.3 x 96) would be 26.999999999999996.
  Settings scaled;
  scaled.scaleU = 0.3;
  EXPECT_EQ(PositionOne(Px(0.9375f, 0, 0, 1), columns(96), scaled).R, 27.0f);
  // 1 - U is taken in double: 393.9999977... truncates to 393 and wraps to column 193; 1 - U
  // rounded to float would reach 394.
  Settings flipped;
  flipped.mode = "Wrap";
  flipped.flipX = 1;
  flipped.offsetX = 0.3;
  flipped.scaleU = 1.7;
  EXPECT_EQ(PositionOne(Px(0x1.212122p-3f, 0, 0, 1), columns(200), flipped).R, 193.0f);
}

}  // namespace
