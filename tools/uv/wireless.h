/*
 * A pass-through tool whose constructor creates the input and output that Process later uses.
 */
#pragma once

#include "plugin/kestrin.h"

namespace kestrin {

class Wireless : public Tool<Wireless> {
 public:
  Wireless(const Registry* reg, const ScriptVal& table, const TagList& tags);
  // With a null input image, returns without setting the output.
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mInput = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
