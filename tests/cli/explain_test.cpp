// The command explaining itself: slips answered with what was meant, the other spellings of the
// historic ids taken, the usage where a word is missing, and the descriptions where they show.
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;
using kestrin::test::RunKestrin;

namespace {

class ExplainTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = kestrin::test::TempDir();
    std::vector<float> v(4 * 3, 3.0f);
    kestrin::test::WriteExr(dir + "/rgba.exr", 4, 3,
                            {{"R", v}, {"G", v}, {"B", v}, {"A", std::vector<float>(12, 1.0f)}});
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> Args(std::vector<std::string> args) const {
    for (std::string& a : args)
      for (size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir);
    return args;
  }
  std::string dir;
};

// Each slip is refused with the word it most likely meant; each other spelling runs as the
// declared one. The figures a tool shows are no settable input.
TEST_F(ExplainTest, SlipsAreAnsweredWithTheClosestChoiceAndAliasesRun) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // found in stderr; for a run that must succeed, "" or a warning
  };
  const Case cases[] = {
      {{"run", "ZRemaper"}, 2, "no such tool (tools: ZRemapper, "},
      {{"run", "ZRemaper"}, 2, "; did you mean \"ZRemapper\"?"},
      {{"info", "Spotlight"}, 2, "did you mean \"SimpleSpotlight\"?"},
      {{"run", "Wireless", "Inptu={}/rgba.exr"}, 2, "did you mean \"Input\"?"},
      {{"run", "FoCalc", "Fstp=2"}, 2, "did you mean \"Fstop\"?"},
      {{"run", "ExposeNaNPixels", "Image={}/rgba.exr", "CheckFor=nan"},
       2,
       "no button \"nan\" (buttons: \"#INF\", \"NaN\"); did you mean \"NaN\"?"},
      {{"run", "Wireless", "Input={}/rgba.exr", "--frame", "1-2"},
       2,
       "(did you mean \"--frames\"?)"},
      {{"run", "Wireless", "Input={}/rgba.exr:rgab"}, 2, "(did you mean \"rgba\"?)"},
      {{"lsit"}, 2, "no such command (commands: list, "},
      {{"lsit"}, 2, "(did you mean \"list\"?)"},
      // Figures are shown, not set: absent from the list of inputs and its suggestions.
      {{"run", "FoCalc", "CoCC=1"},
       2,
       "(inputs: FocalLength, PlaneOfFocus, ApertureWidth, ApertureHeight, Fstop, Input)\n"},
      // The other spellings and the OpenFX script names run as the declared ids.
      {{"run", "ClipMotionVectors", "Image={}/rgba.exr", "MaxLength=2", "ClipMode=Divide", "-o",
        "{}/o.exr"},
       0,
       ""},
      {{"run", "IntuitiveRelighter", "NormalsOrPosition={}/rgba.exr", "Map_Fuction=Size",
        "Map Function=Size", "-o", "{}/o.exr"},
       2,
       "\"Map Fuction\": given twice"},
      {{"run", "IntuitiveRelighter", "NormalsOrPosition={}/rgba.exr", "Map_Channel=Red", "-o",
        "{}/o.exr"},
       0,
       ""},
      {{"run", "ZDivider", "input={}/rgba.exr", "zmax=2", "-o", "{}/o.exr"}, 0, ""},
      {{"run", "Normalizer", "Input={}/rgba.exr", "RThreshMax=5", "--raw", "input", "-o",
        "{}/o.exr"},
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(dir + "/o.exr");
    const auto r = RunKestrin(Args(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(Args({c.err})[0]), std::string::npos) << r.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(fs::exists(dir + "/o.exr"));
    }
  }
  // What the other spellings set is what the declared ids set, byte for byte.
  ASSERT_EQ(RunKestrin(Args({"run", "ClipMotionVectors", "Image={}/rgba.exr", "MaxLenght=2",
                             "ClipMode=Devide", "-o", "{}/declared.exr"}))
                .exitCode,
            0);
  ASSERT_EQ(RunKestrin(Args({"run", "ClipMotionVectors", "Image={}/rgba.exr", "maxlength=2",
                             "ClipMode=Divide", "-o", "{}/alias.exr"}))
                .exitCode,
            0);
  EXPECT_EQ(kestrin::test::ReadFile(dir + "/declared.exr"),
            kestrin::test::ReadFile(dir + "/alias.exr"));
  const auto halved = RunKestrin(Args({"stats", "{}/alias.exr"}));
  // Devide: each vector at its length times the multiplier, 1: 3 / sqrt(27).
  EXPECT_NE(halved.out.find("R\tmin 0.57735"), std::string::npos) << halved.out;
}

TEST_F(ExplainTest, TheUsageWhereAWordIsMissingAndAWarningWhereNothingIsWritten) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"help"}}) {
    const auto r = RunKestrin(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Usage: kestrin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  stats "), std::string::npos) << r.out;
  }
  const auto run = RunKestrin({"help", "run"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("--frames"), std::string::npos) << run.out;
  const auto tool = RunKestrin({"help", "dirtydof"});
  EXPECT_EQ(tool.exitCode, 0);
  EXPECT_NE(tool.out.find("DirtyDof (Tarnvell.DirtyDof): blurs a colour image by depth"),
            std::string::npos)
      << tool.out;
  const auto version = RunKestrin({"--version", "-v"});
  EXPECT_EQ(version.out.rfind("kestrin ", 0), 0u) << version.out;
  for (const char* library : {"\nOpenEXR 3.", "\noneTBB 20", "\nCLI11 ", "\nOpenImageIO 2."})
    EXPECT_NE(version.out.find(library), std::string::npos) << version.out;

  const auto none = RunKestrin(Args({"run", "Wireless", "Input={}/rgba.exr"}));
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_NE(none.err.find("nothing written: did you forget -o?"), std::string::npos) << none.err;
  // Figures shown, --stats or an output: something was meant, no warning.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "FoCalc"},
           {"run", "Wireless", "Input={}/rgba.exr", "--stats"},
           {"run", "Wireless", "Input={}/rgba.exr", "-o", "{}/o.exr"}}) {
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("nothing written"), std::string::npos) << r.err;
  }
}

// `run TOOL --help` and `info --describe` show the tool first, each input with its line.
TEST_F(ExplainTest, RunHelpShowsTheToolBeforeTheOptions) {
  const auto r = RunKestrin({"run", "ClipMotionVectors", "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t tool = r.out.find("ClipMotionVectors (Tarnvell.ClipMotionVectors): limits");
  const size_t input = r.out.find(
      "\n  MaxLenght  (\"Max Vector Length\", slider, default 50, "
      "0..) also MaxLength\n      the longest vector kept");
  const size_t options = r.out.find("--frames");
  EXPECT_NE(tool, std::string::npos) << r.out;
  EXPECT_NE(input, std::string::npos) << r.out;
  EXPECT_LT(tool, input);
  EXPECT_LT(input, options);
  const auto described = RunKestrin({"info", "SSAO", "--describe"});
  EXPECT_EQ(described.out.find("SSAO (Tarnvell.SSAO): screen-space ambient occlusion"), 0u)
      << described.out;
  const auto example = RunKestrin({"info", "ZDevider", "--example"});
  EXPECT_EQ(example.out, "kestrin run ZDevider Zmax=20 Input=demo/depth.exr -o zdevider.exr\n");
}

// `layers` gives each part's size, windows, pixel types, compression and line order or tiles,
// and with -v its attributes.
TEST_F(ExplainTest, LayersGiveEachPartsFacts) {
  const std::vector<float> v(4 * 3, 1.0f);
  kestrin::test::WriteExr(dir + "/tiled.exr", 4, 3, {{"R", v}, {"G", v}}, Imf::HALF,
                          Imf::PIZ_COMPRESSION, true);
  kestrin::test::WriteExrWith(dir + "/moved.exr", 4, 3, {{"Z", v}}, [](Imf::Header& h) {
    h.dataWindow() = Imath::Box2i(Imath::V2i(2, -1), Imath::V2i(5, 1));
    h.displayWindow() = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(9, 7));
    h.insert("owner", Imf::StringAttribute("lighting"));
  });
  kestrin::test::WriteTwoPartExr(dir + "/parts.exr", 4, 3, "rgba", {{"R", v}, {"G", v}, {"B", v}},
                                 "P", {{"X", v}, {"Y", v}, {"Z", v}});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // found in stdout
  };
  const Case cases[] = {
      {{"layers", "{}/tiled.exr"},
       {"part 0: 4x3, data window (0, 0) - (3, 2), display window (0, 0) - (3, 2), half G R, "
        "piz, increasing y, tiles "}},
      {{"layers", "{}/moved.exr", "-v"},
       {"part 0: 4x3, data window (2, -1) - (5, 1), display window (0, 0) - (9, 7), float Z, "
        "zip, increasing y, scan lines\n",
        "\n  owner: \"lighting\"\n", "\n  dataWindow: (2, -1) - (5, 1)\n"}},
      {{"layers", "{}/parts.exr"},
       {"\npart 0 \"rgba\": 4x3, ", "\npart 1 \"P\": 4x3, ", ", float X Y Z, zip,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = RunKestrin(Args(c.args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // Without -v no attributes.
  EXPECT_EQ(RunKestrin(Args({"layers", "{}/moved.exr"})).out.find("owner"), std::string::npos);
}

// Every tool's example runs, as printed, beside the passes `kestrin demo` writes.
TEST_F(ExplainTest, EveryExampleRunsOnTheDemosPasses) {
  ASSERT_EQ(RunKestrin({"demo", dir + "/demo", "--size", "16", "12"}).exitCode, 0);
  const auto list = RunKestrin({"list"});
  std::istringstream tools(list.out);
  int run = 0;
  for (std::string line; std::getline(tools, line); ++run) {
    const std::string tool = line.substr(0, line.find('\t'));
    SCOPED_TRACE(tool);
    const auto example = RunKestrin({"info", tool, "--example"});
    ASSERT_EQ(example.out.rfind("kestrin run ", 0), 0u) << example.out;
    const std::string command =
        "cd '" + dir + "' && " KESTRIN_BIN +
        example.out.substr(std::string("kestrin").size(), example.out.size() - 8) + " > '" + dir +
        "/example.txt' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  EXPECT_EQ(run, 17);
  EXPECT_TRUE(fs::exists(dir + "/dirtydof.exr"));
}

}  // namespace
