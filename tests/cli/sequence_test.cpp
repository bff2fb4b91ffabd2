// Frame sequences, passes by name, stereo files and the farm flags, through the real command.
#include "cli/sequence.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "tests/support/files.h"

// POSIX leaves this declaration to the program; posix_spawn below takes it so that the child runs
// with the test's own environment.
extern char** environ;

namespace fs = std::filesystem;
using kestrin::cli::ChunkOf;
using kestrin::cli::ParseFrames;
using kestrin::cli::WithFrame;
using kestrin::cli::WithView;
using kestrin::test::Channel;
using kestrin::test::ReadExrChannels;
using kestrin::test::RunKestrin;

// Calls the path and range functions directly, with no files and no child process, so a failure
// here points at parsing or substitution and not at the command.
TEST(SequenceTest, PatternsAndRanges) {
  struct Case {
    const char* path;
    int frame;
    const char* expected;
  };
  // A lone # pads to four digits while a longer run of # or @ pads to its own length, so ## gives
  // 03. With these marks the minus sign comes on top of the width: -5 becomes -0005. A number
  // wider than the padding is written whole, each mark in a path is replaced, and a path with no
  // mark comes back unchanged.
  for (const Case& c : {Case{"a.#.exr", 7, "a.0007.exr"}, Case{"a.@@@.exr", 7, "a.007.exr"},
                        Case{"a.%04d.exr", 1001, "a.1001.exr"}, Case{"a.%d.exr", 12, "a.12.exr"},
                        Case{"a.#.exr", -5, "a.-0005.exr"}, Case{"a.@@.exr", -5, "a.-05.exr"},
                        Case{"a.##.exr", 3, "a.03.exr"}, Case{"a.####.exr", 3, "a.0003.exr"},
                        Case{"a.#.#.exr", 3, "a.0003.0003.exr"}, Case{"plain.exr", 3, "plain.exr"},
                        Case{"a.#.exr", 123456, "a.123456.exr"}})
    EXPECT_EQ(WithFrame(c.path, c.frame), c.expected);
  // %V takes the whole view name and %v only its first letter, and both may stand in one path.
  EXPECT_EQ(WithView("shot_%V.%v.exr", "left"), "shot_left.l.exr");

  struct Range {
    const char* text;
    std::vector<int> frames;
  };
  // A dash can be a sign or a separator, depending on where it stands. In "-3--1" the first is the
  // sign of -3, the second separates and the third is the sign of -1, while "-4" alone is one
  // negative frame and not an open range.
  for (const Range& r :
       {Range{"1001-1004", {1001, 1002, 1003, 1004}}, Range{"1-9x2", {1, 3, 5, 7, 9}},
        Range{"1,5,10-12", {1, 5, 10, 11, 12}}, Range{"-3--1", {-3, -2, -1}},
        Range{"-2-1", {-2, -1, 0, 1}}, Range{"7", {7}}, Range{"-4", {-4}}})
    EXPECT_EQ(ParseFrames(r.text), r.frames) << r.text;
  // The last entry asks for 12,000,000 frames in two pieces of 6,000,000. A later test gets past
  // parsing with 1-10000000, so the size limit has to hold for the whole list and not piece by
  // piece.
  for (const char* bad : {"", "1-", "a-5", "5-1", "1-9x0", "1-9x", "3x2", "1,,2", "1-2-3",
                          "1-2000000000", "1-6000000,1-6000000"})
    EXPECT_THROW(ParseFrames(bad), std::invalid_argument) << bad;
}

// Joining the parts in order and comparing with the input catches a lost frame, a repeated frame
// and a wrong order in one check.
TEST(SequenceTest, ChunksCoverTheRangeExactlyOnce) {
  // 1, 4, 7 and so on up to 100, which is 34 frames. The part counts below therefore cover uneven
  // splits (3 and 7), exactly one frame per part (34) and more parts than frames (50).
  const std::vector<int> frames = ParseFrames("1-100x3");
  for (int n : {1, 3, 7, 34, 50}) {
    std::vector<int> joined;
    for (int k = 1; k <= n; ++k) {
      const auto part = ChunkOf(frames, k, n);
      // Keeps the load even: 34 frames in 7 parts allow at most 34 / 7 + 1 = 5 in a part. An empty
      // part passes, as it must with 50 parts.
      EXPECT_LE(part.size(), frames.size() / n + 1);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, frames) << n << " parts";
  }
  // Parts are numbered from 1 to n, so both 0 and n + 1 are refused.
  EXPECT_THROW(ChunkOf(frames, 0, 3), std::invalid_argument);
  EXPECT_THROW(ChunkOf(frames, 4, 3), std::invalid_argument);
}

namespace {

// Width and height differ, so a mix-up of rows and columns can't cancel out.
constexpr int kW = 5, kH = 4;

// A ramp over the 20 pixels: base 1 gives 1, 1.25 and so on up to 5.75. With whole bases as small
// as those used here, the values are exact in half and in float, which is why the tests can
// compare images with EXPECT_EQ. Two different bases differ at each pixel, so the base tells which
// channel or frame was read.
std::vector<float> Values(float base) {
  std::vector<float> v(kW * kH);
  for (size_t i = 0; i < v.size(); ++i) v[i] = base + 0.25f * static_cast<float>(i);
  return v;
}

// Gives each test its own directory, removed afterwards with everything in it, so files left by
// one test can't satisfy or break another.
class SequenceCommandTest : public testing::Test {
 protected:
  void SetUp() override { dir = kestrin::test::TempDir(); }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Red starts at the frame number and the other channels are the same in each frame, so the red
  // channel of an output shows which input frame it came from. Calling this again for a frame
  // replaces its file.
  void Frames(const std::string& pattern, const std::vector<int>& frames) {
    for (int f : frames)
      kestrin::test::WriteExr(
          WithFrame(P(pattern), f), kW, kH,
          {{"R", Values(f)}, {"G", Values(1)}, {"B", Values(2)}, {"A", Values(0.1f)}});
  }
  // Directory order is unspecified; a set makes the listing comparable with a fixed list of names.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  std::string dir;
};

}  // namespace

// Checks that one command fills both patterns with the same frame number, even when input and
// output use different pattern styles.
TEST_F(SequenceCommandTest, EachFrameReadsAndWritesItsOwnFiles) {
  Frames("in.#.exr", {-2, -1, 0, 1, 2});
  // "-2-2x2" runs from -2 to 2 in steps of 2, giving -2, 0 and 2. Inputs -1 and 1 exist as well,
  // so a step that was ignored would show up as extra outputs.
  auto r = RunKestrin(
      {"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("out.%04d.exr"), "--frames", "-2-2x2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The two styles treat the sign differently: # pads the digits alone and gives -0002, while %04d
  // counts the sign in its width, as printf does, and gives -002.
  EXPECT_EQ(Files(),
            (std::set<std::string>{"in.-0002.exr", "in.-0001.exr", "in.0000.exr", "in.0001.exr",
                                   "in.0002.exr", "out.-002.exr", "out.0000.exr", "out.0002.exr"}));
  EXPECT_EQ(ReadExrChannels(P("out.0002.exr"))[3].values, Values(2));  // R, after A B G
  // Not a terminal: one line per frame, in the order frames finish.
  for (const char* line : {"frame -2 done (", "frame 0 done (", "frame 2 done ("})
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  // Exactly one newline per frame, so nothing else may be printed to the error stream of a
  // successful run.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  r = RunKestrin(
      {"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("q.#.exr"), "--frames", "0", "-q"});
  EXPECT_EQ(r.err, "");
}

// Frames 1 and 2 could be processed, yet neither may be written: the inputs of the range are
// checked before the first frame starts.
TEST_F(SequenceCommandTest, AMissingFrameIsRefusedBeforeAnyWork) {
  Frames("in.#.exr", {1, 2, 4});
  const auto r = RunKestrin(
      {"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("out.#.exr"), "--frames", "1-4"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("\"Input\": \"" + P("in.0003.exr") + "\": no such file (frame 3)"),
            std::string::npos)
      << r.err;
  // rfind with position 0 matches only at the start of the name, so this is a prefix test for
  // output files.
  for (const std::string& f : Files()) EXPECT_EQ(f.rfind("out", 0), std::string::npos) << f;
  // A pattern without --frames, and a bad range, are refused too.
  EXPECT_EQ(RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr")}).exitCode, 2);
  EXPECT_EQ(RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "--frames", "4-1"}).exitCode,
            2);
}

// Ten million frames asked of a sequence of 300: the first missing frame is found without
// making every frame's task first, in a fraction of a second and a few tens of megabytes (the
// range's frame numbers), by run and by submit alike.
TEST_F(SequenceCommandTest, ARangeFarLongerThanItsSequenceIsRefusedAtItsFirstMissingFrame) {
  // One image is written and then copied 299 times, since only the presence of the files matters
  // here and not their pixels.
  Frames("in.#.exr", {1});
  for (int f = 2; f <= 300; ++f)
    fs::copy_file(WithFrame(P("in.#.exr"), 1), WithFrame(P("in.#.exr"), f));
  const std::string bin = KESTRIN_BIN, in = "Input=" + P("in.#.exr"), out = P("out.#.exr");
  // Both commands must refuse in the same way, so they share the same limits on memory and time.
  for (const char* command : {"run", "submit"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {bin,  command, "Wireless", in,
                                     "-o", out,     "--frames", "1-10000000"};
    // This has to come before the pointers are collected below: growing the vector could move its
    // strings and leave argv pointing at freed memory.
    if (std::string(command) == "submit") args.push_back("--dry-run");
    // posix_spawn wants mutable char pointers and a null at the end. They point into args, which
    // must stay alive and unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptor 1 is discarded and descriptor 2 goes to a file. With no pipe to drain, the child
    // can't block on its output while the parent waits for it.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, P("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    // wait4 is used instead of waitpid because it also returns the resource usage of this one
    // child, including its peak resident size. Usage summed over children would mix in the other
    // commands this process has run.
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string err = kestrin::test::ReadFile(P("err.txt"));
    // WIFEXITED comes first because the exit status has meaning only for a normal exit; a child
    // killed by a signal, for instance for lack of memory, must not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << err;
    EXPECT_NE(err.find("\"Input\": \"" + P("in.0301.exr") + "\": no such file (frame 301)"),
              std::string::npos)
        << err;
    // Making every task first took 3.6 GB and 13 s here.
    EXPECT_LT(usage.ru_maxrss, 400L << 10) << "peak resident size, in KiB";
    // Loose enough for a slow or busy machine, yet under the 13 s measured for the eager way.
    EXPECT_LT(seconds, 8.0);
  }
}

// Two runs over the same directory: the first stops at a bad frame, the second has to finish the
// range without touching what is already there.
TEST_F(SequenceCommandTest, SkipExistingResumesAndAFailingFrameLeavesOnlyWholeFiles) {
  Frames("in.#.exr", {1, 2, 3, 4, 5, 6});
  // A complete frame of an earlier run, unlike what this run would write.
  kestrin::test::WriteExr(P("out.0002.exr"), kW, kH, {{"R", Values(99)}});
  // Kept as raw bytes, so that even a rewrite with equal pixels but different file contents would
  // be noticed.
  const std::string kept = kestrin::test::ReadFile(P("out.0002.exr"));
  // Frame 4's input is corrupt: frames before it are written whole, and the failure is named.
  kestrin::test::WriteFile(P("in.0004.exr"), "not an image");
  auto r = RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("out.#.exr"),
                       "--frames", "1-6", "--skip-existing"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(
      r.err.find("kestrin: frame 4: \"Input\": \"" + P("in.0004.exr") + "\": not a readable image"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(kestrin::test::ReadFile(P("out.0002.exr")), kept);
  // A name containing .kestrin- would be an unfinished temporary file, which a failed run must not
  // leave behind. Each output that does exist is read in full, so a truncated one fails. Which of
  // the other frames exist is not checked, as that depends on how far the run got before it
  // stopped.
  for (const std::string& f : Files()) {
    EXPECT_EQ(f.find(".kestrin-"), std::string::npos) << f;
    // Frame 2 is left out because the byte comparison above already covers it.
    if (f.rfind("out.", 0) == 0 && f != "out.0002.exr") {
      EXPECT_NO_THROW(ReadExrChannels(P(f))) << f;
    }
  }
  // Had the failed frame left a file here, the next run with --skip-existing would take it for
  // finished and never make it.
  EXPECT_FALSE(fs::exists(P("out.0004.exr")));
  // Mended, the resumed run does only what is missing.
  Frames("in.#.exr", {4});
  r = RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("out.#.exr"), "--frames",
                  "1-6", "--skip-existing"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(kestrin::test::ReadFile(P("out.0002.exr")), kept);
  for (int f : {1, 3, 4, 5, 6}) EXPECT_TRUE(fs::exists(WithFrame(P("out.#.exr"), f)));
}

// The two runs differ only in --jobs and in the output prefix, so any difference between their
// files comes from running frames in parallel.
TEST_F(SequenceCommandTest, JobsGiveTheSameFramesAsOneAtATime) {
  std::vector<int> frames;
  for (int f = 1; f <= 12; ++f) frames.push_back(f);
  Frames("in.#.exr", frames);
  for (const char* jobs : {"1", "4"}) {
    const auto r =
        RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "-o",
                    P(std::string("j") + jobs + ".#.exr"), "--frames", "1-12", "--jobs", jobs});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Compares whole files and not only pixels, so headers and compressed data must not depend on
  // the number of jobs either.
  for (int f : frames)
    EXPECT_EQ(kestrin::test::ReadFile(WithFrame(P("j1.#.exr"), f)),
              kestrin::test::ReadFile(WithFrame(P("j4.#.exr"), f)));
  // --chunk runs its part of the range only.
  const auto r = RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("c.#.exr"),
                             "--frames", "1-12", "--chunk", "2/3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 12 frames in 3 parts make 4 each, so part 2 is frames 5 to 8. Comparing existence with the
  // condition checks both that these were written and that the others were not.
  for (int f : frames) EXPECT_EQ(fs::exists(WithFrame(P("c.#.exr"), f)), f >= 5 && f <= 8) << f;
  EXPECT_EQ(RunKestrin(
                {"run", "Wireless", "Input=" + P("in.#.exr"), "--frames", "1-12", "--chunk", "4/3"})
                .exitCode,
            2);
}

// Repeats the splitting rules through the command line, where the parts are seen only as the files
// that separate processes write.
TEST_F(SequenceCommandTest, ChunksOfTheCommandSplitAnyRangeIntoDisjointParts) {
  // The input has no frame pattern, so the same image serves each frame and only the output names
  // tell them apart.
  kestrin::test::WriteExr(P("one.exr"), kW, kH, {{"R", Values(1)}});
  const auto range = [](int first, int last, int step) {
    std::vector<int> v;
    for (int f = first; f <= last; f += step) v.push_back(f);
    return v;
  };
  // Seven frames from -7 to -1 and five from 0 to 4, built in two halves to match the two pieces
  // of "-7--1,0-4". These 12 frames in 4 tasks make 3 each, so one part crosses from negative to
  // positive.
  std::vector<int> negative = range(-7, -1, 1), zeroUp = range(0, 4, 1);
  negative.insert(negative.end(), zeroUp.begin(), zeroUp.end());
  struct Case {
    const char* frames;
    int tasks;
    std::vector<int> expected;
  };
  // The splits are 24 frames in 5 tasks, 50 in 7, 3 in 5 and 12 in 4. With 3 frames in 5 tasks
  // some parts are empty, and such a run must still exit with 0.
  for (const Case& c : {Case{"1-24", 5, range(1, 24, 1)}, Case{"1-99x2", 7, range(1, 99, 2)},
                        Case{"1-3", 5, range(1, 3, 1)}, Case{"-7--1,0-4", 4, negative}}) {
    SCOPED_TRACE(std::string(c.frames) + " in " + std::to_string(c.tasks));
    // Every part in its own folder; in task order, the parts are the range itself.
    std::vector<int> joined;
    for (int k = 1; k <= c.tasks; ++k) {
      const std::string part = P("part" + std::to_string(k));
      fs::create_directory(part);
      const auto r = RunKestrin({"run", "Wireless", "Input=" + P("one.exr"), "-o",
                                 part + "/f.%d.exr", "--frames", c.frames, "--chunk",
                                 std::to_string(k) + "/" + std::to_string(c.tasks), "-q"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::vector<int> written;
      for (const auto& e : fs::directory_iterator(part)) {
        const std::string name = e.path().filename().string();  // f.N.exr
        // Drops the two characters of "f." and the four of ".exr": "f.12.exr" has 8 characters, so
        // 8 - 6 = 2 are taken from position 2, giving 12. A minus sign is kept and stoi reads it.
        written.push_back(std::stoi(name.substr(2, name.size() - 6)));
      }
      // Sorted within the part only, because the directory gives no order. The joined list is left
      // unsorted, so frames that landed in the wrong part still break the final comparison.
      std::sort(written.begin(), written.end());
      const size_t even = c.expected.size() / static_cast<size_t>(c.tasks);
      // For 24 frames in 5 tasks even is 4, so a part may hold 4 or 5; for 3 frames in 5 tasks it
      // is 0, so a part may hold 0 or 1.
      EXPECT_TRUE(written.size() == even || written.size() == even + 1)
          << k << ": " << written.size();
      joined.insert(joined.end(), written.begin(), written.end());
      // The next case uses the same folder names, and leftover frames would be counted as its own.
      fs::remove_all(part);
    }
    EXPECT_EQ(joined, c.expected);
  }
}

namespace {

// Writes channels of one part per entry: (part name, view or "", channels, multiView list).
void WriteParts(
    const std::string& path,
    const std::vector<std::tuple<std::string, std::string, std::vector<Channel>>>& parts,
    const std::vector<std::string>& multiView = {}) {
  // Headers are gathered first because the multi-part file takes all of them when it is opened;
  // the pixels follow part by part in the same order.
  std::vector<Imf::Header> headers;
  for (const auto& [name, view, channels] : parts) {
    Imf::Header h(kW, kH);
    h.setName(name);
    // OpenEXR requires a type in the header of each part of a multi-part file.
    h.setType(Imf::SCANLINEIMAGE);
    if (!view.empty()) h.insert("view", Imf::StringAttribute(view));
    if (!multiView.empty()) h.insert("multiView", Imf::StringVectorAttribute(multiView));
    for (const Channel& c : channels) h.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
    headers.push_back(h);
  }
  Imf::MultiPartOutputFile out(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (size_t p = 0; p < parts.size(); ++p) {
    Imf::OutputPart part(out, static_cast<int>(p));
    Imf::FrameBuffer fb;
    // Slices point straight at the caller's vectors, one float per pixel and kW floats per row,
    // that is 4 and 20 bytes. Each vector must therefore hold kW * kH values and outlive
    // writePixels. The const_cast is needed because Slice takes a mutable pointer even for output,
    // where the data is only read.
    for (const Channel& c : std::get<2>(parts[p]))
      fb.insert(c.name,
                Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(c.values.data())),
                           sizeof(float), sizeof(float) * kW));
    part.setFrameBuffer(fb);
    part.writePixels(kH);
  }
}

}  // namespace

// Each pass has the same base in both files, so a single table of expected values serves both
// naming schemes.
TEST_F(SequenceCommandTest, PassNamesFindPassesWhateverWroteTheFile) {
  // Two renderers' names for the same passes.
  kestrin::test::WriteExr(P("one.exr"), kW, kH,
                          {{"R", Values(1)},
                           {"G", Values(2)},
                           {"B", Values(3)},
                           {"A", Values(4)},
                           {"Z", Values(5)},
                           {"N.X", Values(6)},
                           {"N.Y", Values(7)},
                           {"N.Z", Values(8)},
                           {"P.X", Values(9)},
                           {"P.Y", Values(10)},
                           {"P.Z", Values(11)},
                           {"uv.u", Values(12)},
                           {"uv.v", Values(13)},
                           {"motionvector.R", Values(14)},
                           {"motionvector.G", Values(15)}});
  const std::string l = "ViewLayer.";
  // UV stands outside the ViewLayer prefix and carries an alpha of its own, so the lookup can't
  // rely on a shared prefix or on a pass having exactly two channels.
  kestrin::test::WriteExr(P("two.exr"), kW, kH,
                          {{l + "Combined.R", Values(1)},
                           {l + "Combined.G", Values(2)},
                           {l + "Combined.B", Values(3)},
                           {l + "Combined.A", Values(4)},
                           {l + "Depth.Z", Values(5)},
                           {l + "Normal.X", Values(6)},
                           {l + "Normal.Y", Values(7)},
                           {l + "Normal.Z", Values(8)},
                           {l + "Position.X", Values(9)},
                           {l + "Position.Y", Values(10)},
                           {l + "Position.Z", Values(11)},
                           {"UV.U", Values(12)},
                           {"UV.V", Values(13)},
                           {"UV.A", Values(0.5f)},
                           {l + "Vector.X", Values(14)},
                           {l + "Vector.Y", Values(15)}});
  // Two channels are enough to tell the passes apart. Depth has a single channel and expects base
  // 5 in both, since it is spread over red and green.
  struct Case {
    const char* pass;
    float r, g;  // the bases of the red and green channels read
  };
  for (const char* file : {"one.exr", "two.exr"})
    for (const Case& c : {Case{"depth", 5, 5}, Case{"N", 6, 7}, Case{"normal", 6, 7},
                          Case{"P", 9, 10}, Case{"position", 9, 10}, Case{"uv", 12, 13},
                          Case{"motion", 14, 15}, Case{"rgba", 1, 2}}) {
      SCOPED_TRACE(std::string(file) + ":" + c.pass);
      const auto r =
          RunKestrin({"run", "Wireless", "Input=" + P(file) + ":" + c.pass, "-o", P("out.exr")});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const auto out = ReadExrChannels(P("out.exr"));  // A B G R
      // Channels come back in alphabetical order, so index 3 is red and index 2 is green.
      EXPECT_EQ(out[3].values, Values(c.r));
      EXPECT_EQ(out[2].values, Values(c.g));
    }
  // The UV pass keeps its alpha.
  ASSERT_EQ(
      RunKestrin({"run", "Wireless", "Input=" + P("two.exr") + ":uv", "-o", P("out.exr")}).exitCode,
      0);
  EXPECT_EQ(ReadExrChannels(P("out.exr"))[0].values, Values(0.5f));

  // Two depth passes: refused, with both candidates named.
  kestrin::test::WriteExr(P("both.exr"), kW, kH, {{"Z", Values(1)}, {"Beauty.Depth.Z", Values(2)}});
  const auto r =
      RunKestrin({"run", "Wireless", "Input=" + P("both.exr") + ":depth", "-o", P("x.exr")});
  EXPECT_EQ(r.exitCode, 2);
  // A plain Z and a layered Depth.Z both qualify as depth, and neither is preferred; the message
  // lists both so the user can pick one.
  EXPECT_NE(r.err.find("the depth pass is ambiguous (candidates: Beauty.Depth.Z; Z)"),
            std::string::npos)
      << r.err;
  const auto layers = RunKestrin({"layers", P("two.exr")});
  EXPECT_EQ(layers.exitCode, 0) << layers.err;
  // A row holds the layer, its channels, the pixel type and the recognised pass, separated by
  // tabs. UV lists its channels as U V A, not in the alphabetical order of the file.
  EXPECT_NE(layers.out.find("ViewLayer.Depth\tZ\tfloat\tdepth\n"), std::string::npos) << layers.out;
  EXPECT_NE(layers.out.find("UV\tU V A\tfloat\tuv\n"), std::string::npos) << layers.out;
}

// Left is base 1 and right is base 2 in each file, so one loop can check all of the layouts.
TEST_F(SequenceCommandTest, ViewsOfStereoFilesInBothLayouts) {
  const std::vector<Channel> left = {{"R", Values(1)}, {"G", Values(1)}, {"B", Values(1)}};
  const std::vector<Channel> right = {{"R", Values(2)}, {"G", Values(2)}, {"B", Values(2)}};
  // Here each view is a separate part with its own view attribute, and the channel names carry no
  // prefix.
  WriteParts(P("parts.exr"), {{"rgba_left", "left", left}, {"rgba_right", "right", right}});
  // One part: the default view unprefixed, the other prefixed.
  WriteParts(P("single.exr"),
             {{"main",
               "",
               {{"R", Values(1)},
                {"G", Values(1)},
                {"B", Values(1)},
                {"right.R", Values(2)},
                {"right.G", Values(2)},
                {"right.B", Values(2)}}}},
             {"left", "right"});
  // Both views prefixed, no view attributes.
  kestrin::test::WriteExr(P("prefixed.exr"), kW, kH,
                          {{"left.R", Values(1)},
                           {"left.G", Values(1)},
                           {"left.B", Values(1)},
                           {"right.R", Values(2)},
                           {"right.G", Values(2)},
                           {"right.B", Values(2)}});
  // The view name goes after the colon, in the same place as a pass name in the test above.
  for (const char* file : {"parts.exr", "single.exr", "prefixed.exr"})
    for (auto [view, base] : {std::pair{"left", 1.0f}, std::pair{"right", 2.0f}}) {
      SCOPED_TRACE(std::string(file) + ":" + view);
      const auto r =
          RunKestrin({"run", "Wireless", "Input=" + P(file) + ":" + view, "-o", P("out.exr")});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(ReadExrChannels(P("out.exr"))[3].values, Values(base));
    }
  // %V stands for each view in turn.
  const auto r =
      RunKestrin({"run", "Wireless", "Input=" + P("parts.exr") + ":%V", "-o", P("eye_%v.exr")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One command without --frames wrote two files, with %V in the input and %v in the output
  // following the same view.
  EXPECT_EQ(ReadExrChannels(P("eye_l.exr"))[3].values, Values(1));
  EXPECT_EQ(ReadExrChannels(P("eye_r.exr"))[3].values, Values(2));
}

// Runs without -o, so the preview and the statistics must work when no image output is asked for.
TEST_F(SequenceCommandTest, PreviewAndStats) {
  // Green is the ramp from 0 to 4.75 with its first two pixels replaced by a NaN and an infinity;
  // red is constant, so its statistics are plain.
  std::vector<float> red(kW * kH, 0.5f), nan = Values(0);
  nan[0] = std::numeric_limits<float>::quiet_NaN();
  nan[1] = std::numeric_limits<float>::infinity();
  kestrin::test::WriteExr(P("in.exr"), kW, kH,
                          {{"R", red}, {"G", nan}, {"B", Values(0)}, {"A", Values(1)}});
  const auto r = RunKestrin(
      {"run", "Wireless", "Input=" + P("in.exr"), "--preview", P("look.png"), "--stats"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("R\tmin 0.5\tmax 0.5\tmean 0.5\tnan 0\tinf 0\n"), std::string::npos)
      << r.out;
  // NaN and infinity are counted but kept out of the other figures. The 18 finite values run
  // evenly from 0.5 to 4.75, so their mean is (0.5 + 4.75) / 2 = 2.625.
  EXPECT_NE(r.out.find("G\tmin 0.5\tmax 4.75\tmean 2.625\tnan 1\tinf 1\n"), std::string::npos)
      << r.out;
  ASSERT_TRUE(fs::exists(P("look.png")));
  // Read back as code values: 0.5 linear is sRGB 0.7354, stored as 8 bits.
  ASSERT_EQ(RunKestrin({"run", "Wireless", "Input=" + P("look.png"), "--raw", "Input", "-o",
                        P("back.exr"), "--type", "float"})
                .exitCode,
            0);
  const auto back = ReadExrChannels(P("back.exr"));
  // 0.7354 * 255 is about 187.5 and rounds to 188. The tolerance of 1e-6 needs the float output
  // asked for above, since half values near 0.74 are about 0.0005 apart.
  EXPECT_NEAR(back[3].values[0], 188.0 / 255.0, 1e-6);  // R
  EXPECT_EQ(back[2].values[0], 0.0f);                   // NaN shows black
  EXPECT_EQ(back[2].values[1], 1.0f);                   // infinity clips to white
}
