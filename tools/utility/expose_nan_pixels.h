#pragma once

#include <bit>
#include <cstdint>

#include "plugin/kestrin.h"

namespace kestrin {

// Classification by the IEEE 754 bit pattern: exponent all ones with a zero fraction is an
// infinity, with a non-zero fraction a NaN (any sign, quiet or signalling). Zero, subnormal
// and normal values are valid.
inline bool IsInfiniteValue(float v) {
  return (std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu) == 0x7F800000u;
}
inline bool IsNaNValue(float v) {
  return (std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu) > 0x7F800000u;
}

// The "Check For" choice; Other stands for a value matching no button.
enum class InvalidKind { Infinite, NaN, Other };

// Mask mode: 1 where the value is of the kind looked for, else 0.
inline float InvalidMask(float v, InvalidKind kind) {
  switch (kind) {
    case InvalidKind::Infinite:
      return IsInfiniteValue(v) ? 1.0f : 0.0f;
    case InvalidKind::NaN:
      return IsNaNValue(v) ? 1.0f : 0.0f;
    case InvalidKind::Other:
      return v;
  }
  return v;
}

// Repair mode: 0 where the value is of the kind looked for, else the value bit for bit.
inline float RepairInvalid(float v, InvalidKind kind) {
  switch (kind) {
    case InvalidKind::Infinite:
      return IsInfiniteValue(v) ? 0.0f : v;
    case InvalidKind::NaN:
      return IsNaNValue(v) ? 0.0f : v;
    case InvalidKind::Other:
      return v;
  }
  return v;
}

class ExposeNaNPixels : public Tool<ExposeNaNPixels> {
 public:
  ExposeNaNPixels(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  static const char* BuildDate();

 private:
  Input* mLabel = nullptr;
  Input* mCopyValid = nullptr;
  Input* mCheckFor = nullptr;
  Input* mImage = nullptr;
  Output* mOutput = nullptr;
};

}  // namespace kestrin
