#pragma once

#include <cmath>

#include "tools/relight/fallof.h"

namespace kestrin {

// The light value: a point of a position pass or a direction of a normal pass.
struct LightValue {
  double r = 0.0, g = 0.0, b = 0.0;
};

// What the "Map Function" button scales by the map; None for a text that names no button.
enum class MapFunction { Intensity, Size, None };

MapFunction MapFunctionOf(const FuID& button);

// The ramp factor of a light that is full at distance S and gone at distance I.
inline double RampFactor(double S, double I) {
  return 1.0 / (S - I);
}

// The light at pixel p: the distance from p's colour to the light value, in double, mapped
// through the ramp 1 - (dist - I) q, limited to 0..1 and turned around, times p's alpha.
inline float RelightValue(const FltPixel& p, const LightValue& h, double I, double q) {
  const double dr = static_cast<double>(p.R) - h.r;
  const double dg = static_cast<double>(p.G) - h.g;
  const double db = static_cast<double>(p.B) - h.b;
  const double dist = std::sqrt((dr * dr + dg * dg) + db * db);
  const double v = 1.0 - (dist - I) * q;
  return static_cast<float>((1.0 - LimitToUnit(v)) * static_cast<double>(p.A));
}

// The light at pixel p with map pixel m scaling one of the two distances.
inline float MappedRelightValue(const FltPixel& p, const FltPixel& m, const LightValue& h, double S,
                                double I, MapFunction function, MapChannel channel) {
  switch (function) {
    case MapFunction::Intensity:
      I = ScaledByChannel(I, m, channel);
      break;
    case MapFunction::Size:
      S = ScaledByChannel(S, m, channel);
      break;
    case MapFunction::None:
      break;
  }
  return RelightValue(p, h, I, RampFactor(S, I));
}

class Relight : public MapChannelTool<Relight> {
 public:
  Relight(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mRed = nullptr;
  Input* mGreen = nullptr;
  Input* mBlue = nullptr;
  Input* mLightIntensity = nullptr;
  Input* mLightSize = nullptr;
  Input* mMapFunction = nullptr;
  Input* mMapChannel = nullptr;
  Input* mPass = nullptr;
  Input* mMap = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
