/*
 * Checks a tool created by name: the inputs it declares, that its output is the very image object
 * set on its input rather than a copy, and that running with nothing connected throws.
 */
#include <gtest/gtest.h>

#include "host/tags.h"
#include "tests/support/declarations.h"
#include "tests/support/fixtures.h"

using kestrin::front::Shape;
using kestrin::test::MakeTool;

TEST(WirelessTest, DeclaresItsLabelAndImageControl) {
  using namespace kestrin::test::attr;
  kestrin::test::ExpectDeclares(
      "Wireless", {
                      {"Wireless", "Wireless Link", Shape::Label, {kLabel, External(0), kPassive}},
                      {"Input", "Input", Shape::ImageControl, {kImage, kImageControl, Required(1)}},
                  });
}

TEST(WirelessTest, HandsOnTheSameImageObjectWithOneMoreUse) {
  auto tool = MakeTool("Wireless");
  auto image = kestrin::test::Pattern(3, 2);
  // Read before SetImage, so the input slot's use counts towards the two expected below.
  const int before = image->UseCount();
  tool->SetImage("Input", image);
  for (int request = 0; request < 2; ++request) {  // every request repeats the hand-over
    // Scoped to one iteration: a result kept from the first run would make the second count before
    // + 3.
    auto result = tool->Run();
    ASSERT_EQ(result.output.get(), image.get());
    // Ours, the tool's input slot's and the result's.
    EXPECT_EQ(image->UseCount(), before + 2);
  }
  // A fresh tool is needed, as the first still has its image set.
  EXPECT_THROW(MakeTool("Wireless")->Run(), kestrin::front::Refused);  // "Input" is required
}
