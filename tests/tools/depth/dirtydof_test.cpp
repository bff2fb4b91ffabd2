/*
 * Tests the DirtyDof tool on small made-up scenes. Blur runs the tool with the settings of a
 * Camera, and Reference works out the same image one pixel at a time, so that the two can be
 * compared bit for bit. Reference shares the depth limits, the sampler and the random generator
 * with the tool, so the comparison covers the loop around them. The other tests use scenes simple
 * enough to work out by hand which samples a pixel takes.
 */
#include "tools/depth/dirtydof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/random.h"
#include "plugin/kestrin.h"
#include "tests/support/fixtures.h"
#include "tests/tools/depth/depth_fixtures.h"
#include "tools/depth/focalc.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::host::FltPixel;
using kestrin::host::Image;
using kestrin::test::MakeImage;
using kestrin::test::MakeTool;
using kestrin::test::Px;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A focus distance a depth pixel can hold exactly.
const double kFocus = static_cast<double>(9.107735f);

// The defaults equal those the tool declares, which the thread test relies on when it compares a
// tool left at its defaults with a Blur of Camera{}.
struct Camera {
  double planeOfFocus = 9.107735;
  int f = 50, samples = 20;
  double N = 2.8, w = 0.98, h = 0.735;
  double blur = 1;
};

// Every pixel computed step by step as the tool is defined: reseed, draw, sample with the
// duplicating sampler, no tables.
ImageRef Reference(const Image& colour, const Image& depth, const Camera& c) {
  using kestrin::EdgeMode;
  using kestrin::Sample;
  const double Smm = std::fabs(c.planeOfFocus) * 1000, R = 15.0, fd = c.f;
  const auto dof = kestrin::ComputeDofFigures(fd, std::fabs(c.planeOfFocus), c.w, c.h, c.N);
  auto mean = [](const FltPixel& p) { return (p.G + p.R + p.B) / 3; };
  // The thin-lens blur circle in mm, for a depth in metres. With f 50, N 2.8 and the focus at
  // 9.107735 m, a depth of 2 gives 892.857 * 7107.735 / (9057.735 * 2000) = 0.3503. Depth 0
  // divides by zero and gives infinity.
  auto diameter = [&](float z) {
    const double D = std::fabs(static_cast<double>(z) * 1000);
    return std::fabs(((fd / c.N) * fd) * (D - Smm) / ((Smm - fd) * D));
  };
  ImageRef out = kestrin::front::NewImage(colour.Width(), colour.Height());
  for (int y = 0; y < colour.Height(); ++y)
    for (int x = 0; x < colour.Width(); ++x) {
      const FltPixel P = colour.Pixel(x, y);
      const float zc = mean(depth.Pixel(x, y));
      if (c.blur == 0) {
        const float d = static_cast<float>(diameter(zc));
        out->Pixel(x, y) = FltPixel{d, d, d, d};
        continue;
      }
      // The sums start with the pixel itself, so it counts once before any sample is drawn.
      FltPixel A = P;
      double W = P.A;
      const float z = std::fabs(zc);
      // The same seed for each pixel gives each the same offsets, whatever order the pixels are
      // computed in. A second batch goes on with the sequence instead of repeating the first
      // batch's offsets.
      kestrin::host::srand(50);
      auto batch = [&](bool depthTest) {
        for (int j = 0; j < c.samples; ++j) {
          // The first draw moves y and the second x; swapping them would change the picture. A
          // draw of 250 leaves 50, which becomes -0.5 and moves the sample 7.5 pixels up or left.
          const int r1 = kestrin::host::rand(), r2 = kestrin::host::rand();
          const double sy = ((r1 % 200) / 100.0 - 1) * R + y;
          const double sx = ((r2 % 200) / 100.0 - 1) * R + x;
          const float zs = mean(Sample<EdgeMode::Duplicate>(depth, sx, sy));
          // Half the sample's own circle, counted in units of CoC and compared with a distance in
          // pixels. The sample is taken when its circle reaches this pixel; with the depth test it
          // must also be strictly nearer.
          const double reach = (diameter(zs) / dof.CoC) * 0.5;
          const bool taken = depthTest
                                 ? z > std::fabs(zs) &&
                                       reach > std::sqrt((y - sy) * (y - sy) + (x - sx) * (x - sx))
                                 : reach > std::sqrt((x - sx) * (x - sx) + (y - sy) * (y - sy));
          // A rejected sample adds the centre pixel instead, so a batch adds `samples` pixels
          // however many are taken.
          const FltPixel q = taken ? Sample<EdgeMode::Duplicate>(colour, sx, sy) : P;
          A.R += q.R, A.G += q.G, A.B += q.B, A.A += q.A;
          if (q.A > 0) W += q.A;
        }
      };
      // These are separate tests, not a chain. With an infinite far limit DoFF is 0, so a depth
      // short of the near limit passes both the second and the third and runs two batches. A NaN
      // depth passes none and keeps only its own colour.
      if (dof.DoFF >= z && z >= dof.DoFN) batch(true);
      if (z < dof.DoFN) batch(false);
      if (z > dof.DoFF) batch(true);
      // With no positive alpha the sums stay undivided, which lets a later test count samples from
      // the colour.
      if (W > 0) {
        A.R = static_cast<float>(A.R / W), A.G = static_cast<float>(A.G / W);
        A.B = static_cast<float>(A.B / W), A.A = static_cast<float>(A.A / W);
      }
      out->Pixel(x, y) = A;
    }
  return out;
}

ImageRef Blur(const ImageRef& colour, const ImageRef& depth, const Camera& c, int threads = 0) {
  auto tool = MakeTool("DirtyDof");
  tool->SetImage("Image", colour);
  tool->SetImage("Zdepth", depth);
  tool->SetNumber("PlaneOfFocus", c.planeOfFocus);
  tool->SetNumber("FocalLength", c.f);
  tool->SetNumber("cSamples", c.samples);
  tool->SetNumber("Fstop", c.N);
  tool->SetNumber("ApertureWidth", c.w);
  tool->SetNumber("ApertureHeight", c.h);
  tool->SetNumber("DoBlur", c.blur);
  return tool->Run(threads).output;
}

// A scene whose depths spread across the near limit, the focus and the far limit, with
// partly transparent and odd pixels; the depth pass may be larger than the colour image.
ImageRef SceneColour(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    // Alpha takes three values: (0, 0) gets 0, (1, 1) gets 0.5 because 7 + 1 divides by 4, and (1,
    // 0) gets 1.
    const float a = (x + y) % 5 == 0 ? 0.0f : ((x * 7 + y) % 4 == 0 ? 0.5f : 1.0f);
    return Px(0.1f * (x % 9), 0.05f * (y % 13), 0.3f + 0.02f * x, a);
  });
}
ImageRef SceneDepth(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    // Depths run from 0.5 to 0.5 + 0.35 * 79 = 28.15, so the default camera meets all three
    // ranges. The three special pixels below lie inside even the smallest scene, 23 x 17.
    float z = 0.5f + 0.35f * static_cast<float>((x * 3 + y * 5) % 80);
    if (x == 7 && y == 3) z = 0;
    if (x == 2 && y == 9) z = kNaN;
    if (x == 11 && y == 1) z = -4;
    return Px(z, z * 1.01f, z * 0.99f, 1);
  });
}

TEST(DirtyDofTest, DeclaresItsPageInOrder) {
  using namespace kestrin::test::attr;
  // The order of attributes is compared too: cSamples lists Max before Min, FocalLength Min before
  // Max.
  kestrin::test::ExpectDeclares(
      "DirtyDof",
      {
          {"DirtyDOF", "Dirty Depth Of Field", Shape::Label, {kLabel, External(0), kPassive}},
          {"DoBlur", "Do Blur", Shape::Checkbox, {kNumber, kCheckbox, Def(1.0)}},
          {"cSamples",
           "Circular Samples",
           Shape::Slider,
           {kNumber, kSlider, kInteger, Max(500.0), Min(3.0), Def(20.0)}},
          {"BleedThreshold",
           "Bleed Threshold",
           Shape::Slider,
           {kNumber, kSlider, Max(100.0), Min(0.5), Def(7.0)}},
          {"PlaneOfFocus",
           "Plane Of Focus (m)",
           Shape::ColourChannel,
           {kNumber, kColour, Def(9.107735), Group(1), Channel(0)}},
          {"FocalLength",
           "FocalLength",
           Shape::Slider,
           {kNumber, kSlider, Min(4.0), Max(400.0), Def(50.0), kInteger}},
          {"Fstop", "Fstop", Shape::Slider, {kNumber, kSlider, Min(0.0), Def(2.8)}},
          {"ApertureWidth",
           "Aperture Width (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.98)}},
          {"ApertureHeight",
           "Aperture Height (inch)",
           Shape::Slider,
           {kNumber, kSlider, Min(0.0), Def(0.735)}},
          {"Image", "Image", Shape::ImageInput, {kImage, Link(1), Required(1)}},
          {"Zdepth", "Zdepth", Shape::ImageInput, {kImage, Link(2), Required(1)}},
      });
  EXPECT_THROW(MakeTool("DirtyDof")->Run(), kestrin::front::Refused);  // both images Required
}

TEST(DirtyDofTest, MatchesTheStepByStepDefinitionBitForBit) {
  Camera farInfinite;
  farInfinite.planeOfFocus = 100;  // the far limit is infinite: DoFF is 0
  Camera few;
  few.samples = 3;
  few.f = 85;
  few.N = 1.4;
  Camera many;
  many.samples = 77;
  many.planeOfFocus = -4;  // the magnitude counts
  const Camera cases[] = {Camera{}, farInfinite, few, many};
  auto colour = SceneColour(23, 17);
  // The larger depth pass has real depths beyond the colour image's right and bottom edges, where
  // the colour sampler has to repeat its last pixels.
  for (const auto& depth : {SceneDepth(23, 17), SceneDepth(40, 35)}) {
    for (const Camera& c : cases) {
      SCOPED_TRACE(testing::Message() << "focus " << c.planeOfFocus << " samples " << c.samples
                                      << " depth " << depth->Width());
      auto got = Blur(colour, depth, c);
      ASSERT_TRUE(got);
      EXPECT_TRUE(kestrin::test::SameImage(*got, *Reference(*colour, *depth, c)));
    }
  }
}

TEST(DirtyDofTest, WithoutBlurOutputsTheBlurDiameter) {
  // The first depth is the focus itself, which is why kFocus is a value a float can hold: the
  // difference, and so the diameter, is then exactly 0.
  auto depth = MakeImage(4, 1, [](int x, int) {
    const float z[] = {static_cast<float>(kFocus), 0, 2, 1000};
    return Px(z[x], z[x], z[x], 0.3f);
  });
  Camera c;
  c.planeOfFocus = kFocus;
  c.blur = 0;
  auto out = Blur(kestrin::test::Constant(4, 1, Px(1, 1, 1, 1)), depth, c);
  ASSERT_TRUE(out);
  const float expected[] = {0, kInf, 0x1.66bap-2f, 0x1.9014fp-4f};  // tests/tools/golden_values.py
  for (int x = 0; x < 4; ++x) {
    const FltPixel p = out->Pixel(x, 0);
    EXPECT_EQ(p.R, expected[x]) << x;
    EXPECT_TRUE(p.G == p.R && p.B == p.R && p.A == p.R) << x;  // grey, alpha included
  }
  // Thin lens: |((f / N) f)(D - S) / ((S - f) D)| mm, with D and S in mm, to the bit.
  EXPECT_NEAR(kestrin::BlurDiameter(2, 50, 2.8, kFocus * 1000), 0.350319, 1e-6);
  EXPECT_EQ(kestrin::BlurDiameter(29.79633f, 124, 2.8, 9107.735), 0x1.b29b5b80f6b1p-2);
  // The depth: (green + red + blue) / 3 in float, in that order.
  EXPECT_EQ(kestrin::DepthOf(Px(14.332556f, 17.740807f, 6.940105f, 1)), 0x1.a024c8p+3f);
}

// Every pixel of a uniform scene adds one pixel per sample; with alpha 0 the weight stays 0,
// so the colour counts the samples the pixel ran: 1 + batches x Samples.
TEST(DirtyDofTest, RunsTheBatchesItsDepthCallsFor) {
  Camera focused;  // near 7.52 m, far 11.54 m
  Camera beyond;
  beyond.planeOfFocus = 100;  // near 30.1 m, far infinite
  struct Case {
    const Camera& c;
    float z;
    int batches;
  } cases[] = {
      {focused, 10, 1},   {focused, 5, 1}, {focused, 20, 1}, {focused, -20, 1}, {focused, 0, 1},
      {focused, kNaN, 0}, {beyond, 10, 2}, {beyond, 50, 1},  {beyond, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "focus " << k.c.planeOfFocus << " z " << k.z);
    auto out = Blur(kestrin::test::Constant(5, 4, Px(1, 1, 1, 0)),
                    kestrin::test::Constant(5, 4, Px(k.z, k.z, k.z, 1)), k.c);
    // One batch of 20 gives 1 + 20 = 21, two give 41, and the NaN depth leaves 1. The scene is
    // uniform, so it makes no difference whether a sample is taken or rejected.
    const float expected = 1.0f + static_cast<float>(k.batches * k.c.samples);
    EXPECT_EQ(out->Pixel(2, 1).R, expected);
    EXPECT_EQ(out->Pixel(2, 1).A, 0.0f);
  }
}

TEST(DirtyDofTest, InFocusPixelsKeepTheirColourUnpremultiplied) {
  Camera c;
  c.planeOfFocus = kFocus;
  auto depth = kestrin::test::Constant(6, 6, Px(kFocus, kFocus, kFocus, 1));
  auto opaque = Blur(kestrin::test::Constant(6, 6, Px(0.2f, 0.4f, 0.6f, 1)), depth, c);
  // At alpha 0.5 the red sum is 21 * 0.2 = 4.2 and the weight 21 * 0.5 = 10.5, which gives 0.4.
  auto half = Blur(kestrin::test::Constant(6, 6, Px(0.2f, 0.4f, 0.6f, 0.5f)), depth, c);
  // Nothing is taken: the mean of 1 + Samples copies of each pixel.
  for (const FltPixel& p : {opaque->Pixel(0, 0), opaque->Pixel(3, 4), opaque->Pixel(5, 5)})
    EXPECT_NEAR(p.G, 0.4f, 1e-6);
  EXPECT_NEAR(opaque->Pixel(3, 4).R, 0.2f, 1e-6);
  EXPECT_NEAR(opaque->Pixel(3, 4).B, 0.6f, 1e-6);
  // Divided by the summed alpha: the colour comes out un-premultiplied, alpha 1.
  EXPECT_NEAR(half->Pixel(3, 4).R, 0.4f, 1e-6);
  EXPECT_NEAR(half->Pixel(3, 4).G, 0.8f, 1e-6);
  EXPECT_NEAR(half->Pixel(3, 4).B, 1.2f, 1e-6);
  EXPECT_NEAR(half->Pixel(3, 4).A, 1.0f, 1e-6);
}

// A 16 x 16 scene: a centre square of red on blue surroundings at another depth.
ImageRef Square(float inside, float outside) {
  // The square covers pixels 6 to 9 both ways and must match the one in RedSquareOnBlue, so that
  // colour tells which depth a sample came from.
  return MakeImage(16, 16, [=](int x, int y) {
    const bool in = x >= 6 && x < 10 && y >= 6 && y < 10;
    const float z = in ? inside : outside;
    return Px(z, z, z, 1);
  });
}
ImageRef RedSquareOnBlue() {
  return MakeImage(16, 16, [](int x, int y) {
    const bool in = x >= 6 && x < 10 && y >= 6 && y < 10;
    return in ? Px(1, 0, 0, 1) : Px(0, 0, 1, 1);
  });
}

TEST(DirtyDofTest, OnlyNearerSamplesSpreadFromTheNearLimitOn) {
  Camera c;
  c.planeOfFocus = kFocus;
  c.N = 0.5;  // a wide aperture: the background's circles reach some 13 pixels
  const float focus = static_cast<float>(kFocus);
  auto blueInSquare = [](const ImageRef& image) {
    float sum = 0;
    for (int y = 6; y < 10; ++y)
      for (int x = 6; x < 10; ++x) sum += image->Pixel(x, y).B;
    return sum;
  };
  // A sharp square before a defocused background: background never spreads over it.
  auto sharp = Blur(RedSquareOnBlue(), Square(focus, 1000), c);
  // Exactly 0: the square's pixels lie within the limits, so the depth test turns away every
  // farther background sample.
  EXPECT_EQ(blueInSquare(sharp), 0.0f);
  EXPECT_NEAR(sharp->Pixel(7, 7).R, 1.0f, 1e-6);
  // The same square in front of the near limit takes the background's samples too.
  auto front = Blur(RedSquareOnBlue(), Square(1, 1000), c);
  EXPECT_GT(blueInSquare(front), 0.1f);
  // A defocused foreground square spreads over a sharp surrounding.
  auto spill = Blur(RedSquareOnBlue(), Square(1, focus), c);
  // Pixel (4, 7) lies two pixels left of the square. Its samples in the square are nearer and have
  // wide circles, so it takes their red.
  EXPECT_GT(spill->Pixel(4, 7).R, 0.0f);
  // In the first scene the square is nearer as well, but in focus: its circle is 0 and reaches
  // nothing.
  EXPECT_EQ(sharp->Pixel(4, 7).R, 0.0f);
}

TEST(DirtyDofTest, IsTheSameOnAnyThreadsAndIgnoresTheBleedThreshold) {
  auto colour = SceneColour(70, 50);
  auto depth = SceneDepth(70, 50);
  const Camera c;
  auto one = Blur(colour, depth, c, 1);
  auto all = Blur(colour, depth, c);
  auto again = Blur(colour, depth, c);
  EXPECT_TRUE(kestrin::test::SameImage(*one, *all));
  EXPECT_TRUE(kestrin::test::SameImage(*all, *again));

  // Blur does not set BleedThreshold, so a tool is set up here directly. The thresholds are the
  // slider's minimum, default and maximum.
  auto tool = MakeTool("DirtyDof");
  tool->SetImage("Image", colour);
  tool->SetImage("Zdepth", depth);
  for (double threshold : {0.5, 7.0, 100.0}) {
    tool->SetNumber("BleedThreshold", threshold);
    EXPECT_TRUE(kestrin::test::SameImage(*tool->Run().output, *all)) << threshold;
  }
}

TEST(DirtyDofTest, ASmallerDepthPassLeavesTheOutputCleared) {
  auto colour = kestrin::test::Constant(6, 5, Px(1, 1, 1, 1));
  // One pass is a column too narrow, the other a row too short. Either way there is still an
  // output of the colour image's size, zero in all channels, alpha included.
  for (const auto& depth : {kestrin::test::Constant(5, 5, Px(3, 3, 3, 1)),
                            kestrin::test::Constant(6, 4, Px(3, 3, 3, 1))}) {
    auto out = Blur(colour, depth, Camera{});
    ASSERT_TRUE(out);
    EXPECT_TRUE(kestrin::test::SameImage(*out, *kestrin::test::Constant(6, 5, Px(0, 0, 0, 0))));
  }
}

}  // namespace
