#pragma once

#include <optional>

#include "plugin/kestrin.h"

namespace kestrin {

// How the texture coordinates are read from a UV pass pixel. Shared with UVunwrap.
struct UVReading {
  bool swap = false;   // U from green, V from red
  bool flipX = false;  // U becomes 1 - U
  bool flipY = false;  // V becomes 1 - V
};

struct UV {
  double u, v;
};

// The texture coordinates of UV pass pixel q: red and green (swapped on request) widened to
// double, then flipped.
inline UV ReadUV(const FltPixel& q, const UVReading& r) {
  double u = static_cast<double>(r.swap ? q.G : q.R);
  double v = static_cast<double>(r.swap ? q.R : q.G);
  if (r.flipX) u = 1.0 - u;
  if (r.flipY) v = 1.0 - v;
  return {u, v};
}

// Where texture coordinates land in a width x height texture: offsets first, then the scales.
struct UVPlacement {
  double offsetX = 0.0, offsetY = 0.0;
  double scaleU = 1.0, scaleV = 1.0;
  double width = 0.0, height = 0.0;
};

struct TexturePosition {
  double x, y;
};

// In double, left to right: (U + offset) x scale x size.
inline TexturePosition PositionInTexture(UV uv, const UVPlacement& p) {
  return {(uv.u + p.offsetX) * p.scaleU * p.width, (uv.v + p.offsetY) * p.scaleV * p.height};
}

// Every channel of the texture pixel s, alpha included, multiplied by the UV alpha a in float.
inline FltPixel WeightByAlpha(const FltPixel& s, float a) {
  return FltPixel{s.B * a, s.G * a, s.R * a, s.A * a};
}

// The "Sample Mode" button as an edge mode; none for a text that names no mode.
std::optional<EdgeMode> SampleModeOf(const FuID& button);

// The output pixel for UV pass pixel q: the texture pixel at the position q names, sampled at
// whole pixels with edge mode M and weighted by q's alpha; (0, 0, 0, 0) where the alpha is 0.
template <EdgeMode M>
inline FltPixel PositionedPixel(const Image& texture, const FltPixel& q, const UVReading& r,
                                const UVPlacement& p) {
  const TexturePosition at = PositionInTexture(ReadUV(q, r), p);
  // A NaN alpha counts as not 0 and so samples, the NaN then passing to every channel.
  if (q.A == 0.0f) return FltPixel{0.0f, 0.0f, 0.0f, 0.0f};
  return WeightByAlpha(Sample<M>(texture, at.x, at.y), q.A);
}

class UVpositioner : public Tool<UVpositioner> {
 public:
  UVpositioner(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mSwap = nullptr;
  Input* mFlipX = nullptr;
  Input* mFlipY = nullptr;
  Input* mSampleMode = nullptr;
  Input* mOffsetX = nullptr;
  Input* mOffsetY = nullptr;
  Input* mScaleU = nullptr;
  Input* mScaleV = nullptr;
  Input* mImage = nullptr;
  Input* mUV = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
