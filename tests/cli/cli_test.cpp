// The command-line contract, run against the real command over small files made here.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "cli/commands.h"
#include "files/image_file.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using kestrin::test::Channel;
using kestrin::test::ReadExrChannels;
using kestrin::test::RunKestrin;

namespace {

// Twelve samples per channel. Awkward writes to indices up to 5, so the product must stay at 6 or
// more.
constexpr int kW = 4, kH = 3;

// Values that must survive a float round trip bit for bit: NaN, infinities, -0, subnormals.
std::vector<float> Awkward(float base) {
  // Only index 0 and indices 6 to 11 keep a value that depends on base. For base 1 these are 1 and
  // about 1.6 to 2.1, which is what tells one channel from another when a test looks for swapped
  // channels.
  std::vector<float> v(kW * kH);
  for (size_t i = 0; i < v.size(); ++i) v[i] = base + 0.1f * static_cast<float>(i);
  v[1] = std::numeric_limits<float>::quiet_NaN();
  v[2] = -std::numeric_limits<float>::infinity();
  v[3] = -0.0f;
  v[4] = std::numeric_limits<float>::denorm_min();
  // Close to the largest float and far above 65504, the largest finite half, so a half file cannot
  // hold this value. Tests on half.exr therefore compare with what the file reads back as, not
  // with this list.
  v[5] = 3e38f;
  return v;
}

// A different base per channel, so that a mix-up between channels changes the values.
std::vector<Channel> Rgba() {
  return {{"R", Awkward(1)}, {"G", Awkward(2)}, {"B", Awkward(3)}, {"A", Awkward(0.5f)}};
}

// Gives each test its own folder with a fixed set of input files, good and damaged. SetUp runs
// before each TEST_F and TearDown after it, so files written by one test do not reach the next.
class CommandTest : public testing::Test {
 protected:
  // dir has to be set before anything else, because Path builds on it. These steps create nine
  // files, a number that WithoutAnOutputFileNothingIsWritten counts on: a file added here changes
  // the count there.
  void SetUp() override {
    dir = kestrin::test::TempDir();
    kestrin::test::WriteExr(Path("float.exr"), kW, kH, Rgba());
    kestrin::test::WriteExr(Path("half.exr"), kW, kH, Rgba(), Imf::HALF, Imf::PIZ_COMPRESSION);
    kestrin::test::WriteExr(Path("tiled.exr"), kW, kH, Rgba(), Imf::FLOAT, Imf::ZIP_COMPRESSION,
                            true);
    kestrin::test::WriteExr(Path("depth.exr"), kW, kH, {{"Z", Awkward(10)}});
    kestrin::test::WriteExr(Path("uv.exr"), kW, kH, {{"u", Awkward(0.25f)}, {"v", Awkward(0.75f)}});
    kestrin::test::WriteExr(Path("layers.exr"), kW, kH,
                            {{"R", Awkward(1)},
                             {"G", Awkward(2)},
                             {"B", Awkward(3)},
                             {"A", Awkward(1)},
                             {"N.X", Awkward(-1)},
                             {"N.Y", Awkward(-2)},
                             {"N.Z", Awkward(-3)},
                             {"depth.Z", Awkward(7)}});
    kestrin::test::WriteTwoPartExr(Path("parts.exr"), kW, kH, "rgba",
                                   {{"R", Awkward(1)}, {"G", Awkward(2)}, {"B", Awkward(3)}}, "P",
                                   {{"X", Awkward(4)}, {"Y", Awkward(5)}, {"Z", Awkward(6)}});
    std::string noise(4096, '\0');
    // Fixed arithmetic instead of random numbers, so the bytes are the same on each run. The first
    // byte comes out as 0, while an EXR file starts with 0x76, so the file fails at its signature.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    kestrin::test::WriteFile(Path("noise.exr"), noise);
    // Half of a valid file keeps the right signature at the start but loses the end, so it reaches
    // a later stage of reading than noise.exr does.
    const std::string whole = kestrin::test::ReadFile(Path("float.exr"));
    kestrin::test::WriteFile(Path("truncated.exr"), whole.substr(0, whole.size() / 2));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // Arguments with {} standing for the test's folder.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // Works on its own copy of the arguments. The search restarts from the front after each
    // replacement, so several {} in one argument are handled, and the loop ends because the
    // folder's path holds no {} itself.
    for (std::string& a : args)
      for (size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir);
    return args;
  }

  std::string dir;
};

// Compares bytes because == would give the wrong answer for two of the test values: NaN is unequal
// to itself, and -0 equals +0. The sizes are compared first so that memcmp stays within both
// vectors.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Returns a reference into the vector passed in, so that vector must outlive its use. A missing
// channel throws, which fails the running test with the channel's name.
const Channel& ChannelNamed(const std::vector<Channel>& channels, const std::string& name) {
  for (const Channel& c : channels)
    if (c.name == name) return c;
  throw std::runtime_error("no channel " + name);
}

}  // namespace

TEST_F(CommandTest, ListsToolsTabSeparated) {
  const auto r = RunKestrin({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Looks for one complete row with its tabs and line end, so the test does not depend on the
  // other tools or on their order.
  EXPECT_NE(r.out.find("Tarnvell.Wireless\tWireless\tKestrin_Tools\\Misc\n"), std::string::npos)
      << r.out;
}

// Each command line the demo prints runs as printed from a shell, whether or not `kestrin` is
// on PATH, in a folder whose name needs quoting.
TEST_F(CommandTest, TheDemosCommandLinesRunAsPrinted) {
  // The apostrophe and the spaces both need care in a shell: printed without quoting, the path
  // would be split or leave a quote open.
  const std::string scene = Path("it's a scene");
  const auto r = RunKestrin({"demo", scene, "--size", "16", "12"}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const size_t at = r.out.find(" run Wireless ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts out the whole line around the match. If the match is on the first line, rfind gives npos,
  // and adding 1 wraps it to 0, the start of the text.
  const size_t start = r.out.rfind('\n', at) + 1;
  std::string line = r.out.substr(start, r.out.find('\n', at) - start);
  // With this PATH the bare name would not be found, so the printed line has to start with
  // something other than kestrin.
  EXPECT_NE(line.find("kestrin"), 0u) << "kestrin is not on this PATH: " << line;
  // The demo may have left this file already. Removing it means that its presence at the end
  // proves the printed line wrote it.
  fs::remove(scene + "/wireless.exr");
  // system() passes the line through a shell, so the quoting is really parsed, and env gives it
  // the same PATH the demo was run with.
  EXPECT_EQ(std::system(("env PATH=/usr/bin:/bin " + line).c_str()), 0) << line;
  EXPECT_TRUE(fs::exists(scene + "/wireless.exr")) << line;
}

TEST_F(CommandTest, InfoShowsTheDeclarations) {
  const auto r = RunKestrin({"info", "Tarnvell.Wireless"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The full text is compared. Each row has five tabs, hence six columns, and columns with nothing
  // to say stay empty instead of being left out.
  EXPECT_EQ(r.out,
            "Wireless\tWireless Link\tlabel\t\t\t\n"
            "Input\tInput\timage\t\t\tcontrol, required\n"
            "Output\tOutput\toutput\t\t\t\n");
}

TEST_F(CommandTest, WirelessRoundTripIsBitIdenticalInTheInputsStorage) {
  struct Case {
    const char* in;
    const char* type;
    Imf::PixelType written;
  };
  // The first three cases keep the storage type of the input, whichever it is, and the last asks
  // for float from a half file. That widening is exact, so its values can be held to the same bit
  // comparison.
  for (const Case& c :
       {Case{"float.exr", "same", Imf::FLOAT}, Case{"half.exr", "same", Imf::HALF},
        Case{"tiled.exr", "same", Imf::FLOAT}, Case{"half.exr", "float", Imf::FLOAT}}) {
    SCOPED_TRACE(c.in + std::string(" --type ") + c.type);
    const std::string out = Path("out.exr");
    const auto r = RunKestrin(
        Args({"run", "Wireless", std::string("Input={}/") + c.in, "-o", out, "--type", c.type}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The expected values are read from the input file, not taken from Rgba(), because half.exr
    // has already been through the conversion to half.
    const auto in = ReadExrChannels(Path(c.in));
    const auto got = ReadExrChannels(out);
    for (const char* name : {"R", "G", "B", "A"}) {
      EXPECT_TRUE(SameBits(ChannelNamed(got, name).values, ChannelNamed(in, name).values)) << name;
      EXPECT_EQ(ChannelNamed(got, name).type, c.written) << name;
    }
    // Removed so that the next case cannot pass on the file of this one.
    fs::remove(out);
  }
}

// An output is written like its model input's file (front/tool_notes.h): in the main input's
// pixel type, compression, data and display windows, or those of the view StereoSwitch hands
// on, whatever order the inputs are declared or given in.
TEST_F(CommandTest, AnOutputIsWrittenLikeItsModelInputsFile) {
  // Box corners are inclusive: 3 to 6 across and -2 to 0 down is still 4 by 3 pixels, as many as
  // the channels hold. The negative row catches code that assumes windows start at 0.
  const Imath::Box2i moved(Imath::V2i(3, -2), Imath::V2i(3 + kW - 1, -2 + kH - 1));
  const Imath::Box2i display(Imath::V2i(-1, -4), Imath::V2i(20, 15));
  kestrin::test::WriteExrWith(Path("moved.exr"), kW, kH, Rgba(), [&](Imf::Header& h) {
    h.compression() = Imf::ZIPS_COMPRESSION;
    h.dataWindow() = moved;
    h.displayWindow() = display;
  });
  const Imath::Box2i origin(Imath::V2i(0, 0), Imath::V2i(kW - 1, kH - 1));
  struct Case {
    std::vector<std::string> args;
    Imf::PixelType type;
    Imf::Compression compression;
    Imath::Box2i data, display;
  };
  // The rows expected of DisjointOver follow from turning file row y into -4 + 15 - y within
  // moved.exr's display window. Its rows -2 to 0 become 13 to 11, and half.exr's become 2 to 0 in
  // its own frame. The union 0 to 13 turns back into rows 11 to -2, and columns 0 to 3 joined with
  // 3 to 6 give 0 to 6.
  const Case cases[] = {
      // UVpositioner's main input is "UV" (its first link), declared after "Image".
      {{"UVpositioner", "Image={}/half.exr", "UV={}/moved.exr"},
       Imf::FLOAT,
       Imf::ZIPS_COMPRESSION,
       moved,
       display},
      {{"UVpositioner", "UV={}/half.exr", "Image={}/moved.exr"},
       Imf::HALF,
       Imf::PIZ_COMPRESSION,
       origin,
       origin},
      // DisjointOver works in the union of its inputs' data windows, each placed in its own
      // file's frame (rows flipped within its display window): half.exr's 4x3 at the frame's
      // bottom-left reaches down to the file's row 11 of moved.exr's frame.
      {{"DisjointOver", "Foreground={}/half.exr", "Background={}/moved.exr"},
       Imf::FLOAT,
       Imf::ZIPS_COMPRESSION,
       Imath::Box2i(Imath::V2i(0, -2), Imath::V2i(6, 11)),
       display},
      {{"StereoSwitch", "LeftImage={}/half.exr", "RightImage={}/moved.exr"},
       Imf::HALF,
       Imf::PIZ_COMPRESSION,
       origin,
       origin},
      {{"StereoSwitch", "LeftImage={}/half.exr", "RightImage={}/moved.exr", "Input=Right"},
       Imf::FLOAT,
       Imf::ZIPS_COMPRESSION,
       moved,
       display},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The case supplies the tool and its inputs. The output option is added last, still with {},
    // and Args fills in the folder for the whole line.
    std::vector<std::string> args{"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "{}/out.exr"});
    const auto r = RunKestrin(Args(args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // h is a copy, so it stays valid after the temporary InputFile is gone and the file can be
    // removed below.
    const Imf::Header h = Imf::InputFile(Path("out.exr").c_str()).header();
    EXPECT_EQ(h.channels().findChannel("R")->type, c.type);
    EXPECT_EQ(h.compression(), c.compression);
    EXPECT_EQ(h.dataWindow(), c.data);
    EXPECT_EQ(h.displayWindow(), c.display);
    fs::remove(Path("out.exr"));
  }
}

TEST_F(CommandTest, CompressionByNameLosslessOnesKeepEveryBit) {
  struct Case {
    std::vector<std::string> option;
    Imf::Compression written;
    bool lossless;
  };
  // The names are given in both cases of letters, and a number after the colon is a level. The
  // header records only the method, so the level itself is not checked here but in the
  // CompressionNamed test.
  const Case cases[] = {
      {{}, Imf::ZIP_COMPRESSION, true},  // float.exr's own
      {{"--compression", "none"}, Imf::NO_COMPRESSION, true},
      {{"--compression", "RLE"}, Imf::RLE_COMPRESSION, true},
      {{"--compression", "zips:9"}, Imf::ZIPS_COMPRESSION, true},
      {{"--compression", "zip:1"}, Imf::ZIP_COMPRESSION, true},
      {{"--compression", "piz"}, Imf::PIZ_COMPRESSION, true},
      {{"--compression", "pxr24"}, Imf::PXR24_COMPRESSION, false},
      {{"--compression", "b44"}, Imf::B44_COMPRESSION, false},
      {{"--compression", "dwaa:100"}, Imf::DWAA_COMPRESSION, false},
      {{"--compression", "dwab"}, Imf::DWAB_COMPRESSION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.option));
    std::vector<std::string> args{"run", "Wireless", "Input={}/float.exr", "-o", "{}/out.exr"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const auto r = RunKestrin(Args(args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Imf::InputFile(Path("out.exr").c_str()).header().compression(), c.written);
    // For the other methods only the header is checked, as their values are allowed to change.
    if (c.lossless) {
      const auto in = ReadExrChannels(Path("float.exr"));
      const auto got = ReadExrChannels(Path("out.exr"));
      for (const char* name : {"R", "G", "B", "A"})
        EXPECT_TRUE(SameBits(ChannelNamed(got, name).values, ChannelNamed(in, name).values));
    }
  }
  // Without the option an output takes its main input's compression, half as float.
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/half.exr", "-o", "{}/out.exr"}));
  // Stops here on failure, since out.exr from the loop above is still in the folder and would be
  // read in place of a new one.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Imf::InputFile(Path("out.exr").c_str()).header().compression(), Imf::PIZ_COMPRESSION);
  // A compression for a file that is not EXR is refused before any work.
  const auto png = RunKestrin(
      Args({"run", "Wireless", "Input={}/float.exr", "-o", "{}/out.png", "--compression", "zip"}));
  // Exit code 2 is the one the refusal tests expect for a bad command line. The missing file shows
  // that nothing was written before the refusal.
  EXPECT_EQ(png.exitCode, 2);
  EXPECT_NE(png.err.find("a compression is for EXR outputs"), std::string::npos) << png.err;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

TEST(CompressionNamed, LevelsWhereTheCodecHasOne) {
  using kestrin::cli::CompressionNamed;
  EXPECT_EQ(CompressionNamed("zip:6").level, 6.0);
  // Names may mix upper and lower case. Level 0 is a real level and has to differ from no level at
  // all, which is an empty optional.
  EXPECT_EQ(CompressionNamed("Zips:0").level, 0.0);
  EXPECT_EQ(CompressionNamed("dwaa:45.5").level, 45.5);
  EXPECT_EQ(CompressionNamed("dwab").method, Imf::DWAB_COMPRESSION);
  EXPECT_FALSE(CompressionNamed("dwab").level);
  // The bad values cover a level above and below the range, a fraction where zip wants a whole
  // number though dwaa takes 45.5, a colon with nothing after it, not-a-number, levels for methods
  // without one, an empty name and a second colon.
  for (const char* bad : {"zip:10", "zip:-1", "zip:4.5", "zip:", "dwaa:nan", "dwaa:-3", "rle:1",
                          "b44:2", "", "zip:6:1"})
    EXPECT_THROW(CompressionNamed(bad), std::invalid_argument) << bad;
}

// Two frames at once from two cores on, so that a small machine's cores are both busy while
// one frame reads or writes; at most four, each frame holding its own images.
TEST(DefaultJobs, KeepTwoCoresBusyAndStayBounded) {
  // The pairs fit a quarter of the cores, rounded down and held between 2 and 4, with a single
  // core left at 1. 15 / 4 gives 3 and 16 / 4 gives 4, which fixes where the step lies, and 256 /
  // 4 = 64 is held at 4.
  const std::pair<int, int> cases[] = {{1, 1},  {2, 2},  {3, 2},  {8, 2},
                                       {12, 3}, {15, 3}, {16, 4}, {256, 4}};
  for (const auto& [cores, jobs] : cases)
    EXPECT_EQ(kestrin::cli::DefaultJobs(cores), jobs) << cores;
}

TEST_F(CommandTest, ChannelsMapToRedGreenBlueAlpha) {
  struct Case {
    const char* input;
    // Channels left out of this list are not compared.
    std::vector<std::pair<const char*, std::vector<float>>> expected;  // output channel, values
  };
  // What fills a channel the input lacks: alpha becomes 1, so the picture is opaque, and blue
  // becomes 0 when a uv pair supplies only red and green.
  const std::vector<float> ones(kW * kH, 1.0f), zeros(kW * kH, 0.0f);
  // The part after the colon picks a layer or a named part of the file. A lone Z goes to red,
  // green and blue alike, and X, Y, Z go to them in that order. layers.exr without a suffix gives
  // its unprefixed channels.
  const Case cases[] = {
      {"depth.exr", {{"R", Awkward(10)}, {"G", Awkward(10)}, {"B", Awkward(10)}, {"A", ones}}},
      {"uv.exr", {{"R", Awkward(0.25f)}, {"G", Awkward(0.75f)}, {"B", zeros}, {"A", ones}}},
      {"layers.exr", {{"R", Awkward(1)}, {"A", Awkward(1)}}},
      {"layers.exr:N", {{"R", Awkward(-1)}, {"G", Awkward(-2)}, {"B", Awkward(-3)}, {"A", ones}}},
      {"layers.exr:depth", {{"R", Awkward(7)}, {"B", Awkward(7)}, {"A", ones}}},
      {"parts.exr:P", {{"R", Awkward(4)}, {"G", Awkward(5)}, {"B", Awkward(6)}, {"A", ones}}},
      {"parts.exr:rgba", {{"R", Awkward(1)}, {"B", Awkward(3)}, {"A", ones}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = RunKestrin(
        Args({"run", "Wireless", std::string("Input={}/") + c.input, "-o", "{}/out.exr"}));
    // Must be fatal: the cases share one out.exr, so after a failed run the result of the case
    // before would be read.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto got = ReadExrChannels(Path("out.exr"));
    for (const auto& [name, values] : c.expected)
      EXPECT_TRUE(SameBits(ChannelNamed(got, name).values, values)) << name;
  }
}

TEST_F(CommandTest, RefusalsExitTwoNameTheCulpritAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The message is a fragment looked for in stderr, and may contain {} for the folder. The
  // mistakes range over the tool name, the assignment, the file, the layer, the options and the
  // command itself.
  const Case cases[] = {
      {{"run", "Wireles", "Input={}/float.exr"}, "\"Wireles\": no such tool"},
      {{"run", "Wireless", "Inptu={}/float.exr"}, "\"Inptu\": no such input of Tarnvell.Wireless"},
      {{"run", "Wireless", "Input"}, "\"Input\": not an ID=VALUE assignment"},
      {{"run", "Wireless"}, "\"Input\": this image is required and none was given"},
      {{"run", "Wireless", "Input={}/missing.exr"}, "\"Input\": \"{}/missing.exr\": no such file"},
      {{"run", "Wireless", "Input={}"}, "is a directory"},
      {{"run", "Wireless", "Input={}/noise.exr"},
       "\"Input\": \"{}/noise.exr\": not a readable image file"},
      {{"run", "Wireless", "Input={}/truncated.exr"},
       "\"Input\": \"{}/truncated.exr\": not a readable image file"},
      {{"run", "Wireless", "Input={}/layers.exr:Q"},
       "no layer, pass or channel \"Q\" (layers: (base), N, depth)"},
      {{"run", "Wireless", "Input={}/layers.exr:P"}, "no P pass (layers: (base), N, depth)"},
      {{"run", "Wireless", "Input={}/parts.exr"}, "no base layer; pick one with"},
      {{"run", "Wireless", "Input={}/float.exr", "--type", "double"}, "--type"},
      {{"run", "Wireless", "Input={}/float.exr", "--threads", "-2"}, "--threads"},
      {{"run", "Wireless", "Input={}/float.exr", "--compression", "zip2"},
       "\"zip2\": not a compression (none, rle, zips, zip, piz, pxr24, b44, dwaa, dwab)"},
      {{"run", "Wireless", "Input={}/float.exr", "--compression", "piz:3"}, "piz has no level"},
      {{"frobnicate"}, "\"frobnicate\": no such command (commands: list, info, run"},
  };
  // Plain text in place of an image, so that any write to the output path, even a valid one, is
  // seen as a change.
  kestrin::test::WriteFile(Path("keep.exr"), "an earlier result");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "{}/keep.exr"});
    // An unknown command is run bare, without the output option, so that its name is the only
    // thing to complain about.
    if (c.args.front() == "frobnicate") args = c.args;
    const auto r = RunKestrin(Args(args));
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(r.exitCode, 2);
    // Args is used on the message as well, to turn its {} into the same folder the command was
    // given.
    EXPECT_NE(r.err.find(Args({c.message})[0]), std::string::npos) << r.err;
    EXPECT_EQ(kestrin::test::ReadFile(Path("keep.exr")), "an earlier result");
  }
  // Nothing but the untouched file and the inputs: no temporary left behind.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".kestrin-"), std::string::npos)
        << entry.path();
}

// An input of no pixels is the input's fault, not the output's; --max-memory takes decimal
// sizes and says in words what it takes.
TEST_F(CommandTest, EmptyInputsAndMemorySizes) {
  // A complete header whose resolution line gives zero rows and zero columns, so it is the size
  // that is refused and not the format.
  kestrin::test::WriteFile(Path("empty.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 0\n");
  // A DPX header of one 10-bit RGB element, 0 pixels by 0 lines.
  std::string dpx(2048, '\0');
  // Writes the number with its highest byte first, the byte order that the SDPX signature
  // announces: 2048 in four bytes becomes 00 00 08 00. Bytes not written stay zero, among them the
  // width at 772 and the height at 776.
  auto put = [&dpx](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      dpx[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
  };
  dpx.replace(0, 4, "SDPX");
  put(4, 2048, 4);  // image data offset
  dpx.replace(8, 4, "V2.0");
  // The file size equals the data offset, which agrees with an image of no pixels: the header is
  // all there is.
  put(16, 2048, 4);  // file size
  put(770, 1, 2);    // one element
  dpx[800] = 50;     // RGB
  dpx[803] = 10;     // bits
  put(804, 1, 2);    // packed into 32-bit words
  put(808, 2048, 4);
  kestrin::test::WriteFile(Path("empty.dpx"), dpx);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // in stderr
  };
  const std::string wireless = "Input={}/float.exr";
  // Fractions are accepted with both kinds of suffix. The refused sizes are a negative number,
  // zero, a number far above the limit (1e30 against about 9.2e18 bytes) and an unknown suffix.
  const Case cases[] = {
      {{"Input={}/empty.hdr"}, 2, "\"Input\": \"{}/empty.hdr\": the header gives an empty image"},
      {{"Input={}/empty.dpx"}, 2, "\"Input\": \"{}/empty.dpx\": the header gives an empty image"},
      {{wireless, "--max-memory", "1.5G"}, 0, ""},
      {{wireless, "--max-memory", "0.25GiB"}, 0, ""},
      {{wireless, "--max-memory", "-5"},
       2,
       "--max-memory: \"-5\": a size of at least a byte and under 9.2 EB, as 512M, 1.5G or 8GiB"},
      {{wireless, "--max-memory", "0"}, 2, "--max-memory: \"0\": a size of at least a byte"},
      {{wireless, "--max-memory", "1e30"}, 2, "--max-memory: \"1e30\": a size of at least a byte"},
      {{wireless, "--max-memory", "2X"}, 2, "--max-memory: \"2X\": a size of at least a byte"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "Wireless", "-o", "{}/out.exr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(Args({c.message})[0]), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("0.000000"), std::string::npos) << r.err;  // no range of doubles
    }
    // One check serves both outcomes: the file exists exactly when the run was expected to
    // succeed. The remove after it does nothing if there is no file, so refused cases need no
    // branch.
    EXPECT_EQ(fs::exists(Path("out.exr")), c.exitCode == 0);
    fs::remove(Path("out.exr"));
  }
}

TEST_F(CommandTest, OutputsAreWrittenWithTheUsualPermissions) {
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/float.exr", "-o", "{}/out.exr"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The mask can only be read by setting it, so it is set to 0 and put back at once. This is done
  // after the run, which therefore sees the usual mask. With a mask of 022 the expected mode is
  // 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(Path("out.exr")).permissions()), 0666 & ~mask);
}

TEST_F(CommandTest, NoOutputSetExitsThreeWhenAFileWasAskedFor) {
  // StereoSwitch with "Left" selected and only the right view connected sets no output.
  auto r = RunKestrin(Args({"run", "StereoSwitch", "RightImage={}/float.exr", "-o", "{}/out.exr"}));
  // Exit code 3 is kept apart from the 2 of a refusal: the command line was valid, but there was
  // nothing to put in the file.
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("set no output"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("out.exr")));
  // The same run without an output file succeeds, because nothing that was asked for is missing.
  r = RunKestrin(Args({"run", "StereoSwitch", "RightImage={}/float.exr"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(CommandTest, WithoutAnOutputFileNothingIsWritten) {
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/float.exr"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Nine is the number of files SetUp makes, so any result or leftover temporary in the folder
  // would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 9);
}

TEST_F(CommandTest, EveryOtherFormatGoesThroughOpenImageIOOnlyWhenUsed) {
  // EXR alone never loads OpenImageIO.
  auto r = RunKestrin(Args({"run", "Wireless", "Input={}/float.exr", "-o", "{}/copy.exr"}),
                      {"LD_DEBUG=files"});
  ASSERT_EQ(r.exitCode, 0);
  // LD_DEBUG=files makes the dynamic loader report on stderr the libraries it opens, so a name
  // that does not appear there was not loaded. The PNG run below uses the same trace to show the
  // opposite.
  EXPECT_EQ(r.err.find("libOpenImageIO"), std::string::npos);
  // A PNG is written and read back through it, 16 bits deep when asked for from half.
  kestrin::test::WriteExr(Path("ramp.exr"), kW, kH,
                          {{"R", std::vector<float>(kW * kH, 0.25f)},
                           {"G", std::vector<float>(kW * kH, 0.5f)},
                           {"B", std::vector<float>(kW * kH, 1.0f)},
                           {"A", std::vector<float>(kW * kH, 1.0f)}});
  r = RunKestrin(Args({"run", "Wireless", "Input={}/ramp.exr", "-o", "{}/ramp.png"}),
                 {"LD_DEBUG=files"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("libOpenImageIO"), std::string::npos);
  r = RunKestrin(
      Args({"run", "Wireless", "Input={}/ramp.png", "-o", "{}/back.exr", "--type", "float"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto back = ReadExrChannels(Path("back.exr"));
  // The tolerance is one step of 8 bits. 0.25 stored in 8 bits would return as 64 / 255, about
  // 0.2510, well inside it, while an sRGB curve applied on one side only would turn 0.5 into about
  // 0.735 and fail. Alpha is 1, so multiplying or dividing the colours by it changes nothing.
  for (auto [name, v] :
       {std::pair{"R", 0.25f}, std::pair{"G", 0.5f}, std::pair{"B", 1.0f}, std::pair{"A", 1.0f}})
    for (float got : ChannelNamed(back, name).values) EXPECT_NEAR(got, v, 1.0 / 255) << name;
}
