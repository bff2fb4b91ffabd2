// Every tool, created, run and destroyed many times in one process: every image the host made
// is released again, every input image keeps only the uses its owner holds, and the resident
// size stays put. Images with no pixels or one pixel run through every tool without fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/front.h"
#include "tests/support/fixtures.h"

namespace kestrin {

using host::Image;

namespace {

std::vector<front::ToolEntry> Tools() {
  test::LoadPluginOnce();
  return front::Catalogue();
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST(EveryToolTest, ReleasesEveryImageOverAThousandRuns) {
  const std::vector<front::ToolEntry> tools = Tools();
  ASSERT_EQ(tools.size(), 17u);
  constexpr int kRuns = 1000;
  const long live = Image::LiveCount();
  [[maybe_unused]] long settled = 0;  // read outside AddressSanitizer only
  for (int i = 0; i < kRuns; ++i) {
    if (i == 50) settled = ResidentBytes();  // pools, thread stacks and caches are in place
    for (const front::ToolEntry& entry : tools) {
      std::vector<front::ImageRef> inputs;
      {
        front::Tool tool(*entry.reg);
        inputs = test::ConnectAll(tool, 3, 2);
        front::RunResult result = tool.Run(i % 2 ? 1 : 0);
        ASSERT_TRUE(result.output) << entry.idName;
      }
      // With the tool and its result gone, each input is held by this test alone.
      for (const front::ImageRef& image : inputs)
        ASSERT_EQ(image->UseCount(), 1) << entry.idName << " run " << i;
      inputs.clear();
      ASSERT_EQ(Image::LiveCount(), live) << entry.idName << " run " << i;
    }
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed memory sits in quarantine; LeakSanitizer checks that build.
  EXPECT_LT(ResidentBytes() - settled, 8L << 20) << "resident size grew";
#endif
}

TEST(EveryToolTest, RunsOnImagesWithNoPixelsOrOnePixel) {
  const int sizes[][2] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 4}, {4, 1}};
  for (const front::ToolEntry& entry : Tools())
    for (const auto& [w, h] : sizes) {
      const long live = Image::LiveCount();
      {
        front::Tool tool(*entry.reg);
        const auto inputs = test::ConnectAll(tool, w, h);
        const front::RunResult result = tool.Run(2);
        if (result.output) {
          // Every output is made like one of the inputs, so it has their size.
          EXPECT_EQ(result.output->Width(), w) << entry.idName;
          EXPECT_EQ(result.output->Height(), h) << entry.idName;
        }
      }
      EXPECT_EQ(Image::LiveCount(), live) << entry.idName << " " << w << "x" << h;
    }
}

}  // namespace
}  // namespace kestrin
