/*
 * Works out the box of pixels a tool runs in and fits images to it. WindowRuleOf settles the rule,
 * WorkWindow turns it into a box, and Placed brings an image to that box, calling PlaceInto for
 * the pixels only when the two boxes differ. Union and Intersection do the box arithmetic beneath
 * both steps. FrameMismatches stands apart: it changes no image and only reports differences
 * between frames that moving pixels does not remove.
 */
#include "front/windows.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "front/tool_notes.h"
#include "host/operator.h"

namespace kestrin::front {

Box Union(const Box& a, const Box& b) {
  // Without these tests a default box would drag the result to the origin: {0,0,0,0} with
  // {100,50,300,150} would give {0,0,300,150}.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

Box Intersection(const Box& a, const Box& b) {
  // Boxes that do not meet come out inverted: columns 0 to 4 and 10 to 12 give x0 = 10 and x1 = 4,
  // which Width() counts as 0.
  const Box i{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
              std::min(a.y1, b.y1)};
  return i.Empty() ? Box{} : i;
}

std::string Describe(const Box& box) {
  return std::to_string(box.Width()) + "x" + std::to_string(box.Height()) + " at (" +
         std::to_string(box.x0) + "," + std::to_string(box.y0) + ")";
}

std::optional<WindowRule> WindowRuleNamed(std::string_view name) {
  // A new rule must be added to this list as well as to the switch in WindowRuleName, or its name
  // is not recognised here.
  for (WindowRule r : {WindowRule::Main, WindowRule::Union, WindowRule::Display})
    if (WindowRuleName(r) == name) return r;
  return std::nullopt;
}

std::string_view WindowRuleName(WindowRule rule) {
  switch (rule) {
    case WindowRule::Main:
      return "main";
    case WindowRule::Union:
      return "union";
    case WindowRule::Display:
      return "display";
  }
  return "";
}

WindowRule WindowRuleOf(std::string_view registryId, std::optional<WindowRule> chosen) {
  return chosen ? *chosen : WindowNotesOf(registryId).window;
}

bool IsPlaced(std::string_view registryId, std::string_view input) {
  const std::vector<std::string_view>& whole = WindowNotesOf(registryId).readWhole;
  return std::find(whole.begin(), whole.end(), input) == whole.end();
}

Box WorkWindow(WindowRule rule, const Box& mainData, const std::vector<Box>& otherData,
               const Box& display) {
  switch (rule) {
    case WindowRule::Main:
      return mainData;
    case WindowRule::Union: {
      Box u = mainData;
      // Inputs without pixels leave u as it is, and an empty main window gives way to the first
      // box that has some.
      for (const Box& b : otherData) u = Union(u, b);
      return u;
    }
    case WindowRule::Display:
      return display;
  }
  return mainData;
}

void PlaceInto(const host::Image& from, const Box& fromBox, host::Image& to, const Box& toBox) {
  const Box both = Intersection(fromBox, toBox);
  const auto width = static_cast<size_t>(toBox.Width());
  const auto height = static_cast<int>(toBox.Height());
  // Must come before the offsets below: an empty intersection is Box{}, so both.x0 - toBox.x0
  // could be negative and wrap to a huge size_t.
  if (both.Empty()) {
    to.Fill(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  // Columns of `to` left and right of what `from` holds, and the run copied between them.
  const auto left = static_cast<size_t>(both.x0 - toBox.x0);
  const auto run = static_cast<size_t>(both.Width());
  // Cannot go below zero, since the shared box lies inside toBox. With toBox columns 0 to 10 and
  // fromBox columns -3 to 6, left is 0, run 6, right 4 and fromX 3.
  const size_t right = width - left - run;
  const int fromX = both.x0 - fromBox.x0;
  // Rows on the worker threads: a frame's copy is bound by memory, which one core does not fill.
  host::ForEachChunk(height, [&](int y) {
    // Each call writes row y of the target and no other, so the workers need no lock.
    host::FltPixel* row = to.Row(y);
    const int frameY = toBox.y0 + y;
    if (frameY < both.y0 || frameY >= both.y1) {
      std::memset(static_cast<void*>(row), 0, width * sizeof(host::FltPixel));
      return;
    }
    std::memset(static_cast<void*>(row), 0, left * sizeof(host::FltPixel));
    std::memcpy(static_cast<void*>(row + left), from.Row(frameY - fromBox.y0) + fromX,
                run * sizeof(host::FltPixel));
    std::memset(static_cast<void*>(row + left + run), 0, right * sizeof(host::FltPixel));
  });
}

ImageRef Placed(const ImageRef& image, const Box& from, const Box& to) {
  if (from == to) return image;
  // Checked before the casts to int below: columns from -2000000000 to 2000000000 make a width of
  // 4000000000, which an int cannot hold.
  if (to.Width() > INT_MAX || to.Height() > INT_MAX)
    throw Refused("a window of " + Describe(to) + " is larger than an image can be");
  ImageRef placed = NewImage(static_cast<int>(to.Width()), static_cast<int>(to.Height()));
  PlaceInto(*image, from, *placed, to);
  return placed;
}

std::vector<std::string> FrameMismatches(std::string_view registryId, std::string_view mainInput,
                                         const std::map<std::string, GivenFrame>& frames) {
  std::vector<std::string> messages;
  const auto main = frames.find(std::string(mainInput));
  if (main == frames.end()) return messages;
  // Drops the text up to the first dot. With no dot, find gives npos and adding 1 wraps to 0, so
  // the whole id is kept.
  const std::string tool(registryId.substr(registryId.find('.') + 1));
  auto named = [](const std::string& id, const GivenFrame& f) {
    return "\"" + id + "\"" + (f.source.empty() ? "" : " (\"" + f.source + "\")");
  };
  auto size = [](const Box& b) {
    return std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  };
  const GivenFrame& m = main->second;
  // The map's order sorts the messages by input id. One input can add two, the display window
  // before the pixel aspect.
  for (const auto& [id, f] : frames) {
    if (id == main->first || !IsPlaced(registryId, id)) continue;
    if (f.display != m.display)
      messages.push_back(tool + ": " + named(main->first, m) + " is " + size(m.display) + " and " +
                         named(id, f) + " is " + size(f.display) +
                         " in different frames (display windows " + Describe(m.display) + " and " +
                         Describe(f.display) + "); \"" + id +
                         "\" is placed by its data window in \"" + main->first + "\"'s frame");
    if (f.pixelAspect != m.pixelAspect)
      messages.push_back(tool + ": " + named(main->first, m) + " has a pixel aspect of " +
                         FormatNumber(m.pixelAspect) + " and " + named(id, f) + " of " +
                         FormatNumber(f.pixelAspect) + "; the tool takes their pixels one for one");
  }
  return messages;
}

}  // namespace kestrin::front
