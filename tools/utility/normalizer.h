#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

// The values of one colour channel taken into account: from min to max, both included.
struct ChannelWindow {
  double min = 0.0;
  double max = 1.0;
};

// The darkest and brightest values found inside a window. The search starts from 255 and 0,
// so values above 255 never become the minimum and negative values never the maximum.
struct ChannelRange {
  double min = 255.0;
  double max = 0.0;
};

// Takes one channel value into the range search; NaN fails every test and is ignored.
inline void TakeIntoAccount(ChannelRange& range, const ChannelWindow& window, float value) {
  const double v = static_cast<double>(value);
  if (v >= window.min && v < range.min) range.min = v;
  if (v <= window.max && v > range.max) range.max = v;
}

// Per-channel mode stretches a channel by its own range unless the range is flat or its search
// never moved past the window.
inline bool HasOwnRange(const ChannelRange& range, const ChannelWindow& window) {
  return range.max - range.min != 0.0 && range.max <= window.max && range.min >= window.min;
}

// Per-channel mode: v stretched by its channel's own range, or 0 where it has none.
inline float NormalizeChannel(float v, const ChannelRange& range, const ChannelWindow& window) {
  const double d = range.max - range.min;
  if (HasOwnRange(range, window)) {
    return static_cast<float>((static_cast<double>(v) - range.min) / d);
  }
  return 0.0f;
}

// Common mode: v stretched by the range shared by the three colour channels.
inline float NormalizeCommon(float v, double lo, double hi) {
  const double d = hi - lo;
  if (d == 0.0) return 0.0f;
  return static_cast<float>((static_cast<double>(v) - lo) / d);
}

class Normalizer : public Tool<Normalizer> {
 public:
  Normalizer(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mLum = nullptr;
  Input* mRMin = nullptr;
  Input* mRMax = nullptr;
  Input* mGMin = nullptr;
  Input* mGMax = nullptr;
  Input* mBMin = nullptr;
  Input* mBMax = nullptr;
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
