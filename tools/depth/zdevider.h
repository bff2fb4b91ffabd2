#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

// Red, green and blue divided by zmax in double precision, alpha kept.
FltPixel DivideDepth(const FltPixel& p, double zmax);

class ZDevider : public Tool<ZDevider> {
 public:
  ZDevider(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mZmax = nullptr;
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
