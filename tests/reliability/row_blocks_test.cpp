// Tools on several threads: every tool gives the same bytes on one thread and on many, on
// images of several row blocks with a short last one; a per-pixel walk gives each row what that
// row alone gives; Normalizer's ranges, found block by block, are the one pass's to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/front.h"
#include "tests/support/fixtures.h"

namespace kestrin {

using front::ImageRef;
using host::FltPixel;
using test::Px;

namespace {

// 1024 float pixels a row are 16 KiB, so a megabyte block holds 64 rows: 200 rows are three
// whole blocks and a short one.
constexpr int kWidth = 1024, kHeight = 200;

// A channel value from a hash of (x, y, seed): mostly in [-2, 2], now and then 0, -0, a NaN or
// an infinity, so that every branch of every tool is taken somewhere.
float Noise(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^
               static_cast<uint32_t>(seed) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  switch (h % 97) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return 0.0f;
    case 3:
      return -0.0f;
    default:
      return static_cast<float>(h >> 8) / static_cast<float>(1 << 22) - 2.0f;
  }
}

ImageRef NoisyImage(int w, int h, int seed, int row0 = 0) {
  return test::MakeImage(w, h, [=](int x, int y) {
    const int r = row0 + y, s = seed * 4;
    return Px(Noise(x, r, s), Noise(x, r, s + 1), Noise(x, r, s + 2), Noise(x, r, s + 3));
  });
}

// Every image input of the tool connected to its own noisy image; the inputs in order.
std::vector<ImageRef> ConnectNoisy(front::Tool& tool, int w, int h, int row0 = 0) {
  std::vector<ImageRef> images;
  int seed = 1;
  for (const front::InputInfo& in : tool.Inputs()) {
    if (!in.IsImage()) continue;
    images.push_back(NoisyImage(w, h, seed++, row0));
    tool.SetImage(in.id, images.back());
  }
  return images;
}

TEST(RowBlocksTest, EveryToolGivesTheSameBytesOnOneThreadAndOnMany) {
  test::LoadPluginOnce();
  const std::vector<front::ToolEntry> tools = front::Catalogue();
  ASSERT_EQ(tools.size(), 17u);
  for (const front::ToolEntry& entry : tools) {
    front::Tool tool(*entry.reg);
    const auto inputs = ConnectNoisy(tool, kWidth, kHeight);
    const ImageRef one = tool.Run(1).output;
    ASSERT_TRUE(one) << entry.idName;
    for (int threads : {3, 8}) {
      const ImageRef many = tool.Run(threads).output;
      ASSERT_TRUE(many) << entry.idName;
      EXPECT_TRUE(test::SameImage(*one, *many)) << entry.idName << " on " << threads << " threads";
    }
  }
}

// Output row y of a per-pixel tool depends on row y of its inputs only: each row a block starts
// or ends at (and the last), run as a one-row image of its own, must come out as it does in the
// whole frame. A block lost, run twice or placed at the wrong rows shows here.
TEST(RowBlocksTest, PerPixelToolsGiveEachRowWhatThatRowAloneGives) {
  const char* perPixel[] = {"FoCalc",       "ZRemapper",          "ZDevider",
                            "Falloff",      "IntuitiveRelighter", "SimpleSpotlight",
                            "DisjointOver", "ExposeNaNPixels",    "ClipMotionVectors"};
  for (const char* id : perPixel) {
    auto tool = test::MakeTool(id);
    ConnectNoisy(*tool, kWidth, kHeight);
    const ImageRef whole = tool->Run(8).output;
    ASSERT_TRUE(whole) << id;
    for (int y : {0, 63, 64, 127, 128, 191, 192, kHeight - 1}) {
      ConnectNoisy(*tool, kWidth, 1, y);
      const ImageRef row = tool->Run(1).output;
      ASSERT_TRUE(row) << id;
      EXPECT_EQ(std::memcmp(row->Row(0), whole->Row(y), sizeof(FltPixel) * kWidth), 0)
          << id << " row " << y;
    }
  }
}

// Red: 0.5 everywhere but 1 in the second block and 0.25 in the last, so both ends of the range
// are found away from the first block. Green: 0.5 but for a +0 and a -0 in the first and last
// blocks; the first seen is the minimum, and (-0 - min) is -0 only when the minimum is +0.
TEST(RowBlocksTest, NormalizerFindsItsRangesAcrossBlocksAsOnePassDoes) {
  for (const bool plusZeroFirst : {true, false}) {
    const float first = plusZeroFirst ? 0.0f : -0.0f, last = plusZeroFirst ? -0.0f : 0.0f;
    const ImageRef in = test::MakeImage(kWidth, kHeight, [&](int x, int y) {
      const float r = y == 100 && x == 7 ? 1.0f : y == 195 && x == 9 ? 0.25f : 0.5f;
      const float g = y == 5 && x == 3 ? first : y == 196 && x == 3 ? last : 0.5f;
      return Px(r, g, 0.5f, 1.0f);
    });
    for (int threads : {1, 8}) {
      auto tool = test::MakeTool("Normalizer");
      tool->SetImage("Input", in);
      const ImageRef out = tool->Run(threads).output;
      ASSERT_TRUE(out);
      EXPECT_EQ(out->Pixel(7, 100).R, 1.0f);
      EXPECT_EQ(out->Pixel(9, 195).R, 0.0f);
      EXPECT_EQ(out->Pixel(0, 0).R, static_cast<float>((0.5 - 0.25) / (1.0 - 0.25)));
      const float zeroOut = out->Pixel(3, plusZeroFirst ? 196 : 5).G;
      EXPECT_EQ(zeroOut, 0.0f);
      EXPECT_EQ(std::signbit(zeroOut), plusZeroFirst) << threads << " threads";
      EXPECT_EQ(out->Pixel(0, 0).G, static_cast<float>(0.5 / 0.5));
    }
  }
}

}  // namespace

}  // namespace kestrin
