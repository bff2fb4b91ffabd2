#include "cli/describe.h"

#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands.h"
#include "cli/output_view.h"
#include "front/tool_help.h"
#include "front/tool_notes.h"

namespace kestrin::cli {
namespace {

using front::Quoted;
using nlohmann::ordered_json;

ordered_json Optional(const std::optional<double>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json InputJson(const front::InputInfo& in, const std::string& registryId) {
  ordered_json j;
  j["id"] = in.id;
  j["name"] = in.name;
  j["shape"] = front::ShapeName(in.shape);
  if (in.shape == front::Shape::MultiButton)
    j["default"] = in.defaultButton;
  else if (in.IsNumber() || in.shape == front::Shape::DisplayOnly)
    j["default"] = in.defaultValue;
  else
    j["default"] = nullptr;
  j["min"] = Optional(in.min);
  j["max"] = Optional(in.max);
  j["max_scale"] = Optional(in.maxScale);
  j["integer"] = in.integer;
  j["required"] = in.required;
  j["main_link"] = in.mainLink;
  j["buttons"] = in.buttons;
  j["expects"] =
      in.IsImage() ? ordered_json(front::ExpectedPass(registryId, in.id)) : ordered_json(nullptr);
  j["settable"] = front::IsSettable(in);
  j["help"] = std::string(front::InputHelpOf(registryId, in.id));
  j["aliases"] = front::AliasesOf(registryId, in.id);
  return j;
}

const front::ToolEntry& EntryOf(const host::Registry& reg) {
  static const std::vector<front::ToolEntry> catalogue = front::Catalogue();
  for (const front::ToolEntry& e : catalogue)
    if (e.reg == &reg) return e;
  throw std::logic_error("a tool outside the catalogue");
}

}  // namespace

std::string ToolHelpText(const host::Registry& reg) {
  return front::HelpText(reg);
}

int ListTools(bool json) {
  if (json) {
    ordered_json all = ordered_json::array();
    for (const front::ToolEntry& e : front::Catalogue())
      all.push_back({{"id", e.registryId},
                     {"name", e.name},
                     {"category", e.category},
                     {"summary", std::string(front::HelpOf(e.registryId).summary)}});
    std::cout << all.dump(2) << '\n';
    return kDone;
  }
  // Scripts read the three columns; a person gets their names and what each tool does.
  if (isatty(1) == 0) return List();
  std::cout << "id\tname\tcategory\tsummary\n";
  for (const front::ToolEntry& e : front::Catalogue())
    std::cout << e.registryId << '\t' << e.name << '\t' << e.category << '\t'
              << front::HelpOf(e.registryId).summary << '\n';
  return kDone;
}

int InfoOfTool(const std::string& name, bool json, bool describe, bool example) {
  const host::Registry& reg = front::FindToolOrSuggest(name);
  const std::string id = reg.ID().str();
  if (example) {
    std::cout << front::ExampleCommand(id) << '\n';
    return kDone;
  }
  if (json) {
    const front::ToolEntry& e = EntryOf(reg);
    const front::ToolHelp& help = front::HelpOf(id);
    front::Tool tool(reg);
    ordered_json j{{"id", id},
                   {"name", e.name},
                   {"category", e.category},
                   {"summary", std::string(help.summary)},
                   {"description", std::string(help.about)},
                   {"example", front::ExampleCommand(id)}};
    j["inputs"] = ordered_json::array();
    for (const front::InputInfo& in : tool.Inputs()) j["inputs"].push_back(InputJson(in, id));
    j["outputs"] = ordered_json::array();
    for (const auto& out : tool.Op().Outputs())
      j["outputs"].push_back({{"id", out->ID().str()}, {"name", out->Name().str()}});
    std::cout << j.dump(2) << '\n';
    return kDone;
  }
  if (describe || isatty(1) != 0) {
    std::cout << ToolHelpText(reg);
    return kDone;
  }
  return Info(name);
}

int LayersJson(const std::string& file) {
  ordered_json all = ordered_json::array();
  for (const LayerSummary& l : Summarise(ReadLayout(file)))
    all.push_back({{"view", l.view},
                   {"layer", l.layer},
                   {"channels", l.channels},
                   {"type", l.type},
                   {"passes", l.passes}});
  std::cout << all.dump(2) << '\n';
  return kDone;
}

std::string StatsJson(const std::optional<int>& frame, const std::string& view,
                      const std::string& file,
                      const std::vector<std::pair<std::string, double>>& figures,
                      const host::Image* image, bool half, long long* overflowed) {
  ordered_json j{{"frame", frame ? ordered_json(*frame) : ordered_json(nullptr)},
                 {"view", view},
                 {"file", file}};
  if (!figures.empty()) {
    ordered_json shown = ordered_json::object();
    for (const auto& [id, value] : figures) shown[id] = value;
    j["figures"] = shown;
  }
  if (image) {
    ordered_json channels = ordered_json::object();
    const char* names[] = {"R", "G", "B", "A"};
    const auto f = MeasureChannels(*image, half, overflowed);
    for (int c = 0; c < 4; ++c) {
      const bool any = f[c].finite > 0;
      channels[names[c]] = {{"min", any ? ordered_json(f[c].min) : ordered_json(nullptr)},
                            {"max", any ? ordered_json(f[c].max) : ordered_json(nullptr)},
                            {"mean", any ? ordered_json(f[c].Mean()) : ordered_json(nullptr)},
                            {"nan", f[c].nan},
                            {"inf", f[c].inf}};
    }
    j["channels"] = channels;
  }
  // NaN and infinite figures have no JSON number: they are written as null.
  return j.dump() + "\n";
}

int FileStats(const std::string& spec, bool json) {
  const FileImage read = ReadImage(spec, ReadOptions{});
  if (json) {
    std::cout << StatsJson(std::nullopt, "", spec, {}, read.image.get(), false);
  } else {
    PrintStats(std::cout, *read.image);
  }
  return kDone;
}

}  // namespace kestrin::cli
