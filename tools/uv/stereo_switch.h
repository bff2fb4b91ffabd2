/*
 * Forwards one of two image inputs, picked by a button, without allocating a new image.
 */
#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

class StereoSwitch : public Tool<StereoSwitch> {
 public:
  StereoSwitch(const Registry* reg, const ScriptVal& table, const TagList& tags);
  // The forwarded image belongs to an input, so Use() is called on it before Set.
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mView = nullptr;
  Input* mLeft = nullptr;
  Input* mRight = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
