#include "front/tool_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/front.h"
#include "tests/support/fixtures.h"

namespace {

using namespace kestrin;

// Every row names a catalogue tool by its registry id, letter for letter, and only inputs that
// tool declares, of the kind the row takes them for: a note is read by id, so a misspelt or
// renamed one would silently stop applying.
TEST(ToolNotes, EveryRowNamesACatalogueToolAndItsDeclaredInputs) {
  test::LoadPluginOnce();
  const std::vector<front::ToolEntry> catalogue = front::Catalogue();
  std::set<std::string_view> seen;
  size_t last = 0;
  for (const front::ToolNotes& row : front::AllToolNotes()) {
    SCOPED_TRACE(std::string(row.registryId));
    EXPECT_TRUE(seen.insert(row.registryId).second) << "a second row";
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const auto& e) { return e.registryId == row.registryId; });
    ASSERT_NE(entry, catalogue.end()) << "no such tool";
    const size_t at = static_cast<size_t>(entry - catalogue.begin());
    EXPECT_TRUE(seen.size() == 1 || at > last) << "out of catalogue order";
    last = at;

    front::Tool tool(*entry->reg);
    auto image = [&](std::string_view id) -> const front::InputInfo* {
      for (const front::InputInfo& in : tool.Inputs())
        if (in.id == id) return in.IsImage() ? &in : nullptr;
      return nullptr;
    };
    for (const front::InputNote& note : row.inputs) {
      EXPECT_NE(image(note.input), nullptr) << std::string(note.input) << ": no such image input";
      EXPECT_FALSE(note.expects.empty()) << std::string(note.input);
    }
    for (const front::SameSize& s : row.sameSize) {
      const front::InputInfo *first = image(s.first), *second = image(s.second);
      ASSERT_NE(first, nullptr) << std::string(s.first) << ": no such image input";
      ASSERT_NE(second, nullptr) << std::string(s.second) << ": no such image input";
      EXPECT_EQ(first->mainLink, 1) << "the first is the image the output is made like";
    }
    const front::PassThrough& pass = row.passThrough;
    if (!pass.input.empty()) {
      EXPECT_NE(image(pass.input), nullptr) << std::string(pass.input);
    }
    if (!pass.selector.empty()) {
      const front::InputInfo& selector = tool.Find(pass.selector);
      EXPECT_EQ(selector.shape, front::Shape::MultiButton);
      std::vector<std::string> buttons;
      for (const auto& [button, input] : pass.byButton) {
        buttons.emplace_back(button);
        EXPECT_NE(image(input), nullptr) << std::string(input) << ": no such image input";
      }
      EXPECT_EQ(buttons, selector.buttons) << "one image for each button";
    }
    EXPECT_FALSE(row.inputs.empty() && row.sameSize.empty() && !pass.Any()) << "an empty row";
  }
  // And the lookups by registry id find them; a tool without notes has none.
  EXPECT_EQ(front::ExpectedPass("Tarnvell.SSAO", "Position"), "camera-space positions");
  EXPECT_EQ(front::ExpectedPass("Tarnvell.SSAO", "Nope"), "");
  EXPECT_EQ(front::NoteOf("Tarnvell.DisjointOver", "Background"), nullptr);
  EXPECT_TRUE(front::NotesOf("Tarnvell.Convolution").sameSize.empty());
  EXPECT_FALSE(front::NotesOf("Tarnvell.Convolution").passThrough.Any());
}

// Every tool makes its output like the input OutputModel names, whose file the front ends
// write the output after: given image inputs of different sizes, the output has the model's
// size, and a tool that hands an input on hands on that one's pixels (for each button of a
// selector).
TEST(ToolNotes, TheOutputIsMadeLikeTheModelInput) {
  test::LoadPluginOnce();
  for (const front::ToolEntry& entry : front::Catalogue()) {
    const std::string_view selector = front::NotesOf(entry.registryId).passThrough.selector;
    front::Tool tool(*entry.reg);
    const std::vector<std::string> buttons =
        selector.empty() ? std::vector<std::string>{""} : tool.Find(selector).buttons;
    for (const std::string& button : buttons) {
      SCOPED_TRACE(entry.registryId + (button.empty() ? "" : " " + button));
      tool.Reset();
      if (!selector.empty()) tool.SetButton(selector, button);
      std::map<std::string, front::ImageRef> given;
      int k = 0;
      for (const front::InputInfo& in : tool.Inputs()) {
        if (!in.IsImage()) continue;
        const float v = 0.25f * static_cast<float>(k + 1);
        given[in.id] = test::Constant(5 + k, 3 + 2 * k, test::Px(v, v, v, 1.0f));
        tool.SetImage(in.id, given[in.id]);
        ++k;
      }
      const std::string model = front::OutputModel(entry.registryId, tool.Inputs(), button);
      ASSERT_EQ(given.count(model), 1u) << "no image input \"" << model << "\"";
      const front::RunResult result = tool.Run(1);
      ASSERT_TRUE(result.output);
      EXPECT_EQ(result.output->Width(), given[model]->Width());
      EXPECT_EQ(result.output->Height(), given[model]->Height());
      if (front::NotesOf(entry.registryId).passThrough.Any()) {
        EXPECT_TRUE(test::SamePixel(result.output->Pixel(0, 0), given[model]->Pixel(0, 0)))
            << "not the input handed on";
      }
    }
  }
  EXPECT_EQ(front::OutputModel("Tarnvell.StereoSwitch", {}, "Right"), "RightImage");
  EXPECT_EQ(front::OutputModel("Tarnvell.StereoSwitch", {}, "Neither"), "");
}

TEST(ToolNotes, SizeMismatchesNameTheInputsTheirSizesAndWhatTheToolDoes) {
  using Sizes = std::map<std::string, front::GivenSize>;
  struct Case {
    const char* tool;
    Sizes sizes;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"Tarnvell.DisjointOver",
       {{"Background", {8, 6, "a.exr"}}, {"Foreground", {4, 4, "b.exr"}}},
       {"DisjointOver: \"Background\" (\"a.exr\") is 8x6 and \"Foreground\" (\"b.exr\") is 4x4; "
        "the tool leaves its output cleared for images of different sizes"}},
      // Of one size, or with one of the two not given: nothing to say.
      {"Tarnvell.DisjointOver", {{"Background", {4, 4, ""}}, {"Foreground", {4, 4, ""}}}, {}},
      {"Tarnvell.DisjointOver", {{"Background", {8, 6, ""}}}, {}},
      {"Tarnvell.Convolution", {{"Image", {8, 6, ""}}, {"Kernel", {3, 3, ""}}}, {}},
      // A larger depth pass is read; a depth pass narrower but taller is not.
      {"Tarnvell.DirtyDof",
       {{"Image", {4, 4, ""}}, {"Zdepth", {8, 6, ""}}},
       {"DirtyDof: \"Image\" is 4x4 and \"Zdepth\" is 8x6; the tool reads \"Zdepth\" at "
        "\"Image\"'s positions and leaves the rest"}},
      {"Tarnvell.DirtyDof",
       {{"Image", {4, 4, ""}}, {"Zdepth", {3, 6, ""}}},
       {"DirtyDof: \"Image\" is 4x4 and \"Zdepth\" is 3x6; the tool leaves its output cleared for "
        "images of different sizes"}},
      // SSAO reads its position pass at the normal pass's positions whatever the sizes.
      {"Tarnvell.SSAO",
       {{"Normals", {8, 6, ""}}, {"Position", {4, 6, ""}}},
       {"SSAO: \"Normals\" is 8x6 and \"Position\" is 4x6; the tool reads \"Position\" at "
        "\"Normals\"'s positions, repeating \"Position\"'s edge pixels beyond it"}},
      {"Tarnvell.SSAO",
       {{"Normals", {4, 4, ""}}, {"Position", {8, 6, ""}}},
       {"SSAO: \"Normals\" is 4x4 and \"Position\" is 8x6; the tool reads \"Position\" at "
        "\"Normals\"'s positions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(front::SizeMismatches(c.tool, c.sizes), c.messages);
  }
}

}  // namespace
