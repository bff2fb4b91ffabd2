// Object: the host's reference-counted base. Parameters (numbers, identifiers, images) are the
// values that travel through requests.
//
// An object starts with one use, held by whoever made it. Use() takes one more; Recycle() gives
// one back and destroys the object when the last use goes.
#pragma once

#include <atomic>

#include "export.h"
#include "fuid.h"

namespace kestrin::host {

class KESTRIN_HOST_API Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  void Use() { uses_.fetch_add(1, std::memory_order_relaxed); }
  void Recycle() {
    if (uses_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int UseCount() const { return uses_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> uses_{1};
};

class KESTRIN_HOST_API Parameter : public Object {};

// A 64-bit float value of a number input.
class KESTRIN_HOST_API Number : public Parameter {
 public:
  explicit Number(double value) : Value(value) {}
  operator double() const { return Value; }
  double Value;
};

// The selected button of a multi-button input.
class KESTRIN_HOST_API FuIDParam : public Parameter {
 public:
  explicit FuIDParam(const FuID& id) : id_(id) {}
  operator FuID() const { return id_; }

 private:
  FuID id_;
};

// A Number made for one call and released when it goes out of scope.
class AutoNumber {
 public:
  explicit AutoNumber(double value) : number_(new Number(value)) {}
  AutoNumber(const AutoNumber&) = delete;
  AutoNumber& operator=(const AutoNumber&) = delete;
  ~AutoNumber() { number_->Recycle(); }
  operator Number*() const { return number_; }

 private:
  Number* number_;
};

}  // namespace kestrin::host
