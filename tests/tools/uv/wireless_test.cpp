#include <gtest/gtest.h>

#include "host/tags.h"
#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

using kestrin::front::Shape;
using kestrin::test::MakeTool;

TEST(WirelessTest, DeclaresItsLabelAndImageControl) {
  auto tool = MakeTool("Wireless");
  const auto& inputs = tool->Inputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].id, "Wireless");
  EXPECT_EQ(inputs[0].name, "Wireless Link");
  EXPECT_EQ(inputs[0].shape, Shape::Label);
  EXPECT_EQ(inputs[1].id, "Input");
  EXPECT_EQ(inputs[1].shape, Shape::ImageControl);
  // An image control, not a link: no MainLink, and required.
  const std::vector<Tag> tags = kestrin::test::TagsOf(*tool, 1);
  EXPECT_EQ(tags, (std::vector<Tag>{LINKID_DataType, INPID_InputControl, INP_Required}));
  EXPECT_TRUE(inputs[1].required);
}

TEST(WirelessTest, HandsOnTheSameImageObjectWithOneMoreUse) {
  auto tool = MakeTool("Wireless");
  auto image = kestrin::test::Pattern(3, 2);
  const int before = image->UseCount();
  tool->SetImage("Input", image);
  for (int request = 0; request < 2; ++request) {  // every request repeats the hand-over
    auto result = tool->Run();
    ASSERT_EQ(result.output.get(), image.get());
    // Ours, the tool's input slot's and the result's.
    EXPECT_EQ(image->UseCount(), before + 2);
  }
  EXPECT_THROW(MakeTool("Wireless")->Run(), kestrin::front::Refused);  // "Input" is required
}
