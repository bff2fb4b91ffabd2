#include "cli/commands.h"

#include <OpenEXR/ImfThreading.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "host/front.h"

namespace kestrin::cli {
namespace {

const Registry& FindOrRefuse(const std::string& id) {
  const Registry* reg = front::FindTool(id);
  if (!reg) {
    std::string known;
    for (const auto& e : front::Catalogue()) known += (known.empty() ? "" : ", ") + e.idName;
    throw front::Refused("\"" + id + "\": no such tool (tools: " + known + ")");
  }
  return *reg;
}

std::string Limits(const front::InputInfo& in) {
  std::string s;
  if (in.min || in.max) {
    s = (in.min ? front::FormatNumber(*in.min) : "") + ".." +
        (in.max ? front::FormatNumber(*in.max) : "");
  }
  if (in.maxScale)
    s += (s.empty() ? "" : " ") + std::string("scale ") + front::FormatNumber(*in.maxScale);
  if (in.integer) s += (s.empty() ? "" : " ") + std::string("integer");
  return s;
}

std::string Extra(const front::InputInfo& in) {
  if (in.shape == front::Shape::MultiButton) {
    std::string s;
    for (const std::string& b : in.buttons) s += (s.empty() ? "" : "|") + b;
    return s;
  }
  if (in.IsImage()) {
    std::string s = in.mainLink ? "link " + std::to_string(in.mainLink) : "control";
    return s + (in.required ? ", required" : ", optional");
  }
  return "";
}

}  // namespace

int List() {
  for (const auto& e : front::Catalogue())
    std::cout << e.registryId << '\t' << e.name << '\t' << e.category << '\n';
  return kDone;
}

int Info(const std::string& tool) {
  front::Tool t(FindOrRefuse(tool));
  for (const front::InputInfo& in : t.Inputs()) {
    std::string def;
    if (in.shape == front::Shape::MultiButton) {
      def = in.defaultButton;
    } else if (in.shape != front::Shape::Label && !in.IsImage()) {
      def = front::FormatNumber(in.defaultValue);
    }
    std::cout << in.id << '\t' << in.name << '\t' << front::ShapeName(in.shape) << '\t' << def
              << '\t' << Limits(in) << '\t' << Extra(in) << '\n';
  }
  for (const auto& out : t.Op().Outputs())
    std::cout << out->ID().str() << '\t' << out->Name().str() << "\toutput\t\t\t\n";
  return kDone;
}

int Run(const RunOptions& o) {
  front::Tool tool(FindOrRefuse(o.tool));
  // OpenEXR compresses and decompresses blocks of lines on its own pool; without one it runs
  // single-threaded, and a ZIP-compressed 1920x1080 frame then takes longer than the tool.
  Imf::setGlobalThreadCount(o.threads > 0 ? o.threads
                                          : static_cast<int>(std::thread::hardware_concurrency()));
  for (const std::string& a : o.assignments) {
    const auto eq = a.find('=');
    if (eq == std::string::npos) throw front::Refused("\"" + a + "\": not an ID=VALUE assignment");
    const std::string id = a.substr(0, eq), value = a.substr(eq + 1);
    const front::InputInfo& in = tool.Find(id);
    if (in.IsImage()) {
      try {
        tool.SetImage(id, ReadImage(value, o.limits));
      } catch (const FileError& e) {
        throw FileError("\"" + id + "\": " + e.what());
      }
    } else {
      tool.SetText(id, value);
    }
  }
  front::RunResult result = tool.Run(o.threads);
  for (const auto& [id, value] : result.shown)
    std::cout << id << '=' << front::FormatNumber(value) << '\n';
  std::cout.flush();
  if (o.output.empty()) return kDone;
  if (!result.output) {
    std::cerr << "kestrin: " << tool.Op().Reg()->ID().str()
              << " set no output for this request; nothing written to \"" << o.output << "\"\n";
    return kNoOutput;
  }
  WriteImage(o.output, *result.output, o.type);
  return kDone;
}

}  // namespace kestrin::cli
