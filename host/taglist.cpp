/*
 * Checks each value's kind on entry, so the getters read their member without testing it again;
 * lookups scan in insertion order and the first match wins.
 */
#include "taglist.h"

namespace kestrin::host {

void TagList::Add(Tag tag, const TagValue& value) {
  // RegName, 0x30000002, has top digit 3, so only a Text value passes; an int, kind 1, throws.
  if (TagKindDigit(tag) != static_cast<int>(value.kind)) {
    throw std::logic_error("tag " + std::to_string(tag) + " given a value of another kind");
  }
  items_.push_back({tag, value});
}

const TagItem* TagList::Find(Tag tag) const {
  for (const TagItem& item : items_)
    if (item.tag == tag) return &item;
  return nullptr;
}

int64_t TagList::GetLong(Tag tag, int64_t fallback) const {
  const TagItem* item = Find(tag);
  // The fallback covers only an absent tag; a text tag that is present yields integer's default 0
  // here.
  return item ? item->value.integer : fallback;
}

double TagList::GetDouble(Tag tag, double fallback) const {
  const TagItem* item = Find(tag);
  return item ? item->value.number : fallback;
}

std::string TagList::GetText(Tag tag, const std::string& fallback) const {
  const TagItem* item = Find(tag);
  return item ? item->value.text : fallback;
}

const void* TagList::GetPtr(Tag tag, const void* fallback) const {
  const TagItem* item = Find(tag);
  return item ? item->value.pointer : fallback;
}

std::vector<std::string> TagList::GetAllText(Tag tag) const {
  std::vector<std::string> all;
  for (const TagItem& item : items_)
    if (item.tag == tag) all.push_back(item.value.text);
  return all;
}

}  // namespace kestrin::host
