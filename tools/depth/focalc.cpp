// FoCalc: shows a camera's depth-of-field figures and passes its image on unchanged.
#include "tools/depth/focalc.h"

#include <cmath>

namespace kestrin {

DofFigures ComputeDofFigures(double f, double s, double w, double h, double N) {
  DofFigures d;
  d.FrameAspect = w / h;
  // The film-back diagonal in inches, to millimetres, over 1500.
  d.CoC = (std::sqrt(h * h + w * w) * 25.4) / 1500;
  const double H = (f * f) / (d.CoC * N);  // hyperfocal distance, mm
  d.HyperFocal = H / 1000;
  // H and k in millimetres, s in metres: the limits come out in metres.
  const double k = s * 1000 - f;
  d.DoFN = (H * s) / (H + k);
  d.DoFF = (H * s) / (H - k);
  d.DoFT = d.DoFF - d.DoFN;
  // Focused beyond the hyperfocal distance the far value turns negative: the far limit is
  // infinite. Only a negative value counts; an exact 0, +inf or NaN stays as computed.
  d.FarInfinite = d.DoFF < 0;
  if (d.FarInfinite) {
    d.DoFF = 0;
    d.DoFT = 0;
  }
  return d;
}

void DofDisplay::Show(const DofFigures& figures) const {
  kestrin::Show(frameAspect, figures.FrameAspect);
  kestrin::Show(coc, figures.CoC);
  kestrin::Show(hyperFocal, figures.HyperFocal);
  kestrin::Show(near, figures.DoFN);
  kestrin::Show(far, figures.DoFF);
  kestrin::Show(total, figures.DoFT);
}

const char* FoCalc::BuildDate() {
  return __DATE__;
}

FoCalc::FoCalc(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : DofTool(reg, table, tags) {
  mLabel = SettingsPage("Input Cam And Scene Info", "ICI");
  mFocalLength = Slider("Focal Length (mm)", "FocalLength", {MinAllowed(0.0), Default(50.0)});
  mPlaneOfFocus =
      Slider("Plane Of Focus (m)", "PlaneOfFocus", {Default(9.107735), MinAllowed(0.0)});
  mApertureWidth =
      Slider("Aperture Width (inch)", "ApertureWidth", {MinAllowed(0.0), Default(0.98)});
  mApertureHeight =
      Slider("Aperture Height (inch)", "ApertureHeight", {MinAllowed(0.0), Default(0.735)});
  mFstop = Slider("Fstop", "Fstop", {MinAllowed(0.0), Default(2.8)});
  DeclareFigures("Calculated DoF Output");
  mInput = ImageInput("Input", "Input", 1);
  mOutput = MainOutput();
}

void FoCalc::Process(Request* req) {
  const double f = GetNumber(mFocalLength, req);
  const double s = std::fabs(GetNumber(mPlaneOfFocus, req));
  const double w = GetNumber(mApertureWidth, req);
  const double h = GetNumber(mApertureHeight, req);
  const double N = GetNumber(mFstop, req);
  mDisplay.Show(ComputeDofFigures(f, s, w, h, N));

  // The figures are shown whether or not an image is connected.
  Image* in = GetImage(mInput, req);
  if (!in) return;
  NewOutput out(in);
  Walk(
      out.get(), [](const FltPixel& p) { return p; }, in);
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
