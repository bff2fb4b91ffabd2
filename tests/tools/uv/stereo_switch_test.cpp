#include <gtest/gtest.h>

#include "host/tags.h"
#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

namespace {

using kestrin::front::ImageRef;
using kestrin::front::Shape;
using kestrin::test::MakeTool;
using kestrin::test::Pattern;

TEST(StereoSwitchTest, DeclaresAnExternalViewSelectorAndTwoOptionalViews) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "StereoSwitch",
      {
          {"StereoSwitch", "Stereo Input Switch", Shape::Label, {kLabel, External(0), kPassive}},
          {"Input",
           "Input",
           Shape::MultiButton,
           {kChoice, kMultiButton, External(1), Button("Left"), Button("Right"), kMultiButtonFlag,
            DefaultButton("Left")}},
          {"LeftImage", "Left Image", Shape::ImageInput, {kImage, Link(1), Required(0)}},
          {"RightImage", "Right Image", Shape::ImageInput, {kImage, Link(2), Required(0)}},
      });
}

// Which image comes out for each selection and each set of connected views. The two views
// differ in size, so a wrong pick also shows in the output's size.
TEST(StereoSwitchTest, HandsOnTheSelectedViewItselfWithNoFallback) {
  struct Case {
    const char* view;  // null: the default selection
    bool left, right;  // connected views
    int expected;      // 0 none, 1 left, 2 right
  };
  const Case cases[] = {
      {nullptr, true, true, 1},  {"Left", true, true, 1},   {"Right", true, true, 2},
      {"Left", true, false, 1},  {"Right", false, true, 2}, {"Left", false, true, 0},
      {"Right", true, false, 0}, {nullptr, false, true, 0}, {"Left", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.view ? c.view : "default") << " left " << c.left << " right " << c.right);
    ImageRef left = Pattern(3, 2), right = Pattern(5, 4);
    const int leftUses = left->UseCount(), rightUses = right->UseCount();
    auto tool = MakeTool("StereoSwitch");
    if (c.view) tool->SetButton("Input", c.view);
    if (c.left) tool->SetImage("LeftImage", left);
    if (c.right) tool->SetImage("RightImage", right);
    for (int request = 0; request < 2; ++request) {  // every request repeats the hand-over
      auto result = tool->Run();
      switch (c.expected) {
        case 0:
          EXPECT_FALSE(result.output);
          break;
        case 1:
          ASSERT_EQ(result.output.get(), left.get());
          EXPECT_EQ(result.output->Width(), 3);
          break;
        case 2:
          ASSERT_EQ(result.output.get(), right.get());
          EXPECT_EQ(result.output->Width(), 5);
          break;
      }
      // One more use of the handed-on image only (ours, the input slot's and the result's).
      EXPECT_EQ(left->UseCount(), leftUses + (c.left ? 1 : 0) + (c.expected == 1 ? 1 : 0));
      EXPECT_EQ(right->UseCount(), rightUses + (c.right ? 1 : 0) + (c.expected == 2 ? 1 : 0));
    }
  }
}

}  // namespace
