// How a tool class is registered with the host: its catalogue entry, its creation function and
// the three static objects that live from load to unload (registry id, script info,
// registration record), constructed in that order and destroyed in the reverse.
#pragma once

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <typeinfo>

#include "host/operator.h"
#include "host/registry.h"
#include "host/tags.h"
#include "plugin/tool.h"

namespace kestrin {

// One row of the tool catalogue.
struct CatalogueEntry {
  const char* idName;  // the registry id is "Tarnvell." followed by this
  const char* name;
  const char* shortName;
  const char* description;
  const char* category;
  const char* icon;
  std::optional<int> option03;  // absent: the tag is left out, and the host's default applies
  std::optional<int> option17;
  int option19;
};

// Memory for a tool object, every byte zero; null when allocation fails.
inline void* AllocateToolMemory(size_t size) {
  void* memory = ::operator new(size, std::nothrow);
  if (memory) std::memset(memory, 0, size);
  return memory;
}

// The creation function of tool class T: zero-filled memory, then the constructor.
template <class T>
Operator* CreateTool(const Registry* reg, const ScriptVal& table, const TagList& tags) {
  void* memory = AllocateToolMemory(sizeof(T));
  if (!memory) return nullptr;
  try {
    return new (memory) T(reg, table, tags);
  } catch (const std::bad_alloc&) {
    ::operator delete(memory);
    return nullptr;
  }
}

// The registration tag list of one tool, in the host's order.
TagList RegistrationTags(const CatalogueEntry& entry, const char* buildDate, const void* scriptInfo,
                         host::CreateFunc create);

template <class T>
class Registration {
 public:
  explicit Registration(const CatalogueEntry& entry)
      : id_((std::string("Tarnvell.") + entry.idName).c_str(), true),
        info_(1, id_.c_str(), "", ""),
        typed_((host::SetTypeInfo(typeid(T), typeid(ThreadedOperator)), true)) {
    registry_._Init(host::ClassRegistry, id_,
                    RegistrationTags(entry, T::BuildDate(), &info_, &CreateTool<T>));
  }

 private:
  FuID id_;
  host::ScriptInfoT<T> info_;
  bool typed_;
  Registry registry_;
};

}  // namespace kestrin
