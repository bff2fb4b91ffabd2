/*
 * Checks how images that carry a box in a shared frame are moved onto another box, which window a
 * tool works in, and which differences between inputs are reported. The placing test gives each
 * source pixel its own frame position as its value, so a wrong offset shows as a wrong number. The
 * test of the notes table loads the plugin first, since it compares the rows with the catalogue
 * and builds the tools they name.
 */
#include "front/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "front/tool_notes.h"
#include "host/front.h"
#include "tests/support/fixtures.h"

namespace {

using namespace kestrin;
using front::Box;
using host::FltPixel;

// A pixel that names its frame position, so that a misplaced row or column shows: (x, y, 1, 1)
// for the pixel at frame (x, y) of an image whose box is `box`.
front::ImageRef Positions(const Box& box) {
  return test::MakeImage(
      static_cast<int>(box.Width()), static_cast<int>(box.Height()), [&](int x, int y) {
        // The braces fill FltPixel in the order of its members, so x stands third; the expected
        // pixels in the placing test follow the same order.
        return FltPixel{1.0f, static_cast<float>(box.y0 + y), static_cast<float>(box.x0 + x), 1.0f};
      });
}

TEST(Windows, PlacingPadsWithZeroAndCropsByFrameCoordinates) {
  const Box from{-2, 1, 3, 5};  // 5x4, partly left of the origin
  const front::ImageRef source = Positions(from);
  // Boxes are half-open: the source covers columns -2 to 2 and rows 1 to 4. The targets overlap it
  // partly, surround it, lie within it, miss it and equal it. For {-1, 2, 1, 3} the first placed
  // pixel is frame (-1, 2), column 1, row 1 of the source.
  for (const Box& to : {Box{0, 0, 6, 6}, Box{-4, -1, 5, 7}, Box{-1, 2, 1, 3}, Box{10, 10, 12, 11},
                        Box{-2, 1, 3, 5}}) {
    SCOPED_TRACE(front::Describe(to));
    const front::ImageRef placed = front::Placed(source, from, to);
    ASSERT_EQ(placed->Width(), to.Width());
    ASSERT_EQ(placed->Height(), to.Height());
    for (int y = 0; y < placed->Height(); ++y)
      for (int x = 0; x < placed->Width(); ++x) {
        const int fx = to.x0 + x, fy = to.y0 + y;
        const bool inside = fx >= from.x0 && fx < from.x1 && fy >= from.y0 && fy < from.y1;
        const FltPixel want =
            inside ? FltPixel{1.0f, static_cast<float>(fy), static_cast<float>(fx), 1.0f}
                   : FltPixel{0.0f, 0.0f, 0.0f, 0.0f};
        ASSERT_TRUE(test::SamePixel(placed->Pixel(x, y), want)) << "at frame " << fx << "," << fy;
      }
  }
}

TEST(Windows, EqualBoxesGiveTheImageBitForBit) {
  const Box box{3, -7, 7, -3};
  const front::ImageRef source = test::MakeImage(4, 4, [](int x, int y) {
    return FltPixel{NAN, -0.0f, INFINITY, x + 0.5f * y};
  });
  EXPECT_EQ(front::Placed(source, box, box).get(), source.get()) << "a copy made for nothing";
  const front::ImageRef copy = front::NewImage(4, 4);
  // PlaceInto fills an image the caller supplies, so it must copy even for equal boxes. Bytes are
  // compared because NaN is unequal to itself and -0.0 equals 0.0: comparing values would reject a
  // right copy and miss a lost sign.
  front::PlaceInto(*source, box, *copy, box);
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(copy->Row(y), source->Row(y), 4 * sizeof(FltPixel)), 0) << "row " << y;
}

TEST(Windows, TheWorkWindowFollowsTheRule) {
  const Box main{100, 50, 300, 150}, other{-20, -10, 500, 280}, display{0, 0, 480, 270};
  EXPECT_EQ(front::WorkWindow(front::WindowRule::Main, main, {other}, display), main);
  EXPECT_EQ(front::WorkWindow(front::WindowRule::Union, main, {other, Box{}}, display), other);
  // The union is one box around both, corners that neither covers included: x runs from 100 to
  // max(300, 600), y from 50 to max(150, 300).
  EXPECT_EQ(front::WorkWindow(front::WindowRule::Union, main, {Box{400, 200, 600, 300}}, display),
            (Box{100, 50, 600, 300}));
  EXPECT_EQ(front::WorkWindow(front::WindowRule::Display, main, {other}, display), display);
  // Far-apart windows: the union's size is held, not wrapped.
  const Box far =
      front::Union(Box{-2000000000, 0, -1999999999, 1}, Box{2000000000, 0, 2000000001, 1});
  // 2000000001 - (-2000000000) exceeds the 2147483647 a 32-bit int can hold, so the width has to
  // be taken in a wider type.
  EXPECT_EQ(far.Width(), 4000000001LL);

  EXPECT_EQ(front::WindowRuleOf("Tarnvell.DisjointOver"), front::WindowRule::Union);
  EXPECT_EQ(front::WindowRuleOf("Tarnvell.DirtyDof"), front::WindowRule::Main);
  // A rule passed by the caller replaces the tool's own, which is Union here.
  EXPECT_EQ(front::WindowRuleOf("Tarnvell.DisjointOver", front::WindowRule::Display),
            front::WindowRule::Display);
  for (const char* name : {"main", "union", "display"})
    EXPECT_EQ(front::WindowRuleName(*front::WindowRuleNamed(name)), name);
  EXPECT_FALSE(front::WindowRuleNamed("Main"));
  EXPECT_FALSE(front::IsPlaced("Tarnvell.Convolution", "Kernel"));
  EXPECT_TRUE(front::IsPlaced("Tarnvell.Convolution", "Image"));
}

// The rows name catalogue tools and image inputs they declare, in catalogue order.
TEST(Windows, WindowNotesNameCatalogueToolsAndTheirImageInputs) {
  test::LoadPluginOnce();
  const std::vector<front::ToolEntry> catalogue = front::Catalogue();
  size_t last = 0;
  for (const front::WindowNotes& row : front::AllWindowNotes()) {
    SCOPED_TRACE(std::string(row.registryId));
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const auto& e) { return e.registryId == row.registryId; });
    ASSERT_NE(entry, catalogue.end()) << "no such tool";
    const size_t at = static_cast<size_t>(entry - catalogue.begin());
    // The first row is exempt because `last` starts at 0, where a row for catalogue entry 0 would
    // fail. For later rows the strict comparison also refuses a second row for the same tool.
    EXPECT_TRUE(&row == &front::AllWindowNotes().front() || at > last) << "out of catalogue order";
    last = at;
    front::Tool tool(*entry->reg);
    for (std::string_view id : row.readWhole) {
      const front::InputInfo& in = tool.Find(id);
      EXPECT_TRUE(in.IsImage() && !front::IsMainInput(in)) << std::string(id);
    }
  }
}

// Only what placement cannot mend is named: another frame or another pixel aspect, never data
// windows that differ, nor an input the tool reads whole.
TEST(Windows, FrameMismatchesNameOtherFramesAndPixelAspects) {
  using Frames = std::map<std::string, front::GivenFrame>;
  const Box frame{0, 0, 8, 6};
  struct Case {
    const char *tool, *main;
    Frames frames;
    std::vector<std::string> messages;
  };
  // A GivenFrame holds data window, display window, pixel aspect and file name. In the first case
  // only the data windows differ, so nothing is said. In the third the frames have one size but
  // different origins, which is enough for a message, and the aspect adds a second after it. The
  // kernel's frame differs too, yet it is read whole and stays unnamed.
  const Case cases[] = {
      {"Tarnvell.DisjointOver",
       "Background",
       {{"Background", {frame, frame, 1.0, "a.exr"}},
        {"Foreground", {Box{-2, -1, 10, 7}, frame, 1.0, "b.exr"}}},
       {}},
      {"Tarnvell.DisjointOver",
       "Background",
       {{"Background", {frame, frame, 1.0, "a.exr"}},
        {"Foreground", {Box{0, 0, 4, 4}, Box{0, 0, 4, 4}, 1.0, "b.exr"}}},
       {"DisjointOver: \"Background\" (\"a.exr\") is 8x6 and \"Foreground\" (\"b.exr\") is 4x4 "
        "in different frames (display windows 8x6 at (0,0) and 4x4 at (0,0)); \"Foreground\" "
        "is placed by its data window in \"Background\"'s frame"}},
      {"Tarnvell.SSAO",
       "Normals",
       {{"Normals", {frame, frame, 1.0, ""}}, {"Position", {frame, Box{1, 0, 9, 6}, 2.0, ""}}},
       {"SSAO: \"Normals\" is 8x6 and \"Position\" is 8x6 in different frames (display windows "
        "8x6 at (0,0) and 8x6 at (1,0)); \"Position\" is placed by its data window in "
        "\"Normals\"'s frame",
        "SSAO: \"Normals\" has a pixel aspect of 1 and \"Position\" of 2; the tool takes their "
        "pixels one for one"}},
      {"Tarnvell.Convolution",
       "Image",
       {{"Image", {frame, frame, 1.0, ""}},
        {"Kernel", {Box{0, 0, 3, 3}, Box{0, 0, 3, 3}, 1.0, ""}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(front::FrameMismatches(c.tool, c.main, c.frames), c.messages);
  }
  // No main input given: nothing to compare with.
  EXPECT_TRUE(front::FrameMismatches("Tarnvell.DisjointOver", "Background",
                                     {{"Foreground", {frame, Box{0, 0, 2, 2}, 1.0, ""}}})
                  .empty());
}

}  // namespace
