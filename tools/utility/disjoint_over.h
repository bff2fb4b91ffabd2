#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

// The disjoint-over composite of foreground f over background b. Where the two coverages sum
// below one the images add; otherwise the background is scaled by k = (1 - f.alpha) / b.alpha
// so that it fills only the coverage the foreground leaves free (k = 1 over a zero background
// alpha, so there is no division by zero). The sum of alphas and the additions are in float,
// k and the scaled sums in double.
inline FltPixel DisjointOverPixel(const FltPixel& b, const FltPixel& f) {
  const float s = f.A + b.A;
  if (s < 1.0f) return FltPixel{b.B + f.B, b.G + f.G, b.R + f.R, s};
  const double k = b.A == 0.0f ? 1.0 : (1.0 - static_cast<double>(f.A)) / static_cast<double>(b.A);
  const auto scaled = [k](float bg, float fg) {
    return static_cast<float>(static_cast<double>(bg) * k + static_cast<double>(fg));
  };
  return FltPixel{scaled(b.B, f.B), scaled(b.G, f.G), scaled(b.R, f.R), scaled(b.A, f.A)};
}

class DisjointOver : public Tool<DisjointOver> {
 public:
  DisjointOver(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mForeground = nullptr;
  Input* mBackground = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
