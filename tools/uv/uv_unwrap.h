#pragma once

#include <cmath>
#include <optional>

#include "plugin/kestrin.h"
#include "tools/uv/uv_positioner.h"

namespace kestrin {

struct UnwrapPosition {
  double x, y;
};

// Where a pixel with texture coordinates uv lands in a width x height output: U x width and
// V x height, clamped to the output's columns and rows and kept as doubles. None when U or V
// is NaN: such a pixel names no position and is skipped.
inline std::optional<UnwrapPosition> UnwrapPositionOf(UV uv, double width, double height) {
  if (std::isnan(uv.u) || std::isnan(uv.v)) return std::nullopt;
  double cx = uv.u * width, cy = uv.v * height;
  if (cx < 0) cx = 0;
  if (cx >= width) cx = width - 1;
  if (cy < 0) cy = 0;
  if (cy >= height) cy = height - 1;
  return UnwrapPosition{cx, cy};
}

// The mean of pixel (x, y) of s and of its four neighbours that lie inside s, taken left,
// right, above, below; each channel summed in double from the pixel's own value.
FltPixel NeighbourMean(const Image& s, int x, int y);

class UVunwrap : public Tool<UVunwrap> {
 public:
  UVunwrap(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mSwap = nullptr;
  Input* mFlipX = nullptr;
  Input* mFlipY = nullptr;
  Input* mAverage = nullptr;
  Input* mBlock = nullptr;
  Input* mImage = nullptr;
  Input* mUV = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
