// Normalizer: stretches each colour channel (or all three by one common range) so that the
// darkest and brightest values found inside the user's windows map to 0 and 1; alpha passes.
#include "tools/utility/normalizer.h"

#include <limits>
#include <utility>
#include <vector>

namespace kestrin {

namespace {

// Both passes take the three colour channels of a pixel together, in one vector of four
// doubles (blue, green, red, alpha, as a pixel lies in memory): a 16-byte load, one widening
// and the per-channel steps of TakeIntoAccount and NormalizeChannel as lane-wise operations,
// the same IEEE operations in the same order for every channel, so every bit is as the
// one-channel helpers give it. Alpha's lane takes no part: its window is NaN, which fails
// every test, and it is written back from the input's own bits.
using Double4 = double __attribute__((vector_size(32)));
using Mask4 = long long __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));

// Vectors cross function boundaries as arrays, and are loaded in place: code built for the
// machine baseline has no 32-byte registers to pass or return them in.
#define KESTRIN_LOAD(to, from) __builtin_memcpy(&(to), (from), sizeof(to))

struct Ranges {
  double min[4], max[4];
};

// The range search of every channel over rows y0..y1-1, pixel by pixel in the walk's order: a
// lane's running minimum takes v where v >= the window's minimum and v < the minimum so far, as
// TakeIntoAccount does, so ties (+0 and -0) keep the first seen. `found` holds the range so far
// and is carried on, so that blocks of rows searched in turn from one another's results give the
// one-pass search's bits; CombineRanges folds blocks searched apart by the same rule.
__attribute__((target_clones("avx2", "default"))) void SearchRanges(const Image& in, int y0, int y1,
                                                                    const double (&windowMin)[4],
                                                                    const double (&windowMax)[4],
                                                                    Ranges& found) {
  Double4 wMin, wMax, lo, hi;
  KESTRIN_LOAD(wMin, windowMin);
  KESTRIN_LOAD(wMax, windowMax);
  KESTRIN_LOAD(lo, found.min);
  KESTRIN_LOAD(hi, found.max);
  const int width = in.Width();
  for (int y = y0; y < y1; ++y) {
    const FltPixel* row = in.Row(y);
    for (int x = 0; x < width; ++x) {
      Float4 f;
      KESTRIN_LOAD(f, &row[x]);
      const Double4 v = __builtin_convertvector(f, Double4);
      const Mask4 lower = (v >= wMin) & (v < lo);
      const Mask4 higher = (v <= wMax) & (v > hi);
      lo = lower ? v : lo;
      hi = higher ? v : hi;
    }
  }
  __builtin_memcpy(found.min, &lo, sizeof lo);
  __builtin_memcpy(found.max, &hi, sizeof hi);
}

// A block's range taken into the range of the blocks before it. A block's minimum is the first
// of its smallest in-window values (or the starting 255), so the strict test below keeps the
// earlier block's on a tie and ignores a block that found nothing: min and max fold exactly, in
// block order, to what one pass over all rows finds.
void CombineRanges(Ranges& so_far, const Ranges& block, const double (&windowMin)[4],
                   const double (&windowMax)[4]) {
  for (int c = 0; c < 4; ++c) {
    const double lo = block.min[c], hi = block.max[c];
    if (lo >= windowMin[c] && lo < so_far.min[c]) so_far.min[c] = lo;
    if (hi <= windowMax[c] && hi > so_far.max[c]) so_far.max[c] = hi;
  }
}

// out = (v - from) / span narrowed to float in the lanes of `keep`, +0 elsewhere; alpha as
// it came.
__attribute__((target_clones("avx2", "default"))) void Stretch(const Image& in, Image& out, int y0,
                                                               int y1, const double (&fromLanes)[4],
                                                               const double (&spanLanes)[4],
                                                               const int (&keepLanes)[4]) {
  Double4 from, span;
  Int4 keep;
  KESTRIN_LOAD(from, fromLanes);
  KESTRIN_LOAD(span, spanLanes);
  KESTRIN_LOAD(keep, keepLanes);
  const int width = in.Width();
  for (int y = y0; y < y1; ++y) {
    const FltPixel* src = in.Row(y);
    FltPixel* dst = out.Row(y);
    for (int x = 0; x < width; ++x) {
      Float4 v;
      KESTRIN_LOAD(v, &src[x]);
      const Float4 f =
          __builtin_convertvector((__builtin_convertvector(v, Double4) - from) / span, Float4);
      Float4 o = keep ? f : Float4{0.0f, 0.0f, 0.0f, 0.0f};
      o[3] = src[x].A;
      __builtin_memcpy(&dst[x], &o, sizeof o);
    }
  }
}

#undef KESTRIN_LOAD

}  // namespace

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
  NewOutput out(in);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double windowMin[4] = {b.min, g.min, r.min, nan}, windowMax[4] = {b.max, g.max, r.max, nan};
  // Each block of rows searched on its own from the starting values, the blocks' ranges then
  // folded in row order.
  const Ranges start{{255.0, 255.0, 255.0, 255.0}, {0.0, 0.0, 0.0, 0.0}};
  const int grain = RowBlockRows(*in);
  std::vector<Ranges> blocks(static_cast<size_t>(in->Height() / grain + 1), start);
  ForRowBlocks(*in, [&](int y0, int y1) {
    SearchRanges(*in, y0, y1, windowMin, windowMax, blocks[static_cast<size_t>(y0 / grain)]);
  });
  Ranges found = start;
  for (const Ranges& block : blocks) CombineRanges(found, block, windowMin, windowMax);
  const ChannelRange br{found.min[0], found.max[0]}, gr{found.min[1], found.max[1]},
      rr{found.min[2], found.max[2]};

  // The common range: the channel ranges that stayed inside their windows, red, green, blue.
  double lo = 255.0, hi = 0.0;
  for (const auto& [range, window] : {std::pair{rr, r}, std::pair{gr, g}, std::pair{br, b}}) {
    if (range.min >= window.min && range.min < lo) lo = range.min;
    if (range.max <= window.max && range.max > hi) hi = range.max;
  }

  if (lum == 1.0) {
    // NormalizeCommon for every channel.
    const double d = hi - lo;
    const int keep = d == 0.0 ? 0 : -1;
    ForRowBlocks(*in, [&](int y0, int y1) {
      Stretch(*in, *out.get(), y0, y1, {lo, lo, lo, lo}, {d, d, d, d}, {keep, keep, keep, 0});
    });
  } else {
    // NormalizeChannel for each channel: its own range, or 0 where it has none.
    auto kept = [](const ChannelRange& range, const ChannelWindow& window) {
      return HasOwnRange(range, window) ? -1 : 0;
    };
    const double from[4] = {br.min, gr.min, rr.min, 0.0};
    const double span[4] = {br.max - br.min, gr.max - gr.min, rr.max - rr.min, 1.0};
    const int keep[4] = {kept(br, b), kept(gr, g), kept(rr, r), 0};
    ForRowBlocks(*in, [&](int y0, int y1) { Stretch(*in, *out.get(), y0, y1, from, span, keep); });
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
