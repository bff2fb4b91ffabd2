/*
 * Answers questions about a tool from two constant tables searched by registry id, one for passes,
 * shared sizes and handed-on inputs, the other for windows. Both are built on first use and then
 * only read, so references and pointers to their rows stay good while the program runs. A lookup
 * that finds no row returns a shared default one, which lets NoteOf, OutputModel and
 * SizeMismatches read the result of NotesOf without testing it first. Those three combine the row
 * with what the caller passes in: an input id, the declared inputs and button, or the given sizes.
 */
#include "front/tool_notes.h"

#include <algorithm>

namespace kestrin::front {
namespace {

constexpr std::string_view kDepth = "depth, distance from the camera";
constexpr std::string_view kUV = "UV pass, U in red, V in green, V = 0 at the bottom";

// One row per tool with notes, in catalogue order. Of two images that must share a size the
// tool keeps its defined behaviour when they do not: an output left cleared (DirtyDof also
// reads a larger depth pass at the colour image's positions), or for SSAO, which checks
// nothing, the position pass read at the normal pass's positions through its duplicate-edge
// sampler.
const std::vector<ToolNotes>& Table() {
  // Each row's braces follow ToolNotes: id, inputs, sameSize, passThrough. The fields are views,
  // so they need text that outlives the table, as literals do. Ids and input names are compared
  // exactly, case included; a misspelt one raises no error, its note is just not found.
  static const std::vector<ToolNotes> table = {
      {"Tarnvell.ZRemapper", {{"Input", kDepth, Space::Camera}}, {}, {}},
      {"Tarnvell.ClipMotionVectors",
       {{"Image", "motion vectors in pixels, x and y in red and green", Space::Image}},
       {},
       {}},
      {"Tarnvell.DirtyDof",
       {{"Zdepth", kDepth, Space::Camera}},
       {{"Image", "Zdepth", Mismatch::LargerSecond}},
       {}},
      {"Tarnvell.DisjointOver", {}, {{"Background", "Foreground", Mismatch::Cleared}}, {}},
      {"Tarnvell.Falloff",
       {{"Normals", "camera-space normals, -1..1", Space::Camera}},
       {{"Normals", "Intensity Map", Mismatch::Cleared}},
       {}},
      {"Tarnvell.IntuitiveRelighter",
       {{"NormalsOrPosition", "normals or positions, the light value in their space",
         Space::Scene}},
       {{"NormalsOrPosition", "Intensity/Size Map", Mismatch::Cleared}},
       {}},
      {"Tarnvell.SimpleSpotlight",
       {{"Position", "positions, the light and target in their space", Space::Scene},
        {"Normals", "normals in the position pass's space, -1..1", Space::Scene}},
       {{"Position", "Normals", Mismatch::Cleared}},
       {}},
      {"Tarnvell.SSAO",
       {{"Normals", "camera-space normals, 0..1-encoded", Space::Camera},
        {"Position", "camera-space positions", Space::Camera}},
       {{"Normals", "Position", Mismatch::EdgesRepeated}},
       {}},
      {"Tarnvell.StereoSwitch",
       {},
       {},
       {"", "Input", {{"Left", "LeftImage"}, {"Right", "RightImage"}}}},
      {"Tarnvell.UVpositioner", {{"UV", kUV, Space::Image}}, {}, {}},
      {"Tarnvell.UVunwrap", {{"UV", kUV, Space::Image}}, {{"Image", "UV", Mismatch::Cleared}}, {}},
      {"Tarnvell.Wireless", {}, {}, {"Input", "", {}}},
      {"Tarnvell.ZDevider", {{"Input", kDepth, Space::Camera}}, {}, {}},
      {"Tarnvell.FoCalc", {}, {}, {"Input", "", {}}},
  };
  return table;
}

// A tool that merges two pictures works in the union of their windows, as a merge takes the
// union of its inputs' boxes; the rest filter their main input and keep its window.
const std::vector<WindowNotes>& WindowTable() {
  // Convolution and UVpositioner state the default rule because their rows exist for the readWhole
  // list.
  static const std::vector<WindowNotes> table = {
      {"Tarnvell.Convolution", WindowRule::Main, {"Kernel"}},
      {"Tarnvell.DisjointOver", WindowRule::Union, {}},
      {"Tarnvell.UVpositioner", WindowRule::Main, {"Image"}},
  };
  return table;
}

std::string Size(const GivenSize& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

// With source "a.exr" the input Image becomes "Image" ("a.exr"), quotes included; with an empty
// source it is "Image" alone.
std::string Named(std::string_view input, const GivenSize& s) {
  return "\"" + std::string(input) + "\"" + (s.source.empty() ? "" : " (\"" + s.source + "\")");
}

}  // namespace

const std::vector<ToolNotes>& AllToolNotes() {
  return Table();
}

const ToolNotes& NotesOf(std::string_view registryId) {
  // Static because it is returned by reference; a plain local would be gone when the caller reads
  // it.
  static const ToolNotes none{};
  const auto& table = Table();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const ToolNotes& n) { return n.registryId == registryId; });
  return it == table.end() ? none : *it;
}

const std::vector<WindowNotes>& AllWindowNotes() {
  return WindowTable();
}

const WindowNotes& WindowNotesOf(std::string_view registryId) {
  static const WindowNotes none{};
  const auto& table = WindowTable();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const WindowNotes& n) { return n.registryId == registryId; });
  return it == table.end() ? none : *it;
}

const InputNote* NoteOf(std::string_view registryId, std::string_view input) {
  // The loop variable must stay a reference: the address returned is that of the table's own
  // element, and a copy's would dangle.
  for (const InputNote& note : NotesOf(registryId).inputs)
    if (note.input == input) return &note;
  return nullptr;
}

std::string ExpectedPass(std::string_view registryId, std::string_view input) {
  const InputNote* note = NoteOf(registryId, input);
  return note ? std::string(note->expects) : std::string();
}

bool IsMainInput(const InputInfo& in) {
  // An image input linked with any number but 1 is not main, while an image control counts
  // whatever its link.
  return (in.shape == Shape::ImageInput && in.mainLink == 1) || in.shape == Shape::ImageControl;
}

std::string OutputModel(std::string_view registryId, const std::vector<InputInfo>& inputs,
                        std::string_view button) {
  const PassThrough& pass = NotesOf(registryId).passThrough;
  // The selector is tested first because such a row leaves `input` empty. For StereoSwitch, "Left"
  // gives LeftImage; an unknown or empty button gives "" and does not fall through to the main
  // input.
  if (!pass.selector.empty()) {
    for (const auto& [text, input] : pass.byButton)
      if (text == button) return std::string(input);
    return "";
  }
  if (!pass.input.empty()) return std::string(pass.input);
  // The first match wins, so the order of `inputs` decides if several qualify.
  for (const InputInfo& in : inputs)
    if (IsMainInput(in)) return in.id;
  return "";
}

std::vector<std::string> SizeMismatches(std::string_view registryId,
                                        const std::map<std::string, GivenSize>& sizes) {
  std::vector<std::string> messages;
  // "Tarnvell.SSAO" has its dot at 8, so the name starts at 9: "SSAO". With no dot, npos + 1 wraps
  // to 0 and the whole id is kept.
  const std::string name(registryId.substr(registryId.find('.') + 1));
  for (const SameSize& s : NotesOf(registryId).sameSize) {
    const auto a = sizes.find(std::string(s.first)), b = sizes.find(std::string(s.second));
    // A pair is compared only when both images were given.
    if (a == sizes.end() || b == sizes.end()) continue;
    const GivenSize &x = a->second, &y = b->second;
    if (x.width == y.width && x.height == y.height) continue;
    // Both sides must be at least as large. Against a first image of 8x6, 10x6 is larger but 10x4
    // is not, so DirtyDof would report a cleared output for the latter.
    const bool larger = y.width >= x.width && y.height >= x.height;
    const std::string first = "\"" + std::string(s.first) + "\"",
                      second = "\"" + std::string(s.second) + "\"";
    std::string effect;
    // There is no default case: a new Mismatch value needs its own text here, or the message ends
    // after the semicolon.
    switch (s.mismatch) {
      case Mismatch::Cleared:
        effect = "the tool leaves its output cleared for images of different sizes";
        break;
      case Mismatch::LargerSecond:
        effect = larger ? "the tool reads " + second + " at " + first +
                              "'s positions and leaves the rest"
                        : "the tool leaves its output cleared for images of different sizes";
        break;
      case Mismatch::EdgesRepeated:
        // For SSAO with 8x6 normals and 4x4 positions, the text adds that the edge pixels of
        // "Position" are repeated.
        effect = "the tool reads " + second + " at " + first + "'s positions" +
                 (larger ? "" : ", repeating " + second + "'s edge pixels beyond it");
        break;
    }
    messages.push_back(name + ": " + Named(s.first, x) + " is " + Size(x) + " and " +
                       Named(s.second, y) + " is " + Size(y) + "; " + effect);
  }
  return messages;
}

}  // namespace kestrin::front
