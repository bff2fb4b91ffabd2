#pragma once

#include <cmath>
#include <optional>

#include "plugin/kestrin.h"

namespace kestrin {

// The channel a "Multiply By Channel" button picks; None for a text that names no button.
enum class MapChannel { Red, Green, Blue, Alpha, Luminance, None };

// The button texts compared in the order "Red", "Green", "Blue", "Alpha", "Luminance".
MapChannel MapChannelOf(const FuID& button);

// The channel factor of pixel p: the chosen channel widened to double, or for "Luminance" the
// plain mean (red + green) + blue over 3 in double. None when no button was matched, and the
// caller then leaves its value unscaled.
inline std::optional<double> ChannelFactor(const FltPixel& p, MapChannel channel) {
  switch (channel) {
    case MapChannel::Red:
      return p.R;
    case MapChannel::Green:
      return p.G;
    case MapChannel::Blue:
      return p.B;
    case MapChannel::Alpha:
      return p.A;
    case MapChannel::Luminance:
      return ((static_cast<double>(p.R) + static_cast<double>(p.G)) + static_cast<double>(p.B)) /
             3.0;
    case MapChannel::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// `value` times the channel factor of p, or `value` itself when there is none.
inline double ScaledByChannel(double value, const FltPixel& p, MapChannel channel) {
  const std::optional<double> factor = ChannelFactor(p, channel);
  return factor ? value * *factor : value;
}

// 1, NaN included, at or above 1; 0 at or below 0; v between.
inline double LimitToUnit(double v) {
  if (v >= 1.0 || std::isnan(v)) return 1.0;
  if (v <= 0.0) return 0.0;
  return v;
}

// The facing mask of normal pixel n with gain k: 0 along the viewing axis, 1 in the image
// plane, times n's alpha. The length is taken in float, the normalisation and the rest in
// double; a zero or non-finite normal limits to 1.
inline float FalloffValue(const FltPixel& n, double k) {
  const float len = std::sqrt((n.R * n.R + n.G * n.G) + n.B * n.B);
  const double x = static_cast<double>(n.R) / static_cast<double>(len);
  const double y = static_cast<double>(n.G) / static_cast<double>(len);
  const double z = static_cast<double>(n.B) / static_cast<double>(len);
  const double d = (x * 0.0 + y * 0.0) + z * -1.0;
  const double f = (1.0 - std::fabs(d)) * k;
  return static_cast<float>(LimitToUnit(f) * static_cast<double>(n.A));
}

// A tool with a "Multiply By Channel" input: the falloff mask and the relighter.
template <class T>
class MapChannelTool : public Tool<T> {
 public:
  using Tool<T>::Tool;

 protected:
  Input* MultiplyByChannel() {
    return this->MultiButton("Multiply By Channel", "Map Channel",
                             {"Red", "Green", "Blue", "Luminance", "Alpha"}, "Luminance");
  }
};

class Fallof : public MapChannelTool<Fallof> {
 public:
  Fallof(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mIntensity = nullptr;
  Input* mMapChannel = nullptr;
  Input* mNormals = nullptr;
  Input* mIntensityMap = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
