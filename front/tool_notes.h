// What the front ends know about particular tools, beyond what the tools declare: the pass
// each image input expects and in which space, the image inputs that must share a size, and
// the input a tool hands on unchanged. One table, keyed by registry id ("Tarnvell.SSAO"), that
// the command, the Python module and the OpenFX face all read, so that a rule holds in every
// one of them. Inputs are named by their declared ids.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "front/windows.h"
#include "host/front.h"

namespace kestrin::front {

// The space a pass's values are in.
enum class Space {
  Camera,  // x right, y up, the camera looking down -z (--camera turns world-space passes into it)
  Scene,   // any one space, shared with the tool's other passes and its light or target values
  Image,   // the picture's own: pixels or texture coordinates
};

// A render pass an image input expects; colour images have no note.
struct InputNote {
  std::string_view input;
  std::string_view expects;  // as `kestrin info` prints it: "camera-space normals, 0..1-encoded"
  Space space;
};

// What a tool does with two images of different sizes (its defined behaviour, seldom what was
// meant).
enum class Mismatch {
  Cleared,        // the output is left cleared
  LargerSecond,   // cleared, but a second image larger than the first is read at its positions
  EdgesRepeated,  // the second is read at the first's positions, its edge pixels repeated
};

// Two image inputs a tool needs of one size; `first` is the one the output is made like.
struct SameSize {
  std::string_view first, second;
  Mismatch mismatch;
};

// The input a tool's output is, pixel for pixel: a host may skip its render and show that
// input. Either one image input, or the image the n-th button of a multi-button selects.
struct PassThrough {
  std::string_view input;  // an image input, or "" when `selector` picks it
  std::string_view selector;
  std::vector<std::pair<std::string_view, std::string_view>> byButton;  // button, image input

  bool Any() const { return !input.empty() || !selector.empty(); }
};

struct ToolNotes {
  std::string_view registryId;
  std::vector<InputNote> inputs;
  std::vector<SameSize> sameSize;
  PassThrough passThrough;
};

// The window a tool works in (windows.h), and the image inputs it reads whole.
struct WindowNotes {
  std::string_view registryId;
  // Its main input's data window, unless it merges pictures.
  WindowRule window = WindowRule::Main;
  // Image inputs read whole at their own size, never placed by their windows: a kernel, a
  // texture looked up through a UV pass.
  std::vector<std::string_view> readWhole;
};

// Every row, in catalogue order.
const std::vector<ToolNotes>& AllToolNotes();
// The tools whose windows differ from the main input's, every image placed; in catalogue order.
const std::vector<WindowNotes>& AllWindowNotes();
// A tool's window notes by registry id; a tool of no row gets the main input's window.
const WindowNotes& WindowNotesOf(std::string_view registryId);
// The notes of a tool by registry id; a tool of no notes gets empty ones.
const ToolNotes& NotesOf(std::string_view registryId);
// The note of one image input; null for a colour image or an unknown id.
const InputNote* NoteOf(std::string_view registryId, std::string_view input);
// The pass an image input expects, as `kestrin info` and Python's info() show it; "" for none.
std::string ExpectedPass(std::string_view registryId, std::string_view input);

// Whether an image input is its tool's main one: its first link, or its image control.
bool IsMainInput(const InputInfo& in);
// The image input whose file an output is written like (its type, compression and windows):
// the input the tool hands on (where a selector picks it, the one `button` picks, none when it
// picks none), else the main input, which every other tool makes its output like; "" for none.
std::string OutputModel(std::string_view registryId, const std::vector<InputInfo>& inputs,
                        std::string_view button = "");

// An image given to a tool: its size, and where it came from ("" when from nowhere to name,
// as an array handed to the Python module).
struct GivenSize {
  int width = 0, height = 0;
  std::string source;
};
// For every pair of `sizes` (by input id) that must share a size and does not, one message
// naming the tool, the inputs (with their sources) and their sizes, and what the tool does
// with them: "DisjointOver: \"Background\" (\"a.exr\") is 8x6 and \"Foreground\" (\"b.exr\")
// is 4x4; the tool leaves its output cleared for images of different sizes". Each front end
// adds how it lets the user refuse such a run. For images handed to a tool as they are; images
// placed by their windows (windows.h) meet in one size, and FrameMismatches speaks of them.
std::vector<std::string> SizeMismatches(std::string_view registryId,
                                        const std::map<std::string, GivenSize>& sizes);

}  // namespace kestrin::front
