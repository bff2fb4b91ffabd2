#include "host/locations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace kestrin::front {
namespace {

namespace fs = std::filesystem;

// KESTRIN_PLUGIN_PATH's folders come first, in order, without the empty entries (which a shell
// PATH would take as the current folder); then the host library's folder and its kestrin/.
TEST(PluginSearchPathTest, EnvironmentFoldersFirstEmptyEntriesSkipped) {
  const fs::path host = HostLibraryDir();
  ASSERT_TRUE(fs::exists(host / "libkestrin_host.so")) << host;
  struct Case {
    const char* value;  // null: unset
    std::vector<fs::path> first;
  };
  for (const Case& c : {Case{nullptr, {}}, Case{"", {}}, Case{"/a", {"/a"}},
                        Case{"/a::/b:", {"/a", "/b"}}, Case{":rel:/c", {"rel", "/c"}}}) {
    if (c.value) {
      setenv("KESTRIN_PLUGIN_PATH", c.value, 1);
    } else {
      unsetenv("KESTRIN_PLUGIN_PATH");
    }
    std::vector<fs::path> want = c.first;
    want.push_back(host);
    want.push_back(host / "kestrin");
    EXPECT_EQ(PluginSearchPath(), want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("KESTRIN_PLUGIN_PATH");
}

TEST(PluginSearchPathTest, FindsTheFirstFolderHoldingTheFile) {
  const fs::path dir = fs::path(testing::TempDir()) / "kestrin_locations_test";
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  std::ofstream(dir / "two" / "module.so") << "x";
  std::ofstream(dir / "one" / "other.so") << "x";
  const std::string path =
      (dir / "none").string() + ":" + (dir / "one").string() + ":" + (dir / "two").string();
  setenv("KESTRIN_PLUGIN_PATH", path.c_str(), 1);
  EXPECT_EQ(FindPluginFile("module.so"), dir / "two" / "module.so");
  EXPECT_EQ(FindPluginFile("other.so"), dir / "one" / "other.so");
  EXPECT_EQ(FindPluginFile("missing.so"), fs::path());
  // The plug-in itself, from the build tree, beside the host library.
  EXPECT_EQ(FindPluginFile(kPluginFile), HostLibraryDir() / kPluginFile);
  unsetenv("KESTRIN_PLUGIN_PATH");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrin::front
