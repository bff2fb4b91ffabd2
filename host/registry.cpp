/*
 * Links caller-owned records into a list through their own pointers, so registering allocates no
 * list node, while type names go to a separate mutex-guarded vector.
 */
#include "registry.h"

#include <mutex>

#include "tags.h"

namespace kestrin::host {

RegistryList ClassRegistry;

const Registry* RegistryList::Find(const FuID& id) const {
  for (const Registry* r = head_; r; r = r->Next())
    if (r->ID() == id) return r;
  return nullptr;
}

// Call once per record: a second call would overwrite prev_ while the old neighbours still point
// here.
void Registry::_Init(RegistryList& list, const FuID& id, const TagList& tags) {
  id_ = id;
  tags_ = tags;
  list_ = &list;
  prev_ = list.tail_;
  if (list.tail_) {
    list.tail_->next_ = this;
  } else {
    list.head_ = this;
  }
  list.tail_ = this;
}

Registry::~Registry() {
  // A null list_ means _Init never ran, so nothing needs unlinking.
  if (!list_) return;
  (prev_ ? prev_->next_ : list_->head_) = next_;
  (next_ ? next_->prev_ : list_->tail_) = prev_;
}

Operator* Registry::Create(const ScriptVal& table, const TagList& tags) const {
  auto create = reinterpret_cast<CreateFunc>(const_cast<void*>(tags_.GetPtr(RegCreate)));
  return create ? create(this, table, tags) : nullptr;
}

namespace {
std::mutex type_mutex;
std::vector<std::pair<std::string, std::string>>& Types() {
  // Built on first use, so SetTypeInfo works even during other files' static initialization.
  static std::vector<std::pair<std::string, std::string>> types;
  return types;
}
}  // namespace

void SetTypeInfo(const std::type_info& type, const std::type_info& base) {
  std::lock_guard lock(type_mutex);
  Types().emplace_back(type.name(), base.name());
}

std::vector<std::pair<std::string, std::string>> TypeInfoRecords() {
  std::lock_guard lock(type_mutex);
  return Types();
}

}  // namespace kestrin::host
