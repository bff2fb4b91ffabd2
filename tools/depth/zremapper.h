#pragma once

#include "plugin/kestrin.h"
#include "tools/depth/focalc.h"

namespace kestrin {

// One frame's remapping: the scene scale, the focus distance in metres and the limits.
struct ZRemap {
  double S;          // scene units per metre
  double s;          // |PlaneOfFocus / S|
  double nearLimit;  // DoFN
  double farLimit;   // DoFF
  bool farInfinite;
};

// How far a depth pixel lies outside the depth of field, in metres: red decides the case,
// red, green and blue are each remapped from their own value, alpha is kept.
FltPixel RemapDepth(const FltPixel& p, const ZRemap& m);

class ZRemapper : public DofTool<ZRemapper> {
 public:
  ZRemapper(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mSceneScale = nullptr;
  Input* mFocalLength = nullptr;
  Input* mPlaneOfFocus = nullptr;
  Input* mApertureWidth = nullptr;
  Input* mApertureHeight = nullptr;
  Input* mFstop = nullptr;
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
