// Truncated files read through OpenImageIO are refused with the file named, in every build:
// under AddressSanitizer too, where OpenImageIO's PNG reader leaks the copy of its error text
// (the leak suppressed for every sanitizer run, fuzz/lsan.supp).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace kestrin {
namespace {

TEST(TruncatedFileTest, TruncatedPngsAreRefusedWithTheFileNamed) {
  const std::string dir = test::TempDir();
  // Noise, so that the PNG has a few kilobytes of pixel data to cut into.
  std::vector<float> noise(32 * 32);
  uint32_t state = 1;
  for (float& v : noise)
    v = static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f;
  test::WriteExr(dir + "/in.exr", 32, 32, {{"R", noise}, {"G", noise}, {"B", noise}, {"A", noise}});
  const std::string png = dir + "/full.png";
  ASSERT_EQ(test::RunKestrin({"run", "Wireless", "Input=" + dir + "/in.exr", "-o", png}).exitCode,
            0);
  const std::string bytes = test::ReadFile(png);
  ASSERT_GT(bytes.size(), 200u);
  // In the signature, in the header chunk, and in the pixel data.
  for (size_t length : {size_t{5}, size_t{20}, size_t{60}, bytes.size() / 2, bytes.size() - 20}) {
    SCOPED_TRACE(length);
    const std::string cut = dir + "/cut.png";
    test::WriteFile(cut, bytes.substr(0, length));
    const auto r = test::RunKestrin({"run", "Wireless", "Input=" + cut, "-o", dir + "/o.exr"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("kestrin: \"Input\": \"" + cut + "\": "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.exr"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrin
