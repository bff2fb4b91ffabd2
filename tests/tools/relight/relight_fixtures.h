// Shared by the relighting tests: the declared-input table check and one-pixel runs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

namespace kestrin::test {

// The one value a relighting tool writes to all four channels of pixel (x, y); fails the test
// when the channels differ.
inline float GreyAt(const Image& out, int x, int y) {
  const FltPixel p = out.Pixel(x, y);
  EXPECT_TRUE(SamePixel(p, FltPixel{p.B, p.B, p.B, p.B}))
      << "channels differ at " << x << "," << y << ": " << p.R << " " << p.G << " " << p.B << " "
      << p.A;
  return p.B;
}

// True when every channel of every pixel is +0 or -0.
inline bool AllZero(const Image& out) {
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      const FltPixel p = out.Pixel(x, y);
      if (p.R != 0.0f || p.G != 0.0f || p.B != 0.0f || p.A != 0.0f) return false;
    }
  return true;
}

}  // namespace kestrin::test
