// Normalizer: stretches each colour channel (or all three by one common range) so that the
// darkest and brightest values found inside the user's windows map to 0 and 1; alpha passes.
#include "tools/utility/normalizer.h"

#include <utility>

namespace kestrin {

const char* Normalizer::BuildDate() {
  return __DATE__;
}

Normalizer::Normalizer(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Auto Normalizes Color Values", "ICI");
  mLum = Checkbox("Normalize By Image Luminance (not separate channels)", "Lum", 0);
  mRMin = Slider("Min R Value To Hold In Account", "RTreshMin", {Default(0)});
  mRMax = Slider("Max R Value To Hold In Account", "RTreshMax", {Default(1)});
  mGMin = Slider("Min G Value To Hold In Account", "GTreshMin", {Default(0)});
  mGMax = Slider("Max G Value To Hold In Account", "GTreshMax", {Default(1)});
  mBMin = Slider("Min B Value To Hold In Account", "BTreshMin", {Default(0)});
  mBMax = Slider("Max B Value To Hold In Account", "BTreshMax", {Default(1)});
  mInput = ImageInput("Input", "Input", 1);
  mOutput = MainOutput();
}

void Normalizer::Process(Request* req) {
  Image* in = GetImage(mInput, req);
  if (!in) return;
  const ChannelWindow r{GetNumber(mRMin, req), GetNumber(mRMax, req)};
  const ChannelWindow g{GetNumber(mGMin, req), GetNumber(mGMax, req)};
  const ChannelWindow b{GetNumber(mBMin, req), GetNumber(mBMax, req)};
  const double lum = GetNumber(mLum, req);

  // Every pixel is written by the second pass, so the output is not cleared.
  Image* out = NewImageLike(in);

  ChannelRange rr, gr, br;
  const int width = in->Width(), height = in->Height();
  for (int y = 0; y < height; ++y) {
    const FltPixel* row = in->Row(y);
    for (int x = 0; x < width; ++x) {
      TakeIntoAccount(rr, r, row[x].R);
      TakeIntoAccount(gr, g, row[x].G);
      TakeIntoAccount(br, b, row[x].B);
    }
  }

  // The common range: the channel ranges that stayed inside their windows, red, green, blue.
  double lo = 255.0, hi = 0.0;
  for (const auto& [range, window] : {std::pair{rr, r}, std::pair{gr, g}, std::pair{br, b}}) {
    if (range.min >= window.min && range.min < lo) lo = range.min;
    if (range.max <= window.max && range.max > hi) hi = range.max;
  }

  if (lum == 1.0) {
    Walk(
        out,
        [lo, hi](const FltPixel& p) {
          return FltPixel{NormalizeCommon(p.B, lo, hi), NormalizeCommon(p.G, lo, hi),
                          NormalizeCommon(p.R, lo, hi), p.A};
        },
        in);
  } else {
    Walk(
        out,
        [&](const FltPixel& p) {
          return FltPixel{NormalizeChannel(p.B, br, b), NormalizeChannel(p.G, gr, g),
                          NormalizeChannel(p.R, rr, r), p.A};
        },
        in);
  }
  mOutput->Set(req, out);
}

}  // namespace kestrin
