#pragma once

#include <cstdint>
#include <vector>

#include "plugin/kestrin.h"

namespace kestrin {

// One visited kernel position: the kernel pixel and where it reads the source, relative to
// the output pixel (x, y): column x + kx, row y + dy with dy = Hk - ky.
struct ConvolutionTap {
  FltPixel k;
  int32_t kx;
  int32_t dy;
};

// The kernel positions every output pixel visits, in order. Exact sampling: every kernel
// pixel, row by row. Fast sampling: the generator is seeded with 50 at every output pixel, so
// every pixel draws the same N positions (row first, then column); they are drawn once here.
// A kernel of width or height 0 visits none.
std::vector<ConvolutionTap> ConvolutionTaps(const Image& kernel, bool fast, int samples);

// The normalising sum of the positive kernel alphas, in visit order, in double.
double ConvolutionWeight(const std::vector<ConvolutionTap>& taps);

// Output pixel = sum of kernel x source over the taps (float products and sums, in tap order),
// divided in double by the weight. The source is read with the duplicate-edge sampler.
class Convolution : public Tool<Convolution> {
 public:
  Convolution(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  void ProcessChunk(Request* req, int chunk) override;
  static const char* BuildDate();

  // What Process prepares for the chunks; they only read it.
  struct Frame {
    Image* source = nullptr;
    Image* kernel = nullptr;
    Image* output = nullptr;
    int32_t samples = 0;
    double fastSampling = 0.0;
    std::vector<ConvolutionTap> taps;
    double weight = 0.0;
    // The source pixel the duplicate sampler gives for row r (rows[r]) and column c (cols[c]),
    // for every row and column a footprint reaches.
    std::vector<const FltPixel*> rows;
    std::vector<int32_t> cols;
    // Output pixels x < directEnd have their whole footprint in the image: read directly.
    int directEnd = 0;
  };

 private:
  Input* mLabel = nullptr;
  Input* mSampling = nullptr;
  Input* mSamples = nullptr;
  Input* mImage = nullptr;
  Input* mKernel = nullptr;
  Output* mOutput = nullptr;
  Frame mFrame;
};

}  // namespace kestrin
