#pragma once

#include <vector>

#include "plugin/kestrin.h"

namespace kestrin {

// The depth of a depth-pass pixel: the mean of its colour channels, in single precision.
inline float DepthOf(const FltPixel& p) {
  return (p.G + p.R + p.B) / 3.0f;
}

// The thin-lens circle of confusion on the film back, in mm, of a depth z in metres, for a
// focal length f (whole mm), f-number N and focus distance Smm (mm). Double precision.
double BlurDiameter(float z, int f, double N, double Smm);

// One sample offset, in pixels: ((r mod 200) / 100 - 1) x R for the row and the column.
struct DofOffset {
  double dy, dx;
};

// The offsets of `count` samples as the generator gives them after srand(50), in draw order
// (the row's draw first, then the column's).
std::vector<DofOffset> DrawDofOffsets(int count, double R);

class DirtyDof : public Tool<DirtyDof> {
 public:
  DirtyDof(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  void ProcessChunk(Request* req, int chunk) override;
  static const char* BuildDate();

 private:
  // What Process prepares for the chunks of one frame; the chunks only read it.
  struct Frame {
    enum class Pass { Depths, Rows };
    Pass pass = Pass::Depths;
    Image* colour = nullptr;
    Image* depth = nullptr;
    Image* out = nullptr;
    double Smm = 0.0;  // focus distance, mm
    double blur = 0.0;
    int Samples = 0;
    int f = 0;
    double N = 0.0;
    double CoC = 0.0;
    double DoFN = 0.0;
    double DoFF = 0.0;  // 0 when the far limit is infinite
    double R = 0.0;
    // Every pixel reseeds the generator with 50, so every pixel walks the same offsets:
    // drawn once per frame, enough for three batches.
    std::vector<DofOffset> offsets;
    // Per depth pixel that a sample can reach: |depth| and half the blur diameter in units
    // of the circle of confusion (the reach in pixels). Rows of `tableWidth`.
    int tableWidth = 0;
    int tableHeight = 0;
    std::vector<float> absDepth;
    std::vector<double> reach;
  };

  void DepthsRow(int y);
  void BlurRow(int y);
  void DiameterRow(int y);

  Input* mLabel = nullptr;
  Input* mDoBlur = nullptr;
  Input* mSamples = nullptr;
  Input* mBleedThreshold = nullptr;
  Input* mPlaneOfFocus = nullptr;
  Input* mFocalLength = nullptr;
  Input* mFstop = nullptr;
  Input* mApertureWidth = nullptr;
  Input* mApertureHeight = nullptr;
  Input* mImage = nullptr;
  Input* mZdepth = nullptr;
  Output* mOutput = nullptr;
  Frame mFrame;
};

}  // namespace kestrin
