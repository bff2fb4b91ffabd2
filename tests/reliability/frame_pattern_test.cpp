// Frame patterns of any width: every digit kept, so that no two frames share a file, and
// padding widths far beyond any path length read without overflow.
#include <gtest/gtest.h>

#include <string>

#include "cli/sequence.h"

namespace kestrin {
namespace {

TEST(FramePatternTest, WidePaddingKeepsEveryDigit) {
  // Thirty-six #s ask for 36 digits.
  const std::string p = "out." + std::string(36, '#') + ".exr";
  EXPECT_EQ(cli::WithFrame(p, 7), "out." + std::string(35, '0') + "7.exr");
  EXPECT_NE(cli::WithFrame(p, 7), cli::WithFrame(p, 8));
  EXPECT_EQ(cli::WithFrame("f.%040d.exr", -12), "f.-" + std::string(37, '0') + "12.exr");
  // As printf: the sign counts in the width; a narrower width than the number is no cut.
  EXPECT_EQ(cli::WithFrame("f.%04d.exr", -5), "f.-005.exr");
  EXPECT_EQ(cli::WithFrame("f.@@.exr", 12345), "f.12345.exr");
  EXPECT_EQ(cli::WithFrame("f.%d.exr", -2147483647 - 1), "f.-2147483648.exr");
}

TEST(FramePatternTest, WidthsBeyondAnyPathAreCappedNotOverflowed) {
  // A width of more digits than an int holds, once read one digit at a time past INT_MAX.
  const std::string name = cli::WithFrame("f.%0999999999999d.exr", 3);
  EXPECT_EQ(name, "f." + std::string(4095, '0') + "3.exr");
}

}  // namespace
}  // namespace kestrin
