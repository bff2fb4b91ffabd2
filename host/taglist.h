// TagList: the host's attribute lists, ordered (tag, value) pairs.
//
// The kind of a value follows the top hex digit of its 32-bit tag code:
//   1 integer, 2 double, 3 text, 6 pointer, 8 identifier (a FuID).
// A list keeps its pairs in the order they were given; a tag may repeat (AddButton).
// The host's own lists end at tag 0; here the end is the end of the vector.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "export.h"
#include "fuid.h"

namespace kestrin::host {

using Tag = uint64_t;

enum class TagKind : int { Integer = 1, Double = 2, Text = 3, Pointer = 6, Identifier = 8 };

// The kind encoded in a tag's top hex digit.
constexpr int TagKindDigit(Tag tag) {
  return static_cast<int>((tag >> 28) & 0xF);
}

// One value of any kind; which member is meaningful follows the kind.
struct TagValue {
  TagKind kind;
  int64_t integer = 0;
  double number = 0.0;
  std::string text;  // Text and Identifier
  const void* pointer = nullptr;

  TagValue(int v) : kind(TagKind::Integer), integer(v) {}
  TagValue(int64_t v) : kind(TagKind::Integer), integer(v) {}
  TagValue(double v) : kind(TagKind::Double), number(v) {}
  TagValue(const char* v) : kind(TagKind::Text), text(v ? v : "") {}
  TagValue(const std::string& v) : kind(TagKind::Text), text(v) {}
  TagValue(const FuID& v) : kind(TagKind::Identifier), text(v.str()) {}
  TagValue(const void* v) : kind(TagKind::Pointer), pointer(v) {}
};

struct TagItem {
  Tag tag;
  TagValue value;
};

class KESTRIN_HOST_API TagList {
 public:
  TagList() = default;
  // Every value must have the kind its tag names; a mismatch is a programming error.
  TagList(std::initializer_list<TagItem> items) {
    for (const TagItem& item : items) Add(item.tag, item.value);
  }

  void Add(Tag tag, const TagValue& value);

  bool Has(Tag tag) const { return Find(tag) != nullptr; }
  int64_t GetLong(Tag tag, int64_t fallback = 0) const;
  double GetDouble(Tag tag, double fallback = 0.0) const;
  // Text and identifier values.
  std::string GetText(Tag tag, const std::string& fallback = {}) const;
  const void* GetPtr(Tag tag, const void* fallback = nullptr) const;
  // Every value of a repeated tag, in order.
  std::vector<std::string> GetAllText(Tag tag) const;

  const std::vector<TagItem>& Items() const { return items_; }
  size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  const TagItem* Find(Tag tag) const;
  std::vector<TagItem> items_;
};

}  // namespace kestrin::host
