#include "ofx/effects.h"

#include <cctype>
#include <map>

#include "front/tool_help.h"
#include "front/tool_notes.h"
#include "host/tags.h"

namespace kestrin::ofx {

using host::IC_ControlGroup;
using host::LBLC_GroupName;
using host::RegDescription;
using host::RegShortName;
using host::TagList;

namespace {

// "Kestrin_Tools\DofTools" as a menu path: hosts split groupings at '/'.
std::string Grouping(const std::string& category) {
  std::string g = category;
  for (char& c : g)
    if (c == '\\') c = '/';
  const std::string prefix = "Kestrin_Tools";
  if (g.compare(0, prefix.size(), prefix) == 0) g = "Kestrin Tools" + g.substr(prefix.size());
  return g;
}

// What the tool does, as `kestrin info TOOL` says it; the registration's own text for a tool
// the table of descriptions does not know.
std::string Description(const front::ToolEntry& entry) {
  const front::ToolHelp& help = front::HelpOf(entry.registryId);
  if (help.summary.empty()) return entry.reg->Tags().GetText(RegDescription);
  return std::string(help.summary) + ".\n\n" + std::string(help.about);
}

}  // namespace

std::string SafeName(const std::string& id) {
  // One rule with the command and Python, which take these names for the ids.
  return front::ScriptName(id);
}

bool EffectSpec::HasFigures() const {
  for (const ParamSpec& p : params)
    if (p.kind == ParamSpec::Kind::Display) return true;
  return false;
}

std::vector<ClipSpec> EffectSpec::Clips(bool filterContext) const {
  std::vector<ClipSpec> clips;
  for (const front::InputInfo* info : images) {
    clips.push_back(
        {filterContext ? "Source" : SafeName(info->id), info, front::IsMainInput(*info)});
  }
  return clips;
}

const front::InputInfo* EffectSpec::PassedImage(const std::string& button) const {
  if (!passThrough) return nullptr;
  if (!passSelector) return passed;
  for (const auto& [text, id] : front::NotesOf(identifier).passThrough.byButton)
    if (text == button) return &model->Find(id);
  return nullptr;
}

EffectSpec DescribeTool(const front::ToolEntry& entry) {
  EffectSpec e;
  e.identifier = entry.registryId;
  e.label = entry.name;
  e.shortLabel = entry.reg->Tags().GetText(RegShortName, entry.name);
  e.description = Description(entry);
  e.grouping = Grouping(entry.category);
  e.model = std::make_unique<front::Tool>(*entry.reg);

  std::map<int64_t, std::string> groups;  // control group -> its Group parameter
  for (const front::InputInfo& info : e.model->Inputs()) {
    using Kind = ParamSpec::Kind;
    if (info.IsImage()) {
      e.images.push_back(&info);
      continue;
    }
    ParamSpec p{Kind::Label, info.id, SafeName(info.id), info.name, {}, &info};
    switch (info.shape) {
      case front::Shape::Label:
        p.kind = Kind::Label;
        break;
      case front::Shape::Slider:
        p.kind = info.integer ? Kind::Integer : Kind::Double;
        break;
      case front::Shape::ColourChannel: {
        p.kind = Kind::Double;
        // Channels of one colour control sit in a group under the control's caption.
        const TagList& a = info.input->Attrs();
        const std::string caption = a.GetText(LBLC_GroupName);
        const int64_t group = a.GetLong(IC_ControlGroup);
        if (!caption.empty() && !groups.count(group)) {
          groups[group] = "Group_" + SafeName(caption);
          e.params.push_back({Kind::Group, groups[group], groups[group], caption, {}, nullptr});
        }
        if (auto it = groups.find(group); it != groups.end()) p.parent = it->second;
        break;
      }
      case front::Shape::Checkbox:
        p.kind = Kind::Boolean;
        break;
      case front::Shape::MultiButton:
        p.kind = Kind::Choice;
        break;
      case front::Shape::DisplayOnly:
        p.kind = Kind::Display;
        break;
      case front::Shape::ImageInput:
      case front::Shape::ImageControl:
        break;
    }
    e.params.push_back(std::move(p));
  }

  // The tools whose output is one of their inputs, pixel for pixel: the host may skip their
  // render and show that input.
  const front::PassThrough& pass = front::NotesOf(e.identifier).passThrough;
  e.passThrough = pass.Any();
  if (!pass.input.empty()) e.passed = &e.model->Find(pass.input);
  if (!pass.selector.empty()) e.passSelector = &e.model->Find(pass.selector);
  return e;
}

}  // namespace kestrin::ofx
