// Where an image's pixels lie in the frame, and the window a tool works in.
//
// Every front end places an image input by its data window in the frame's coordinates: x to
// the right, y up (row 0 of a host image is its bottom row, so a host image whose data window
// is `box` holds frame row box.y0 + r in its row r). Files store their top row first; their
// readers turn the file's windows into this space as they flip the rows (files/).
//
// A tool runs on images of one size. Which window that is comes from the tool's window rule
// (the table of tool notes, tool_notes.h): the main input's data window for a tool that
// filters one picture, the union of its inputs' windows for a tool that merges two; a user
// may ask for the display window (the frame itself) instead. Every placed input is padded
// with zero where it holds no pixels of that window and cropped where it holds more; the
// output takes that window as its data window and the main input's display window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/front.h"
#include "host/image.h"

namespace kestrin::front {

// A box of pixels in the frame's y-up coordinates: the pixel columns x0 <= x < x1 and rows
// y0 <= y < y1; (x0, y0), its bottom-left pixel, is inside, (x1, y1) is not. A box whose x1 is
// not above x0 (or y1 not above y0) holds no pixels. Sizes are 64-bit: a union of two distant
// windows can be wider than an int holds, and is refused by its front end, not wrapped.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // The box of an image of that size at the origin.
  static Box Sized(int width, int height) { return {0, 0, width, height}; }
  int64_t Width() const { return x1 > x0 ? int64_t{x1} - x0 : 0; }
  int64_t Height() const { return y1 > y0 ? int64_t{y1} - y0 : 0; }
  bool Empty() const { return Width() == 0 || Height() == 0; }
  bool operator==(const Box&) const = default;
};

// The smallest box holding both; a box of no pixels adds nothing.
Box Union(const Box& a, const Box& b);
// The pixels both hold; an empty box when they share none.
Box Intersection(const Box& a, const Box& b);
// "200x100 at (100,50)", for messages.
std::string Describe(const Box& box);

// Which window a tool works in.
enum class WindowRule {
  Main,     // the main input's data window (the input the output is made like)
  Union,    // the union of the placed inputs' data windows
  Display,  // the main input's display window: the whole frame
};
// "main", "union" or "display", as --window and Python's window= take them; none otherwise.
std::optional<WindowRule> WindowRuleNamed(std::string_view name);
std::string_view WindowRuleName(WindowRule rule);

// The tool's own rule (the table of tool notes), or `chosen` when a user chose one.
WindowRule WindowRuleOf(std::string_view registryId,
                        std::optional<WindowRule> chosen = std::nullopt);
// Whether an image input is placed by its data window: every image input but those a tool
// reads whole at their own size (a convolution kernel, a texture looked up through a UV pass).
bool IsPlaced(std::string_view registryId, std::string_view input);

// The window the tool works in: by `rule`, from the main input's data window, the data windows
// of the other placed inputs and the main input's display window.
Box WorkWindow(WindowRule rule, const Box& mainData, const std::vector<Box>& otherData,
               const Box& display);

// Copies `from`, whose pixels are the box `fromBox`, into `to`, whose pixels are the box
// `toBox` (each image's size is its box's): pixels of `toBox` outside `fromBox` become
// (0, 0, 0, 0), pixels of `fromBox` outside `toBox` are left out. Where the boxes are equal
// `to` ends a bit-for-bit copy of `from`. The images must not be the same one.
void PlaceInto(const host::Image& from, const Box& fromBox, host::Image& to, const Box& toBox);
// `image`, whose pixels are `from`, placed into a new image of the box `to`; the image itself
// (one more use of it, no copy) when the boxes are equal. Refused for a box wider or taller than
// an image can be.
ImageRef Placed(const ImageRef& image, const Box& from, const Box& to);

// An image given to a tool with its windows and pixel aspect, and where it came from ("" when
// from nowhere to name).
struct GivenFrame {
  Box data, display;
  double pixelAspect = 1.0;
  std::string source;
};
// What placement cannot mend: for every placed image input of `frames` (by input id) whose
// display window or pixel aspect differs from the main input's (`mainInput`), one message
// naming the tool, both inputs (with their sources) and what differs: "DisjointOver:
// \"Background\" (\"a.exr\") is 8x6 and \"Foreground\" (\"b.exr\") is 4x4 in different frames
// (display windows 8x6 at (0,0) and 4x4 at (0,0)); \"Foreground\" is placed by its data window
// in \"Background\"'s frame". Each front end adds how it lets the user refuse such a run.
std::vector<std::string> FrameMismatches(std::string_view registryId, std::string_view mainInput,
                                         const std::map<std::string, GivenFrame>& frames);

}  // namespace kestrin::front
