#include "registration.h"

namespace kestrin {

TagList RegistrationTags(const CatalogueEntry& e, const char* buildDate, const void* scriptInfo,
                         CreateFunc create) {
  TagList tags{
      {RegInitFunc, reinterpret_cast<const void*>(&Operator::RegInit)},
      {RegCleanupFunc, reinterpret_cast<const void*>(&Operator::RegCleanup)},
      {RegKind, 3},
      {RegHelpText, std::string("Built: ") + buildDate},
      {RegParentClass, static_cast<const void*>(&ThreadedOperator::ClassID)},
      {RegScriptInfo, scriptInfo},
      {RegCreate, reinterpret_cast<const void*>(create)},
      {RegIcon, e.icon},
      {RegName, e.name},
      {RegCategory, e.category},
      {RegShortName, e.shortName},
      {RegDescription, e.description},
  };
  if (e.option03) tags.Add(RegOption03, *e.option03);
  if (e.option17) tags.Add(RegOption17, *e.option17);
  tags.Add(RegOption19, e.option19);
  return tags;
}

}  // namespace kestrin
