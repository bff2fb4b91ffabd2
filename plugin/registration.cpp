/*
 * Turns one catalogue row, with a tool class's build date, script info and creation function, into
 * the tag list that Registration passes to the host's registry.
 */
#include "registration.h"

namespace kestrin {

TagList RegistrationTags(const CatalogueEntry& e, const char* buildDate, const void* scriptInfo,
                         host::CreateFunc create) {
  TagList tags{
      {host::RegInitFunc, reinterpret_cast<const void*>(&Operator::RegInit)},
      {host::RegCleanupFunc, reinterpret_cast<const void*>(&Operator::RegCleanup)},
      {host::RegKind, 3},
      {host::RegHelpText, std::string("Built: ") + buildDate},
      {host::RegParentClass, static_cast<const void*>(&ThreadedOperator::ClassID)},
      {host::RegScriptInfo, scriptInfo},
      {host::RegCreate, reinterpret_cast<const void*>(create)},
      {host::RegIcon, e.icon},
      {host::RegName, e.name},
      {host::RegCategory, e.category},
      {host::RegShortName, e.shortName},
      {host::RegDescription, e.description},
  };
  // Tests presence, not value: an option03 holding 0 is still added, while an absent one adds no
  // tag.
  if (e.option03) tags.Add(host::RegOption03, *e.option03);
  if (e.option17) tags.Add(host::RegOption17, *e.option17);
  tags.Add(host::RegOption19, e.option19);
  return tags;
}

}  // namespace kestrin
