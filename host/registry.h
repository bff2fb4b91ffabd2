// The class registry: one registration record per tool class, linked into ClassRegistry in
// registration order. A record is filled by Registry::_Init with the class's registry id and
// its registration tag list (tags.h: RegCreate, RegName, ...); the host creates the class
// through the RegCreate function of that list.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "export.h"
#include "fuid.h"
#include "taglist.h"

namespace kestrin::host {

class Operator;
class Registry;

// The script table the host passes to a new object; the stand-in host passes an empty one.
struct ScriptVal {};

using CreateFunc = Operator* (*)(const Registry* reg, const ScriptVal& table, const TagList& tags);

// The linked list of registration records.
class KESTRIN_HOST_API RegistryList {
 public:
  constexpr RegistryList() = default;

  const Registry* First() const { return head_; }
  const Registry* Find(const FuID& id) const;

 private:
  friend class Registry;
  Registry* head_ = nullptr;
  Registry* tail_ = nullptr;
};

extern KESTRIN_HOST_API RegistryList ClassRegistry;

class KESTRIN_HOST_API Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  // A record unlinks itself when it is destroyed (a plug-in unloading).
  ~Registry();

  void _Init(RegistryList& list, const FuID& id, const TagList& tags);

  const FuID& ID() const { return id_; }
  const TagList& Tags() const { return tags_; }
  const Registry* Next() const { return next_; }

  // A new object of the class, or null when its creation function fails.
  Operator* Create(const ScriptVal& table, const TagList& tags) const;

 private:
  FuID id_;
  TagList tags_;
  RegistryList* list_ = nullptr;
  Registry* prev_ = nullptr;
  Registry* next_ = nullptr;
};

// Describes a class to the host's scripting layer.
class KESTRIN_HOST_API ScriptInfo {
 public:
  ScriptInfo(int version, const char* id, const char* parent, const char* help)
      : version_(version),
        id_(id ? id : ""),
        parent_(parent ? parent : ""),
        help_(help ? help : "") {}
  virtual ~ScriptInfo() = default;
  const std::string& Id() const { return id_; }
  int Version() const { return version_; }

 private:
  int version_;
  std::string id_, parent_, help_;
};

template <class T>
class ScriptInfoT : public ScriptInfo {
 public:
  using ScriptInfo::ScriptInfo;
};

// Records a class type and its base type for the host's type queries.
KESTRIN_HOST_API void SetTypeInfo(const std::type_info& type, const std::type_info& base);
// The recorded (type, base) names, in recording order.
KESTRIN_HOST_API std::vector<std::pair<std::string, std::string>> TypeInfoRecords();

}  // namespace kestrin::host
