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

// The base of the tools that show the figures (FoCalc, ZRemapper): the group of a heading, the
// six display-only figures and the note on infinite far limits, declared once.
template <class T>
class DofTool : public Tool<T> {
 protected:
  using Tool<T>::Tool;

  void DeclareFigures(const char* heading) {
    mOutputLabel = this->Label(heading, "CDO");
    mDisplay.frameAspect = this->DisplayOnly("Frame Aspect", "FrameAspect", 1.0);
    mDisplay.coc = this->DisplayOnly("Circle of confusion (mm)", "CoC", 1.0);
    mDisplay.hyperFocal = this->DisplayOnly("HyperFocal (m)", "HyperFocal", 53.26039);
    mInfoLabel = this->Label("If DofFar and DofTotal are infinite number output is 0.0", "DOFInfo");
    mDisplay.near = this->DisplayOnly("DoF Near (m)", "DoFN", 7.783956);
    mDisplay.far = this->DisplayOnly("DoF Far (m)", "DoFF", 10.97404);
    mDisplay.total = this->DisplayOnly("DoF Total (m)", "DoFT", 3.19008);
  }

  Input* mOutputLabel = nullptr;
  Input* mInfoLabel = nullptr;
  DofDisplay mDisplay;
};

class FoCalc : public DofTool<FoCalc> {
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
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
