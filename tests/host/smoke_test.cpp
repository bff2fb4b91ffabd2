/*
 * Runs Wireless on a small pattern and expects the same image object back, not a copy.
 */
#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
TEST(Smoke, WirelessRuns) {
  auto tool = kestrin::test::MakeTool("Wireless");
  auto img = kestrin::test::Pattern(4, 4);
  tool->SetImage("Input", img);
  auto r = tool->Run();
  EXPECT_EQ(r.output.get(), img.get());
}
