#pragma once

#include <cmath>

#include "plugin/kestrin.h"

namespace kestrin {

// The "Clip Mode" choice; Other stands for a value matching no button.
enum class ClipMode { Clip, Devide, Disable, Other };

// The limits of one frame: the length limit and the factor for the vectors changed.
struct ClipSettings {
  double maxLength = 50.0;
  double multiplier = 1.0;
  ClipMode mode = ClipMode::Clip;
};

// One motion vector (red, green, blue) limited to the maximum length. The length is single
// precision (squares summed green, red, blue), the scaling double precision. A vector below
// the limit passes bit for bit; a NaN length counts as over-long.
inline FltPixel ClipMotionVector(const FltPixel& p, const ClipSettings& s) {
  const float length = std::sqrt(p.G * p.G + p.R * p.R + p.B * p.B);
  const double len = static_cast<double>(length);
  if (s.maxLength > len) return p;
  switch (s.mode) {
    case ClipMode::Clip: {
      const auto clip = [&](float v) {
        return static_cast<float>(static_cast<double>(v) / len * s.maxLength * s.multiplier);
      };
      return FltPixel{clip(p.B), clip(p.G), clip(p.R), p.A};
    }
    case ClipMode::Devide: {
      const auto devide = [&](float v) {
        return static_cast<float>(static_cast<double>(v) / len * s.multiplier);
      };
      return FltPixel{devide(p.B), devide(p.G), devide(p.R), p.A};
    }
    case ClipMode::Disable:
      return FltPixel{0.0f, 0.0f, 0.0f, p.A};
    case ClipMode::Other:
      return p;
  }
  return p;
}

class ClipMotionVectors : public Tool<ClipMotionVectors> {
 public:
  ClipMotionVectors(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mMaxLength = nullptr;
  Input* mMultiplier = nullptr;
  Input* mMode = nullptr;
  Input* mImage = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
