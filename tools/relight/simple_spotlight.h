#pragma once

#include <cmath>

#include "plugin/kestrin.h"
#include "tools/relight/vec3.h"

namespace kestrin {

// A spotlight: float copies of the light position, the axis from the target towards the
// light (float, normalised), the cone exponent k and the intensity I.
struct Spot {
  Vec3f light{0.0f, 0.0f, 0.0f};
  Vec3f axis{0.0f, 0.0f, 0.0f};
  double k = 8.0;
  double I = 1.0;
};

// The spot of a light at `light` aimed at `target`, points in the position pass's space.
inline Spot MakeSpot(double lr, double lg, double lb, double tr, double tg, double tb, double k,
                     double I) {
  Spot s;
  s.light = {static_cast<float>(lr), static_cast<float>(lg), static_cast<float>(lb)};
  // Subtracted in double, then rounded.
  s.axis = Normalised(
      {static_cast<float>(lr - tr), static_cast<float>(lg - tg), static_cast<float>(lb - tb)});
  s.k = k;
  s.I = I;
  return s;
}

// The cosine of position pixel p's direction towards the light against the axis, in float,
// 0 where it is not above 0 (NaN included), raised to k and times I in double.
inline double SpotValue(const FltPixel& p, const Spot& s) {
  const Vec3f D = Normalised(s.light - Vec3f{p.R, p.G, p.B});
  float c = Dot(D, s.axis);
  if (!(c > 0.0f)) c = 0.0f;
  return std::pow(static_cast<double>(c), s.k) * s.I;
}

// The cosine of normal pixel n against the spot's axis, in float, 0 where it is not above 0.
inline float FacingTerm(const FltPixel& n, const Spot& s) {
  float t = Dot(Normalised({n.R, n.G, n.B}), s.axis);
  if (!(t > 0.0f)) t = 0.0f;
  return t;
}

class SimpleSpotlight : public Tool<SimpleSpotlight> {
 public:
  SimpleSpotlight(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mRed = nullptr;
  Input* mGreen = nullptr;
  Input* mBlue = nullptr;
  Input* mRed2 = nullptr;
  Input* mGreen2 = nullptr;
  Input* mBlue2 = nullptr;
  Input* mLightConeSize = nullptr;
  Input* mLightIntensity = nullptr;
  Input* mPosition = nullptr;
  Input* mNormals = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
