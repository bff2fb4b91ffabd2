// FuID: an identifier the host keys everything by (registry ids, input ids, button texts).
// Two identifiers are equal when their texts are equal.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::host {

class FuID {
 public:
  FuID() = default;
  // The flag says whether the text is copied; the stand-in host always keeps its own copy.
  FuID(const char* text, bool copy = true) : text_(text ? text : "") { (void)copy; }
  FuID(std::string_view text, bool copy = true) : text_(text) { (void)copy; }

  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }
  operator const char*() const { return text_.c_str(); }

  bool operator==(const FuID& other) const { return text_ == other.text_; }
  bool operator==(const char* text) const { return text && text_ == text; }
  bool operator==(std::string_view text) const { return text_ == text; }

 private:
  std::string text_;
};

}  // namespace kestrin::host
