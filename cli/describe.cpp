/*
 * Prints the tool catalogue, one tool's details, a file's layers and parts, and channel
 * statistics, as JSON or as text. The JSON branches return before the terminal is looked at, so
 * `--json` gives the same shape to a pipe and to a person. In the text forms of tools and layers,
 * isatty(1) chooses between plain columns for scripts and a fuller form for people. The plain
 * columns come from List, Info and Layers, while the rest is put together here from front's help
 * tables and the file's facts. StatsJson returns its line instead of printing it, and FileStats
 * shares it for a single file.
 */
#include "cli/describe.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/commands.h"
#include "cli/output_view.h"
#include "files/facts.h"
#include "front/tool_help.h"
#include "front/tool_notes.h"

namespace kestrin::cli {
namespace {

using front::Quoted;
using nlohmann::ordered_json;

// An unset value becomes JSON null instead of a missing key, so the objects keep the same set of
// fields whatever a tool declares.
ordered_json Optional(const std::optional<double>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// `registryId` goes along with the input because help, aliases and the expected pass are looked up
// by tool and input id together. Keys come out in the order they are assigned here, since
// ordered_json keeps insertion order.
ordered_json InputJson(const front::InputInfo& in, const std::string& registryId) {
  ordered_json j;
  j["id"] = in.id;
  j["name"] = in.name;
  j["shape"] = front::ShapeName(in.shape);
  // The type of "default" follows the shape: a multi-button input gives its defaultButton, a
  // number or display-only input its defaultValue, and the remaining shapes null.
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
  // Starting from an explicit object makes an input without button aliases print {}; a
  // default-constructed value would print null.
  ordered_json buttons = ordered_json::object();
  for (const auto& [alias, button] : front::ButtonAliasesOf(registryId, in))
    buttons[alias] = button;
  j["button_aliases"] = buttons;
  return j;
}

// Finds the entry by the address of its registry, not by name. The catalogue is static so that the
// returned reference stays valid after the call; a local copy would leave it dangling. A registry
// that is not listed is a programming error, hence logic_error and not a refusal.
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

// The flags have an order of precedence: `example` wins over `json`, and `json` over `describe`.
// With none of them set, a terminal gets the described form and a pipe gets Info's table.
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
    // Inputs and outputs are read from an instance of the tool, whereas the name, category and
    // texts above come from the catalogue and the help.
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

namespace {

// Gives both corners as they are stored, without turning them into a size: x0 = 0, y0 = 0, x1 =
// 1919, y1 = 1079 reads "(0, 0) - (1919, 1079)".
std::string WindowText(const files::Window& w) {
  return "(" + std::to_string(w.x0) + ", " + std::to_string(w.y0) + ") - (" + std::to_string(w.x1) +
         ", " + std::to_string(w.y1) + ")";
}

// "half R G B, float A": the channels by pixel type, in the file's order of types.
std::string ChannelTypes(const files::PartFacts& part) {
  // A vector searched in order, not a map, keeps the types in order of first appearance. Channels
  // R half, A float, G half give "half R G, float A": G joins the existing half entry and float
  // stays second.
  std::vector<std::pair<std::string, std::string>> byType;
  for (const auto& channel : part.channels) {
    const std::string& type = channel.second;
    auto it =
        std::find_if(byType.begin(), byType.end(), [&](const auto& t) { return t.first == type; });
    if (it == byType.end()) {
      byType.emplace_back(type, channel.first);
    } else {
      it->second += " " + channel.first;
    }
  }
  std::string s;
  for (const auto& [type, names] : byType) s += (s.empty() ? "" : ", ") + type + " " + names;
  return s;
}

}  // namespace

// Both reads come before any output, so an exception from either leaves standard output empty. The
// layers come from the layout, and the kind and parts from the facts.
int LayersShown(const std::string& file, bool json, bool verbose) {
  const std::vector<LayerSummary> layers = Summarise(ReadLayout(file));
  const files::FileFacts facts = files::ReadFacts(file);
  if (json) {
    ordered_json j{{"kind", facts.kind}};
    j["layers"] = ordered_json::array();
    for (const LayerSummary& l : layers)
      j["layers"].push_back({{"view", l.view},
                             {"layer", l.layer},
                             {"channels", l.channels},
                             {"type", l.type},
                             {"passes", l.passes}});
    j["parts"] = ordered_json::array();
    for (const files::PartFacts& p : facts.parts) {
      // Channels are an array, which keeps their order and would keep repeated names. Attributes
      // are an object keyed by name, where a repeated name would hold its last value.
      ordered_json channels = ordered_json::array(), attributes = ordered_json::object();
      for (const auto& [name, type] : p.channels)
        channels.push_back({{"name", name}, {"type", type}});
      for (const auto& [name, value] : p.attributes) attributes[name] = value;
      j["parts"].push_back(
          {{"name", p.name},
           {"view", p.view},
           {"width", p.data.Width()},
           {"height", p.data.Height()},
           {"data_window", {p.data.x0, p.data.y0, p.data.x1, p.data.y1}},
           {"display_window", {p.display.x0, p.display.y0, p.display.x1, p.display.y1}},
           {"channels", channels},
           {"compression", p.compression},
           {"line_order", p.lineOrder},
           {"tiles", p.tiles},
           {"attributes", attributes}});
    }
    std::cout << j.dump(2) << '\n';
    return kDone;
  }
  // Scripts read the four columns; a person gets their names first.
  if (isatty(1) != 0) std::cout << "layer\tchannels\ttype\tpasses\n";
  Layers(file);
  std::cout << '\n';
  for (size_t i = 0; i < facts.parts.size(); ++i) {
    const files::PartFacts& p = facts.parts[i];
    std::cout << "part " << i << (p.name.empty() ? "" : " " + Quoted(p.name))
              << (p.view.empty() ? "" : ", view " + p.view) << ": " << p.data.Width() << "x"
              << p.data.Height() << ", data window " << WindowText(p.data) << ", display window "
              << WindowText(p.display);
    if (!p.channels.empty()) std::cout << ", " << ChannelTypes(p);
    if (!p.compression.empty()) std::cout << ", " << p.compression;
    if (!p.lineOrder.empty()) std::cout << ", " << p.lineOrder;
    // An empty `tiles` means scan lines, but that is said only when the part names a compression.
    // Without this test a part that has neither would be described as scan lines.
    if (!p.compression.empty())
      std::cout << ", " << (p.tiles.empty() ? "scan lines" : "tiles " + p.tiles);
    std::cout << '\n';
    if (verbose)
      for (const auto& [name, value] : p.attributes)
        std::cout << "  " << name << ": " << value << '\n';
  }
  return kDone;
}

// Builds one line: dump() without an indent puts no line breaks in the object, and the newline
// ends it, so a reader can split a run's output by lines. A null `image` leaves "channels" out and
// empty `figures` leaves "figures" out, while an absent frame is written as null. `overflowed` is
// handed on to MeasureChannels.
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
      // With no finite value there is no minimum, maximum or mean to give. A channel of four NaN
      // pixels has finite = 0, so those three are null while "nan" still says 4.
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

// `read` owns the pixels and has to live until the figures are printed, as StatsJson gets a bare
// pointer. The JSON line has a null frame, an empty view and no "figures", with `spec` as given
// for "file".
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
