#include "tools/utility/convolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/random.h"
#include "plugin/pixels.h"
#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"
#include "tests/tools/utility/raw_request.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::host::Image;
using kestrin::test::MakeImage;
using kestrin::test::MakeTool;
using kestrin::test::Px;
using kestrin::test::SameImage;
using kestrin::test::SamePixel;

// The filter written pixel by pixel as described: reseed at every pixel for fast sampling,
// sample the source through the duplicate sampler, float products and sums, double weight.
ImageRef Reference(const Image& src, const Image& k, bool fast, int n) {
  const int wk = k.Width(), hk = k.Height();
  return MakeImage(src.Width(), src.Height(), [&](int x, int y) {
    float a[4] = {0, 0, 0, 0};
    double w = 0.0;
    const auto visit = [&](int kx, int ky) {
      const FltPixel kp = k.Pixel(kx, ky);
      const FltPixel s = kestrin::Sample<kestrin::EdgeMode::Duplicate>(src, x + kx, y + hk - ky);
      a[0] = a[0] + kp.R * s.R;
      a[1] = a[1] + kp.G * s.G;
      a[2] = a[2] + kp.B * s.B;
      a[3] = a[3] + kp.A * s.A;
      if (kp.A > 0) w = w + kp.A;
    };
    if (wk > 0 && hk > 0) {
      if (fast) {
        kestrin::host::srand(50);
        for (int i = 0; i < n; ++i) {
          const int ky = kestrin::host::rand() % hk;
          visit(kestrin::host::rand() % wk, ky);
        }
      } else {
        for (int ky = 0; ky < hk; ++ky)
          for (int kx = 0; kx < wk; ++kx) visit(kx, ky);
      }
    }
    const auto q = [w](float v) { return static_cast<float>(v / w); };
    return Px(q(a[0]), q(a[1]), q(a[2]), q(a[3]));
  });
}

// Varied values with negative and zero alphas among them.
ImageRef Kernel(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    const float v = static_cast<float>((x * 7 + y * 13) % 11) / 10.0f - 0.2f;
    return Px(v, 1.0f - v, 0.5f * v, (x + y) % 4 == 3 ? -0.5f : v + 0.15f);
  });
}

ImageRef Source(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    return Px(std::sin(0.37f * x + y), 0.01f * x * y, static_cast<float>(x - y), 0.1f * y + 1);
  });
}

ImageRef Filter(const ImageRef& src, const ImageRef& k, bool fast, int n, int threads = 0) {
  auto tool = MakeTool("Convolution");
  tool->SetImage("Image", src);
  tool->SetImage("Kernel", k);
  tool->SetNumber("Sampling", fast ? 1 : 0);
  tool->SetNumber("Samples", n);
  return tool->Run(threads).output;
}

TEST(ConvolutionTest, DeclaresItsInputTable) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "Convolution",
      {
          {"ConvFilter", "Convolution image filter", Shape::Label, {kLabel, External(0), kPassive}},
          {"Sampling", "Use Fast Sampling", Shape::Checkbox, {kNumber, kCheckbox, Def(1.0)}},
          {"Samples",
           "Samples",
           Shape::Slider,
           {kNumber, kSlider, kInteger, Max(2500.0), Min(50.0), Def(250.0)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"Kernel", "Kernel", Shape::ImageInput, {kImage, Link(2), Required(1)}},
      });
}

TEST(ConvolutionTest, MatchesThePixelByPixelFilterBitForBit) {
  struct Case {
    int w, h, wk, hk;
    bool fast;
    int n;
  };
  // Widths around the 16-pixel blocks, kernels wider and taller than the image, and an image
  // wider than the 16.16 range, where columns from 32768 on read column 0.
  const Case cases[] = {
      {37, 6, 3, 3, false, 0},  {37, 6, 1, 1, false, 0},    {37, 6, 3, 1, false, 0},
      {37, 6, 1, 3, false, 0},  {40, 5, 5, 4, false, 0},    {7, 3, 9, 6, false, 0},
      {33, 4, 17, 2, false, 0}, {37, 6, 5, 5, true, 250},   {37, 6, 16, 16, true, 50},
      {5, 2, 3, 7, true, 77},   {32775, 1, 4, 1, false, 0}, {32775, 1, 9, 3, true, 60},
  };
  for (const Case& c : cases) {
    ImageRef src = Source(c.w, c.h), k = Kernel(c.wk, c.hk);
    ImageRef out = Filter(src, k, c.fast, c.fast ? c.n : 250);
    ASSERT_TRUE(out);
    EXPECT_TRUE(SameImage(*out, *Reference(*src, *k, c.fast, c.n)))
        << c.w << "x" << c.h << " kernel " << c.wk << "x" << c.hk << (c.fast ? " fast" : "");
  }
}

TEST(ConvolutionTest, FootprintAtTheEdges) {
  ImageRef src = kestrin::test::Pattern(20, 4);  // pixel (x, y) = (x, y, x + 10 y, 1 + y)
  // 1x1: output (x, y) is source (x, y + 1); the last row repeats, source row 0 is never read.
  ImageRef one = Filter(src, kestrin::test::Constant(1, 1, Px(1, 1, 1, 1)), false, 250);
  ASSERT_TRUE(one);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_TRUE(SamePixel(one->Pixel(x, y), src->Pixel(x, std::min(y + 1, 3)))) << x << "," << y;
  // 3x1: the mean of (x, y + 1), (x + 1, y + 1), (x + 2, y + 1), the last column repeating.
  ImageRef three = Filter(src, kestrin::test::Constant(3, 1, Px(1, 1, 1, 1)), false, 250);
  ASSERT_TRUE(three);
  for (int x : {0, 17, 18, 19}) {
    const float mean = static_cast<float>(
        (static_cast<float>(std::min(x, 19)) + std::min(x + 1, 19) + std::min(x + 2, 19)) / 3.0);
    EXPECT_EQ(three->Pixel(x, 0).R, mean) << x;
    EXPECT_EQ(three->Pixel(x, 0).G, 1.0f) << x;  // row 1
  }
  // A red-only kernel: the box average of red and alpha, green and blue 0.
  ImageRef red = Filter(src, kestrin::test::Constant(2, 2, Px(1, 0, 0, 1)), false, 250);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Pixel(4, 1).R, 4.5f);
  EXPECT_EQ(red->Pixel(4, 1).G, 0.0f);
  EXPECT_EQ(red->Pixel(4, 1).B, 0.0f);
  EXPECT_EQ(red->Pixel(4, 1).A, 3.5f);  // rows 2 and 3
}

TEST(ConvolutionTest, NoPositiveKernelAlphaDividesByZero) {
  ImageRef src = Source(20, 3);
  src->Pixel(2, 1) = Px(0, 0, 0, 0);
  // Zero alpha everywhere, and kernels that visit no position at all.
  const ImageRef kernels[] = {kestrin::test::Constant(2, 2, Px(1, 0, -1, 0)),
                              kestrin::front::NewImage(0, 3), kestrin::front::NewImage(3, 0)};
  for (const ImageRef& k : kernels) {
    for (bool fast : {false, true}) {
      ImageRef out = Filter(src, k, fast, 250);
      ASSERT_TRUE(out);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x) {
          const FltPixel o = out->Pixel(x, y);
          for (float v : {o.R, o.G, o.B, o.A}) EXPECT_FALSE(std::isfinite(v)) << x << "," << y;
        }
    }
  }
}

TEST(ConvolutionTest, RepeatableAndIndependentOfThreadsAndOfSamplesWhenExact) {
  ImageRef src = Source(53, 41), k = Kernel(6, 5);
  for (bool fast : {false, true}) {
    ImageRef one = Filter(src, k, fast, 300, 1);
    ImageRef all = Filter(src, k, fast, 300, 0);
    ImageRef again = Filter(src, k, fast, 300, 3);
    ASSERT_TRUE(one && all && again);
    EXPECT_TRUE(SameImage(*one, *all)) << fast;
    EXPECT_TRUE(SameImage(*one, *again)) << fast;
  }
  EXPECT_TRUE(SameImage(*Filter(src, k, false, 50), *Filter(src, k, false, 2500)));
  EXPECT_FALSE(SameImage(*Filter(src, k, true, 50), *Filter(src, k, true, 2500)));
  // A host may hand over a fraction: the count is truncated.
  auto tool = MakeTool("Convolution");
  ImageRef truncated = kestrin::test::RunRaw(
      *tool, {{{"Samples", 60.9}}, {}, {{"Image", src.get()}, {"Kernel", k.get()}}});
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(SameImage(*truncated, *Filter(src, k, true, 60)));
}

}  // namespace
