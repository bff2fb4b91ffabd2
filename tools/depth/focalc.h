#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

// The depth-of-field figures of a camera, all in double precision.
struct DofFigures {
  double FrameAspect = 0.0;  // film-back width / height
  double CoC = 0.0;          // circle of confusion, mm: the film-back diagonal / 1500
  double HyperFocal = 0.0;   // m
  double DoFN = 0.0;         // near limit, m
  double DoFF = 0.0;         // far limit, m; 0 when the far limit is infinite
  double DoFT = 0.0;         // DoFF - DoFN; 0 together with DoFF
  bool FarInfinite = false;  // the computed far limit was negative, so DoFF and DoFT were set to 0
};

// Thin-lens depth of field: f focal length (mm), s focus distance (m, a magnitude), w and h the
// film back (inches), N the f-number. No failure path: IEEE infinities and NaN pass through.
DofFigures ComputeDofFigures(double f, double s, double w, double h, double N);

// Shows the first six figures in their display-only inputs, in the order the page lists them.
struct DofDisplay {
  Input* frameAspect = nullptr;
  Input* coc = nullptr;
  Input* hyperFocal = nullptr;
  Input* near = nullptr;
  Input* far = nullptr;
  Input* total = nullptr;
  void Show(const DofFigures& figures) const;
};

class FoCalc : public Tool<FoCalc> {
 public:
  FoCalc(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mFocalLength = nullptr;
  Input* mPlaneOfFocus = nullptr;
  Input* mApertureWidth = nullptr;
  Input* mApertureHeight = nullptr;
  Input* mFstop = nullptr;
  Input* mOutputLabel = nullptr;
  Input* mInfoLabel = nullptr;
  DofDisplay mDisplay;
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
