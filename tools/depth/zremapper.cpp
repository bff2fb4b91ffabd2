// ZRemapper: turns a depth pass into the distance, in metres, by which each depth lies outside
// a camera's depth of field (0 inside it), and shows the camera's figures.
#include "tools/depth/zremapper.h"

#include <cmath>

namespace kestrin {

FltPixel RemapDepth(const FltPixel& p, const ZRemap& m) {
  // Channels widened to double, remapped, narrowed back. The two-step forms keep the
  // evaluation order the figures were defined with.
  const double d = std::fabs(static_cast<double>(p.R) / m.S);
  auto behind = [&](float c) {
    return static_cast<float>(((std::fabs(static_cast<double>(c) / m.S) + m.s) - m.farLimit) - m.s);
  };
  auto inFront = [&](float c) {
    return static_cast<float>(((m.s - std::fabs(static_cast<double>(c) / m.S)) + m.nearLimit) -
                              m.s);
  };
  if (d > m.s) {
    if (m.farInfinite || !(d > m.farLimit)) return FltPixel{0.0f, 0.0f, 0.0f, p.A};
    return FltPixel{behind(p.B), behind(p.G), behind(p.R), p.A};
  }
  // In front of the plane of focus, or a NaN depth.
  if (d > m.nearLimit) return FltPixel{0.0f, 0.0f, 0.0f, p.A};
  return FltPixel{inFront(p.B), inFront(p.G), inFront(p.R), p.A};
}

namespace {

// RemapDepth over rows y0..y1-1 with the three colour channels of a pixel in one vector of
// four doubles (blue, green, red, alpha, as a pixel lies in memory): the same IEEE operations
// in the same order in every lane, so every bit is RemapDepth's, with one vector division per
// pixel where RemapDepth makes four. Alpha's lane is computed and dropped: alpha is written
// back from the input's own bits.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = long long __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void RemapRows(int y0, int y1, const Image& in,
                                                                 Image& out, const ZRemap& m) {
  const Double4 S{m.S, m.S, m.S, m.S}, s{m.s, m.s, m.s, m.s};
  const Double4 nearLimit{m.nearLimit, m.nearLimit, m.nearLimit, m.nearLimit};
  const Double4 farLimit{m.farLimit, m.farLimit, m.farLimit, m.farLimit};
  const long long magnitude = 0x7FFFFFFFFFFFFFFFLL;  // fabs: the sign bit cleared
  const Mask4 noSign{magnitude, magnitude, magnitude, magnitude};
  const int width = in.Width();
  for (int y = y0; y < y1; ++y) {
    const FltPixel* src = in.Row(y);
    FltPixel* dst = out.Row(y);
    for (int x = 0; x < width; ++x) {
      Float4 f;
      __builtin_memcpy(&f, &src[x], sizeof f);
      const Double4 q = __builtin_convertvector(f, Double4) / S;
      Mask4 bits;
      __builtin_memcpy(&bits, &q, sizeof bits);
      bits &= noSign;
      Double4 a;
      __builtin_memcpy(&a, &bits, sizeof a);
      const double d = a[2];  // red decides the case
      Float4 o{0.0f, 0.0f, 0.0f, 0.0f};
      if (d > m.s) {
        if (!m.farInfinite && d > m.farLimit)
          o = __builtin_convertvector(((a + s) - farLimit) - s, Float4);
      } else if (!(d > m.nearLimit)) {
        o = __builtin_convertvector(((s - a) + nearLimit) - s, Float4);
      }
      o[3] = src[x].A;
      __builtin_memcpy(&dst[x], &o, sizeof o);
    }
  }
}

}  // namespace

const char* ZRemapper::BuildDate() {
  return __DATE__;
}

ZRemapper::ZRemapper(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : DofTool(reg, table, tags) {
  mLabel = SettingsPage("Input Cam And Scene Info", "ICI");
  mSceneScale = Slider("Scene Scale", "SceneScale", {Default(1.0)});
  mFocalLength = Slider("Focal Length (mm)", "FocalLength", {MinAllowed(0.0), Default(50.0)});
  // A one-channel colour control, so that the focus can be picked off a viewed depth pass.
  mPlaneOfFocus = ColourChannel("Plane Of Focus (m)", "PlaneOfFocus",
                                {Default(9.107735), ControlGroup(1), ControlChannel(0)});
  mApertureWidth =
      Slider("Aperture Width (inch)", "ApertureWidth", {MinAllowed(0.0), Default(0.98)});
  mApertureHeight =
      Slider("Aperture Height (inch)", "ApertureHeight", {MinAllowed(0.0), Default(0.735)});
  mFstop = Slider("Fstop", "Fstop", {MinAllowed(0.0), Default(2.8)});
  DeclareFigures("Calculated DoF Output (not multiplied by scene scale)");
  mInput = ImageInput("Input", "Input", 1);
  mOutput = MainOutput();
}

void ZRemapper::Process(Request* req) {
  const double S = GetNumber(mSceneScale, req);
  const double s = std::fabs(GetNumber(mPlaneOfFocus, req) / S);
  const double f = GetNumber(mFocalLength, req);
  const double w = GetNumber(mApertureWidth, req);
  const double h = GetNumber(mApertureHeight, req);
  const double N = GetNumber(mFstop, req);
  const DofFigures figures = ComputeDofFigures(f, s, w, h, N);
  // In metres, not multiplied back by the scene scale.
  mDisplay.Show(figures);

  Image* in = GetImage(mInput, req);
  if (!in) return;
  const ZRemap m{S, s, figures.DoFN, figures.DoFF, figures.FarInfinite};
  NewOutput out(in);
  OnCallingThread(*in, [&](int y0, int y1) { RemapRows(y0, y1, *in, *out.get(), m); });
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
