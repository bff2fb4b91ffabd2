// How each tool of the catalogue appears as an OpenFX image effect: its parameters, clips and
// menu entry, all read from the front API so that the effect shows what `kestrin info` shows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/front.h"

namespace kestrin::ofx {

// One OpenFX parameter. Every declared input but the images becomes one, in declaration order,
// named by its id; groups of colour channels add a Group parameter before their first channel.
struct ParamSpec {
  enum class Kind { Label, Double, Integer, Boolean, Choice, Display, Group };
  Kind kind;
  std::string name;        // the input id, letter for letter (a group: from its caption)
  std::string scriptName;  // the name made safe for hosts that restrict names
  std::string label;       // the display name (a group: its caption)
  std::string parent;      // the Group parameter this one sits in, or empty
  const front::InputInfo* info = nullptr;  // null for a group
};

// One image input as a clip, in declaration order.
struct ClipSpec {
  std::string name;  // the input id made safe; "Source" for the single input of the filter context
  const front::InputInfo* info;
  bool main;  // the input the output is made like: link 1, or the image control
};

struct EffectSpec {
  std::string identifier;  // the registry id, "Tarnvell.ZRemapper": saved by hosts, never changes
  std::string label, shortLabel, description, grouping;
  std::unique_ptr<front::Tool> model;  // a tool object whose inputs the specs point into
  std::vector<ParamSpec> params;
  std::vector<const front::InputInfo*> images;
  // The image a pass-through tool hands on, or the input whose value selects it; else null.
  const front::InputInfo* passed = nullptr;
  const front::InputInfo* passSelector = nullptr;
  bool passThrough = false;  // the output is one input unchanged (Wireless, StereoSwitch, FoCalc)

  bool HasFilterContext() const { return images.size() == 1; }
  bool HasFigures() const;
  std::vector<ClipSpec> Clips(bool filterContext) const;
  // The image input a pass-through tool hands on for this selector button (empty: none).
  const front::InputInfo* PassedImage(const std::string& button) const;
};

// Letters, digits and '_' kept, every other character '_', and a leading digit prefixed with '_'.
std::string SafeName(const std::string& id);

// The effect of one registered tool.
EffectSpec DescribeTool(const front::ToolEntry& entry);

}  // namespace kestrin::ofx
