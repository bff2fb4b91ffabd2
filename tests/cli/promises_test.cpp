// What the command promises about files: nothing is written unless the run succeeds, exit 0
// means every output is whole, and no run replaces what it reads or what another task writes.
// Bad inputs, full disks, links, signals and resumed runs, through the real command.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfOutputFile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "cli/commands.h"
#include "cli/sequence.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

// Each test builds its inputs in a folder of its own, starts the command, and judges the run by
// its exit code, by text in its standard error and by what the folder holds afterwards. The
// fixture fills {} in arguments and expected messages with that folder, lists leftover
// temporaries, and can mount a small disk that runs out of space. Tests that must signal, stop or
// time a run start it with posix_spawn, which is what environ is for; those that need strace or
// unshare go through system(). Where mounting, tracing or a PID namespace is not allowed, a test
// skips itself. The test of the once-per-run warning calls Run in this process instead.
extern char** environ;

namespace fs = std::filesystem;
using kestrin::cli::WithFrame;
using kestrin::test::ReadFile;
using kestrin::test::RunKestrin;
using kestrin::test::WriteFile;

namespace {

// The size of an image unless a test gives another: 12 pixels. The test of inputs in different
// frames spells it out as "4x3" in the message it expects, so a change here must be made there
// too.
constexpr int kW = 4, kH = 3;

// Value i is base + i / 2, so Ramp(1) over 12 pixels runs from 1 to 6.5. Steps of one half are
// exact in float, and in half for small values, so comparisons need no tolerance.
std::vector<float> Ramp(float base, int n = kW * kH) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = base + 0.5f * static_cast<float>(i);
  return v;
}

// Colour depends on `base` while alpha is the same ramp whatever the base. Files written with
// different bases differ in their bytes, so a test can tell by content whose pixels a file holds.
// The ramps are sized w * h to match the image.
void WriteRgba(const std::string& path, float base, int w = kW, int h = kH) {
  kestrin::test::WriteExr(path, w, h,
                          {{"R", Ramp(base, w * h)},
                           {"G", Ramp(base + 1, w * h)},
                           {"B", Ramp(base + 2, w * h)},
                           {"A", Ramp(1, w * h)}});
}

// Noise that compresses badly, so that its files are large for their size.
void WriteNoise(const std::string& path, int w, int h) {
  // The fixed seed gives the same pixels for the same size on each call, so a run repeated on this
  // input has the same amount to write.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<kestrin::test::Channel> channels;
  for (const char* name : {"R", "G", "B", "A"}) {
    // One side is widened before multiplying, so that the product is computed as size_t and not as
    // int.
    std::vector<float> v(static_cast<size_t>(w) * h);
    for (float& x : v) x = u(rng);
    channels.push_back({name, v});
  }
  kestrin::test::WriteExr(path, w, h, channels);
}

// The fixture of the tests here. Its folder is made anew for each test and removed with everything
// in it, so no test sees files of another.
class PromisesTest : public testing::Test {
 protected:
  void SetUp() override { dir = kestrin::test::TempDir(); }
  void TearDown() override {
    // The mount goes first: a folder with a file system mounted on it cannot be removed, and
    // remove_all would fail. MNT_DETACH takes it out of the tree even if something still holds a
    // file open there.
    if (mounted) umount2(P("full").c_str(), MNT_DETACH);
    fs::remove_all(dir);
  }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Arguments with {} standing for the test's folder.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    // The search starts again after each replacement, so an argument may hold {} more than once;
    // this needs a folder name that has no {} of its own. The arguments are a copy, so a caller
    // can keep its unfilled list and fill it again. Expected messages go through here too, as
    // Args({message})[0].
    for (std::string& a : args)
      for (size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir);
    return args;
  }
  // The names in a folder (the test's own by default) that are temporaries of the command.
  std::vector<std::string> Temporaries(const std::string& folder = "") const {
    // Looks at one folder and not below it, so a test whose outputs land elsewhere asks for that
    // folder as well. The order of the names is that of the directory and must not be relied on.
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder.empty() ? dir : folder))
      if (e.path().filename().string().find(".kestrin-") != std::string::npos)
        found.push_back(e.path().filename().string());
    return found;
  }
  // A small tmpfs at {}/full; false where this process may not mount one.
  bool MountSmallDisk(const char* options = "size=2m") {
    // Creating a folder that is there already is no error. The result is kept in `mounted`, so
    // that TearDown unmounts only what was mounted.
    fs::create_directory(P("full"));
    mounted = mount("tmpfs", P("full").c_str(), "tmpfs", 0, options) == 0;
    return mounted;
  }
  // Fills {}/full so that `free` bytes are left.
  void LeaveFree(uint64_t free) {
    // The old filler goes first, so that its space counts as available when the new one is sized.
    // With 2097152 bytes available and 65536 to leave, the filler is 2031616 bytes. A tmpfs stores
    // whole pages, so slightly less than `free` may remain, never more through rounding. If less
    // than `free` is available to begin with, the filler is empty.
    fs::remove(P("full/fill"));
    struct statvfs s {};
    statvfs(P("full").c_str(), &s);
    const uint64_t avail = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
    WriteFile(P("full/fill"), std::string(avail > free ? avail - free : 0, 'x'));
  }
  std::string dir;
  // True only while {}/full holds a tmpfs of this test.
  bool mounted = false;
};

}  // namespace

// The same file is reached as itself, through a symbolic link, through a hard link, as a preview
// and as a frame of a sequence. In each case the run must refuse before it writes anything, and
// the file must keep its bytes.
TEST_F(PromisesTest, NoOutputOrPreviewIsAFileTheRunReads) {
  WriteRgba(P("same.exr"), 1);
  kestrin::test::WriteExr(P("render.exr"), kW, kH,
                          {{"R", Ramp(1)}, {"G", Ramp(2)}, {"B", Ramp(3)}, {"depth.Z", Ramp(4)}});
  fs::create_symlink(P("same.exr"), P("link.exr"));
  // A hard link has a path of its own and nothing to resolve, so comparing resolved paths would
  // not show that it is the same file as same.exr.
  fs::create_hard_link(P("same.exr"), P("hard.exr"));
  for (int f : {1, 2}) WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f));
  // `protectedFile` is the file on disk that the output would replace, which for a link is not the
  // name given on the command line.
  struct Case {
    std::vector<std::string> args;
    std::string protectedFile;
  };
  // In the first case the input carries a layer after the path, "render.exr:depth", while the
  // output is the bare path; the two must still be seen as one file. In the preview case the
  // output x.exr clashes with nothing, yet it must not be written either.
  const Case cases[] = {
      {{"run", "ZDevider", "Input={}/render.exr:depth", "Zmax=20", "-o", "{}/render.exr"},
       "render.exr"},
      {{"run", "Wireless", "Input={}/same.exr", "-o", "{}/same.exr"}, "same.exr"},
      {{"run", "Wireless", "Input={}/same.exr", "-o", "{}/link.exr"}, "same.exr"},
      {{"run", "Wireless", "Input={}/link.exr", "-o", "{}/hard.exr"}, "same.exr"},
      {{"run", "Wireless", "Input={}/same.exr", "-o", "{}/x.exr", "--preview", "{}/same.exr"},
       "same.exr"},
      // Each frame's output is its own input.
      {{"run", "Wireless", "Input={}/in.#.exr", "-o", "{}/in.#.exr", "--frames", "1-2"},
       "in.0001.exr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The bytes are compared and not just the file's presence, since a replaced file would still
    // exist under the same name.
    const std::string before = ReadFile(P(c.protectedFile));
    const auto r = RunKestrin(Args(c.args));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("is the file input \"Input\" reads"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(P(c.protectedFile)), before);
    EXPECT_FALSE(fs::exists(P("x.exr")));
  }
}

TEST_F(PromisesTest, NoTwoTasksWriteOneFile) {
  for (int f = 1; f <= 8; ++f) WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f));
  // The clashes in turn: eight frames to a path with no #, frame 2 listed twice, output and
  // preview with one pattern, a preview with no # shared by two frames, and two views to a path
  // with no %V. The fourth also spells its path through sub/.., which must not hide the clash.
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "{}/same.exr", "--frames", "1-8", "--jobs", "4"},
      {"-o", "{}/out.#.exr", "--frames", "1,2,2"},
      {"-o", "{}/out.#.exr", "--preview", "{}/out.#.exr", "--frames", "1-2"},
      {"-o", "{}/out.#.exr", "--preview", "{}/sub/../look.png", "--frames", "1-2"},
      {"-o", "{}/eye.exr", "--views", "left,right"},
  };
  // The folder has to exist for "{}/sub/../look.png" to lead anywhere on the file system.
  fs::create_directory(P("sub"));
  for (const auto& extra : cases) {
    // The case with views reads one image for both eyes, so its clash comes from the views alone;
    // the others read the numbered sequence.
    std::vector<std::string> args = {
        "run", "Wireless",
        extra.back() == "left,right" ? "Input={}/in.0001.exr:%V" : "Input={}/in.#.exr"};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("would both write it"), std::string::npos) << r.err;
  }
  // After all the refused runs the only regular files left may be inputs. rfind with position 0
  // tests whether the name starts with "in.".
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().filename().string().rfind("in.", 0), 0u) << e.path();
    }
  // Every pattern of a path is filled, so each frame has its own file.
  const auto r = RunKestrin(
      Args({"run", "Wireless", "Input={}/in.#.exr", "-o", "{}/p.#.#.exr", "--frames", "3"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(P("p.0003.0003.exr")));
}

// For each format a good file is written first, then the same run is repeated with too little
// room. The second run must fail with the system's reason, leave the first file byte for byte as
// it was, and take its own partial file away.
TEST_F(PromisesTest, AFullDiskFailsTheRunAndKeepsTheEarlierFile) {
  WriteNoise(P("noise.exr"), 256, 256);
  if (!MountSmallDisk()) GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << ")";
  for (const char* ext : {"png", "jpg", "tif", "hdr", "exr"}) {
    SCOPED_TRACE(ext);
    const std::string name = std::string("out.") + ext, out = P("full/" + name);
    // A good file from an earlier run, in place.
    fs::remove(P("full/fill"));
    ASSERT_EQ(RunKestrin(Args({"run", "Wireless", "Input={}/noise.exr", "-o", out})).exitCode, 0);
    const std::string earlier = ReadFile(out);
    // The second run writes the same image as the first, so it needs about earlier.size() bytes
    // beside the file that is still there. Half of that is too little whatever the format
    // compresses to.
    LeaveFree(earlier.size() / 2);
    const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/noise.exr", "-o", out}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("\"" + out + "\": cannot be written (No space left on device)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(out), earlier);
    EXPECT_EQ(Temporaries(P("full")), std::vector<std::string>{});
    // Removing the output gives the next format the whole disk again; the filler is removed at the
    // top of the loop.
    fs::remove(out);
  }
  // JPEG frames written at once: each failure comes back as that frame's, and nothing is left.
  LeaveFree(64 * 1024);
  // The input has no #, so the eight frames read the same noise and ask for the same space, four
  // at a time.
  auto r = RunKestrin(Args({"run", "Wireless", "Input={}/noise.exr", "-o", "{}/full/f.#.jpg",
                            "--frames", "1-8", "--jobs", "4", "--keep-going"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(Temporaries(P("full")), std::vector<std::string>{});
  // How many frames fit depends on the timing of the jobs, so no count is expected. What must hold
  // is that a frame's file is either absent or whole, and a whole one can be read back with exit
  // code 0.
  for (int f = 1; f <= 8; ++f) {
    const std::string frame = WithFrame(P("full/f.#.jpg"), f);
    if (fs::exists(frame)) {
      EXPECT_EQ(RunKestrin({"run", "Wireless", "Input=" + frame}).exitCode, 0) << frame;
    }
  }
  // An output that fits with a preview that does not: neither is put in place.
  WriteRgba(P("small.exr"), 1, 256, 256);
  LeaveFree(48 * 1024);
  r = RunKestrin(Args({"run", "Wireless", "Input={}/noise.exr", "-o", "{}/full/o.exr", "--preview",
                       "{}/full/o.png", "--type", "half"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(P("full/o.exr")));
  EXPECT_FALSE(fs::exists(P("full/o.png")));
  EXPECT_EQ(Temporaries(P("full")), std::vector<std::string>{});
}

// Each case has one path that cannot be written, and three of the four pair it with one that can.
// The run must refuse before the good path is written, so neither o1.exr nor o1.png may appear.
TEST_F(PromisesTest, EveryOutputIsCheckedBeforeAnyWork) {
  WriteRgba(P("in.exr"), 1);
  // A folder under an output's name, for the last case: a rename could not put a file in its
  // place.
  fs::create_directory(P("taken.exr"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-o", "{}/o1.exr", "--preview", "{}/prev.xyz"},
       "\"{}/prev.xyz\": no image format is written"},
      {{"-o", "{}/o1.exr", "--preview", "{}/missing/prev.png"},
       "the folder \"{}/missing\" does not exist"},
      {{"-o", "{}/missing/o1.exr"}, "the folder \"{}/missing\" does not exist"},
      {{"-o", "{}/taken.exr", "--preview", "{}/o1.png"}, "\"{}/taken.exr\": is a folder"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", "Wireless", "Input={}/in.exr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    // The expected text holds {} as well, so it is filled the same way as the arguments before it
    // is looked for.
    EXPECT_NE(r.err.find(Args({c.message})[0]), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("o1.exr")));
    EXPECT_FALSE(fs::exists(P("o1.png")));
  }
  // A folder that cannot be written is refused too (root writes anywhere but on a read-only
  // file system).
  if (!MountSmallDisk("size=1m,ro")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/full/o.exr"}));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("cannot be written (Read-only file system)"), std::string::npos) << r.err;
}

// The order is read from a trace of system calls. Without a sync before the rename, a power loss
// could leave the final name on a file whose data never reached the disk; without the folder's
// sync, the rename itself could be lost.
TEST_F(PromisesTest, TheTemporaryIsSyncedBeforeItsRenameAndTheFolderAfter) {
  WriteRgba(P("in.exr"), 1);
  if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string log = P("trace");
  // LeakSanitizer cannot run under a tracer; the leak check is not what this test is about.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,rename,openat -o " + log + " " +
      KESTRIN_BIN + " run Wireless Input=" + P("in.exr") + " -o " + P("out.exr") +
      " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "strace cannot trace here";
  const std::string trace = ReadFile(log);
  // The descriptor the temporary was opened on, then its sync, the rename, the folder's sync.
  const size_t open = trace.find("/.out.exr.kestrin-");
  // `open` is the place of the temporary's name in the trace, and the later searches start from
  // there so that earlier calls are not taken for the ones meant.
  ASSERT_NE(open, std::string::npos) << trace;
  // The result of the call follows " = " and runs to the end of the line. A line ending in ") = 5"
  // gives "5", so the sync looked for is "fsync(5)": the sync of this very file and not of some
  // other descriptor.
  const size_t eq = trace.find(" = ", open);
  const std::string fd = trace.substr(eq + 3, trace.find('\n', eq) - eq - 3);
  const size_t sync = trace.find("fsync(" + fd + ")", open);
  const size_t rename = trace.find("rename(", open);
  // The folder is opened with O_DIRECTORY to be synced. The search starts at the rename, so an
  // earlier opening of a folder does not count.
  const size_t folder = trace.find("O_DIRECTORY", rename);
  ASSERT_NE(sync, std::string::npos) << trace;
  ASSERT_NE(rename, std::string::npos) << trace;
  ASSERT_NE(folder, std::string::npos) << trace;
  EXPECT_LT(sync, rename) << trace;
  // Any fsync after the folder was opened will do, since that opening is itself found after the
  // rename.
  EXPECT_NE(trace.find("fsync(", folder), std::string::npos) << trace;
}

// --sync none: the same file, renamed into place with no sync of it or of its folder; over a
// sequence every frame's file is in place, and no temporary left, when the run has exited.
TEST_F(PromisesTest, SyncNoneWritesTheSameFilesAndLeavesTheirSyncToTheSystem) {
  WriteRgba(P("in.exr"), 1);
  // The reference for the comparison below, written with the default sync from the same input.
  ASSERT_EQ(
      RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/synced.exr"})).exitCode, 0);
  if (system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const std::string log = P("trace");
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=fsync,fdatasync,rename -o " + log + " " +
      KESTRIN_BIN + " run Wireless Input=" + P("in.exr") + " -o " + P("f.#.exr") +
      " --frames 1-6 --jobs 3 --sync none > /dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "strace cannot trace here";
  const std::string trace = ReadFile(log);
  // "sync(" is found in both fsync( and fdatasync(, so one search rules out the two calls traced.
  // The search for rename( then shows that the trace did record the run's writes, so that the
  // absence means something.
  EXPECT_EQ(trace.find("sync("), std::string::npos) << trace;
  EXPECT_NE(trace.find("rename("), std::string::npos) << trace;
  // The input has no #, so the six frames hold the same image and can all be compared with the one
  // reference.
  for (int f = 1; f <= 6; ++f)
    EXPECT_EQ(ReadFile(WithFrame(P("f.#.exr"), f)), ReadFile(P("synced.exr"))) << f;
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  // Over files that are there, each is synced before its rename all the same: an existing file
  // is never replaced by one a power loss could cut short.
  ASSERT_EQ(system(command.c_str()), 0);
  // strace writes its log anew on each run, so this holds the second run's calls only.
  const std::string again = ReadFile(log);
  size_t syncs = 0;
  // Each search starts one character after the last hit, which counts every fsync. Six is one for
  // each file replaced, with none for the folder.
  for (size_t at = again.find("fsync("); at != std::string::npos; at = again.find("fsync(", at + 1))
    ++syncs;
  EXPECT_EQ(syncs, 6u) << again;
  // A word that --sync does not know is refused as a bad argument.
  EXPECT_EQ(
      RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/x.exr", "--sync", "later"}))
          .exitCode,
      2);
}

// Frames 2, 3 and 4 are spoiled in three ways: cut to two thirds, emptied, and filled with text.
// The resumed run must name those three with the reason and write them again, and must say nothing
// of frames 1 and 5.
TEST_F(PromisesTest, SkipExistingRedoesFramesThatAreNotCompleteImages) {
  for (int f = 1; f <= 5; ++f)
    WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f), 64, 64);
  // The same command each time but for the output pattern, so the frames under clean.# can be
  // compared byte for byte with those under out.#.
  auto run = [&](const char* out = "{}/out.#.exr") {
    return RunKestrin(Args(
        {"run", "Wireless", "Input={}/in.#.exr", "-o", out, "--frames", "1-5", "--skip-existing"}));
  };
  ASSERT_EQ(run().exitCode, 0);
  // A full set written where no file existed: what the redone frames must equal.
  ASSERT_EQ(run("{}/clean.#.exr").exitCode, 0);
  const std::string whole = ReadFile(P("out.0001.exr"));
  WriteFile(P("out.0002.exr"), whole.substr(0, whole.size() * 2 / 3));  // cut short
  WriteFile(P("out.0003.exr"), "");                                     // empty
  WriteFile(P("out.0004.exr"), "not an image");
  const std::string kept = ReadFile(P("out.0005.exr"));
  const auto r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int f : {2, 3, 4})
    EXPECT_NE(r.err.find("frame " + std::to_string(f) + ": \"" + WithFrame(P("out.#.exr"), f) +
                         "\" is not a complete image"),
              std::string::npos)
        << r.err;
  EXPECT_NE(r.err.find("(it is cut short"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(it is empty)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame 1: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame 5: "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(P("out.0005.exr")), kept);
  for (int f : {2, 3, 4})
    EXPECT_EQ(ReadFile(WithFrame(P("out.#.exr"), f)), ReadFile(WithFrame(P("clean.#.exr"), f)))
        << f;
  // A folder of a frame's name is refused before any work, with or without --skip-existing.
  fs::remove(P("out.0003.exr"));
  // The file of that name was removed just above, since a folder cannot be created over it.
  fs::create_directory(P("out.0003.exr"));
  const auto folder = run();
  EXPECT_EQ(folder.exitCode, 2) << folder.err;
  EXPECT_NE(folder.err.find("out.0003.exr\": is a folder"), std::string::npos) << folder.err;
}

// One flipped byte in a ZIP block leaves a file's structure whole: --skip-existing keeps it, and
// --verify-existing, which decodes every existing output, writes it again.
TEST_F(PromisesTest, VerifyExistingRewritesAFrameWhoseBlockIsCorrupt) {
  for (int f = 1; f <= 3; ++f)
    WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f), 64, 64);
  auto run = [&](const char* flag, const char* out = "{}/out.#.exr") {
    return RunKestrin(
        Args({"run", "Wireless", "Input={}/in.#.exr", "-o", out, "--frames", "1-3", flag}));
  };
  // With nothing there yet, --skip-existing has nothing to skip, so these two runs write every
  // frame.
  ASSERT_EQ(run("--skip-existing").exitCode, 0);
  ASSERT_EQ(run("--skip-existing", "{}/clean.#.exr").exitCode, 0);
  std::string bytes = ReadFile(P("out.0002.exr"));
  // The exclusive or flips a single bit and leaves the length as it was, so a check of the file's
  // size and layout has nothing to notice.
  bytes[bytes.size() - 3] ^= 0x20;  // inside the last block's compressed data
  WriteFile(P("out.0002.exr"), bytes);
  // This run must keep the damaged file, both as the promise of the default check and because the
  // --verify-existing run below needs it in place to find.
  const auto kept = run("--skip-existing");
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(ReadFile(P("out.0002.exr")), bytes) << "the default check reads no pixels";
  const auto verified = run("--verify-existing");
  ASSERT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_NE(verified.err.find("frame 2: \"" + P("out.0002.exr") +
                              "\" is not a complete image (it does not decode: "),
            std::string::npos)
      << verified.err;
  EXPECT_EQ(verified.err.find("frame 1: "), std::string::npos) << verified.err;
  EXPECT_EQ(verified.err.find("frame 3: "), std::string::npos) << verified.err;
  for (int f : {1, 2, 3})
    EXPECT_EQ(ReadFile(WithFrame(P("out.#.exr"), f)), ReadFile(WithFrame(P("clean.#.exr"), f)))
        << f;
}

// What a temporary of this process's host, boot and PID namespace holds before the writer's id:
// "HOST-BOOTID-NAMESPACE", read from the system as the test sees it.
std::string WriterScope() {
  // The buffer is all zeros and its last byte is not offered, so the name ends in a zero even if
  // it was cut to fit.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string boot = ReadFile("/proc/sys/kernel/random/boot_id");
  // The boot id is read with dashes and a newline. Keeping only the hexadecimal digits leaves a
  // field with no dash in it, so the tests can split the scope at its last dashes even when the
  // host name has some.
  std::erase_if(boot, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
  const std::string ns = fs::read_symlink("/proc/self/ns/pid").string();  // "pid:[NUMBER]"
  // From "pid:[4026531836]" the brackets are at 4 and 15, so the 10 characters from 5 are taken:
  // "4026531836".
  return std::string(host) + "-" + boot + "-" +
         ns.substr(ns.find('[') + 1, ns.find(']') - ns.find('[') - 1);
}

// A temporary may go only if it belongs to this output and its writer is known to have ended: same
// host, same boot, same namespace, and a process id that no longer runs. Each name in `kept`
// breaks one of these conditions or lacks the fields to check them.
TEST_F(PromisesTest, TemporariesOfGoneWritersAreRemovedAndNoOthers) {
  WriteRgba(P("in.exr"), 1);
  const std::string scope = WriterScope();
  // A process id that is gone: a child that has ended and been waited for.
  pid_t gone = fork();
  // The child leaves through _exit so that it runs none of the test program's exit handlers.
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child still holds its process id, and would look like a
  // process that exists.
  waitpid(gone, nullptr, 0);
  const std::string stale =
      ".out.exr.kestrin-" + scope + "-" + std::to_string(gone) + "-abcdefgh.exr";
  const std::string g = std::to_string(gone);
  const std::string otherScope = scope.substr(0, scope.rfind('-'));  // the namespace left out
  // The first name carries the id of this test program, which is running, so its writer counts as
  // alive. The second and third use the ended id, but with another host and with another output.
  const std::vector<std::string> kept = {
      ".out.exr.kestrin-" + scope + "-" + std::to_string(getpid()) + "-abcdefgh.exr",
      ".out.exr.kestrin-otherhost-" + g + "-abcdefgh.exr",
      ".other.exr.kestrin-" + scope + "-" + g + "-abcdefgh.exr",
      // Another boot or another namespace of the same host name: the writer may run unseen.
      ".out.exr.kestrin-" + otherScope + "-1234-" + g + "-abcdefgh.exr",
      ".out.exr.kestrin-" + otherScope.substr(0, otherScope.rfind('-')) +
          "-00000000000000000000000000000000-" + scope.substr(scope.rfind('-') + 1) + "-" + g +
          "-abcdefgh.exr",
      // The names of earlier releases, which held neither.
      ".out.exr.kestrin-" + scope.substr(0, scope.find('-')) + "-" + g + "-abcdefgh.exr",
  };
  WriteFile(P(stale), "partial");
  for (const std::string& k : kept) WriteFile(P(k), "partial");
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/out.exr"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(P(stale)));
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(P(k))) << k;
}

// A farm task is told which hosts run no writer of its outputs any more: their temporaries go,
// whatever boot, namespace or process they name; other hosts', other outputs' and this host's
// running writer's stay, and a host name is matched whole.
TEST_F(PromisesTest, TemporariesOfGoneHostsAreRemovedAndNoOthers) {
  WriteRgba(P("in.exr"), 1);
  const std::string scope = WriterScope();
  // The boot id and the namespace have no dashes, so cutting twice at the last dash leaves the
  // whole host name even if it has dashes itself.
  const std::string hostAndBoot = scope.substr(0, scope.rfind('-'));
  const std::string host = hostAndBoot.substr(0, hostAndBoot.rfind('-'));
  const std::string rest = "-0123456789abcdef0123456789abcdef-4026531836-4242-abcdefgh.exr";
  const std::vector<std::string> removed = {
      ".out.exr.kestrin-farm-node-2" + rest,
      ".out.exr.kestrin-farm-node-2-unknown-0-17-abcdefgh.exr"};
  // Near misses for the list given below: farm-node-3 begins with the listed "farm", and node-2 is
  // the end of the listed "farm-node-2". Neither is a listed host, so both must stay, as must the
  // temporary of another output.
  const std::vector<std::string> kept = {
      ".out.exr.kestrin-farm-node-3" + rest,
      ".out.exr.kestrin-node-2" + rest,
      ".other.exr.kestrin-farm-node-2" + rest,
      ".out.exr.kestrin-" + scope + "-" + std::to_string(getpid()) + "-abcdefgh.exr",
  };
  for (const std::string& f : removed) WriteFile(P(f), "partial");
  for (const std::string& k : kept) WriteFile(P(k), "partial");
  // This host is on the list too, and still the temporary that names the running test program must
  // survive.
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/out.exr",
                                  "--gone-hosts", "farm-node-2,farm," + host}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& f : removed) EXPECT_FALSE(fs::exists(P(f))) << f;
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(P(k))) << k;
}

// A run in another PID namespace of the same host name sees none of this one's processes:
// a running writer's temporary must not look gone to it. The writer is stopped while it holds
// its temporary, the other run writes the same output from a namespace of its own, and the
// writer, continued, still commits its file.
TEST_F(PromisesTest, ARunInAnotherPidNamespaceLeavesARunningWritersTemporaries) {
  // A PID namespace needs privilege. If the plain form fails, the second try makes a user
  // namespace as well, which some systems allow to ordinary users; if that fails too, the test is
  // skipped.
  std::string unshare = "unshare -p --fork ";
  if (system((unshare + "true >/dev/null 2>&1").c_str()) != 0) unshare = "unshare -Urp --fork ";
  if (system((unshare + "true >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "unshare -p is not allowed here";
  // The image is large, 64 MiB of floats before compression, so that writing it takes long enough
  // for the polling below to see the temporary.
  WriteNoise(P("in.exr"), 2048, 2048);
  std::string bin = KESTRIN_BIN, in = "Input=" + P("in.exr"), out = P("out.exr");
  const std::string other = unshare + "'" + bin + "' run Wireless '" + in + "' -o '" + out + "'";
  bool caught = false;
  // Catching the writer is a race, so it is tried up to five times, each from a folder without the
  // output.
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    fs::remove(out);
    std::vector<std::string> args = {bin, "run", "Wireless", in, "-o", out, "-q"};
    // posix_spawn takes a null-terminated array of pointers to char. They point into the strings
    // of `args`, which must therefore stay alive and unchanged until the call.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // Polls about once a millisecond, for 20000 turns at most, until a temporary appears. waitpid
    // with WNOHANG returns 0 while the writer runs; once it has ended the loop stops uncaught and
    // the next attempt begins.
    for (int ms = 0; ms < 20000 && waitpid(pid, &status, WNOHANG) == 0; ++ms) {
      if (Temporaries().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      kill(pid, SIGSTOP);
      // The folder is read again after the stop, because the writer may have renamed its temporary
      // between the first look and the signal. Only a temporary seen now is one that the stopped
      // writer holds.
      const std::vector<std::string> held = Temporaries();
      if (held.size() == 1) {
        caught = true;
        // The other run goes from start to end while the writer stands still, so any clearing up
        // it does happens with the temporary in place.
        EXPECT_EQ(system(other.c_str()), 0) << other;
        EXPECT_TRUE(fs::exists(P(held[0])))
            << "the other namespace removed a running writer's temporary";
      }
      // The writer is continued whether or not it was caught: left stopped it would never end, and
      // the waitpid below would block.
      kill(pid, SIGCONT);
      break;
    }
    // If the loop already collected the writer, this call finds no such child and fails, and the
    // exit status is not looked at.
    if (waitpid(pid, &status, 0) == pid && caught) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    }
  }
  ASSERT_TRUE(caught) << "the writer was never caught holding its temporary";
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

// A run is interrupted at twelve different moments, with one job and with four in turn. The exit
// code is not examined, since a run may finish before the signal; what counts is that no temporary
// is left either way.
TEST_F(PromisesTest, AnInterruptedRunLeavesNoTemporary) {
  for (int f = 1; f <= 40; ++f) WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f));
  std::string bin = KESTRIN_BIN, in = "Input=" + P("in.#.exr"), out = P("out.#.exr");
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const char* jobs = i % 2 ? "4" : "1";
    std::vector<std::string> args = {bin,        "run",  "Wireless", in,   "-o", out,
                                     "--frames", "1-40", "--jobs",   jobs, "-q"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // The delays are 5, 12, 19 and so on to 82 milliseconds, so that the signals are spread over
    // starting, reading and writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * i));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    // Outputs are cleared so that each round starts from the same folder. Removing a frame that
    // was never written is no error.
    for (int f = 1; f <= 40; ++f) fs::remove(WithFrame(out, f));
  }
}

TEST_F(PromisesTest, LinksAreWrittenThroughAndModesKept) {
  WriteRgba(P("in.exr"), 1);
  WriteRgba(P("old.exr"), 9);
  fs::create_directory(P("final"));
  fs::copy_file(P("old.exr"), P("final/shot.exr"));
  // A relative target is taken from the folder of the link and not from the working directory of
  // the run.
  fs::create_symlink("final/shot.exr", P("link.exr"));
  // The target does not exist yet but its folder does. The run has to create the file there and
  // leave the link a link.
  fs::create_symlink(P("final/new.exr"), P("dangling.exr"));
  fs::copy_file(P("old.exr"), P("readonly.exr"));
  // A file without write permission can still be replaced by a rename, which needs permission on
  // the folder only. The new file must then come out with the old mode, 0444, and not with a
  // default one.
  fs::permissions(P("readonly.exr"), fs::perms(0444));
  fs::copy_file(P("old.exr"), P("group.exr"));
  fs::permissions(P("group.exr"), fs::perms(0640));
  // The bytes that all four outputs must hold, from a run to an ordinary new path. The lambda
  // returns a value, so it uses EXPECT_EQ: ASSERT_EQ works only in functions that return void.
  const std::string expected = [&] {
    EXPECT_EQ(
        RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/plain.exr"})).exitCode, 0);
    return ReadFile(P("plain.exr"));
  }();
  for (const char* out : {"link.exr", "dangling.exr", "readonly.exr", "group.exr"}) {
    const auto r =
        RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/" + std::string(out)}));
    EXPECT_EQ(r.exitCode, 0) << out << r.err;
  }
  EXPECT_TRUE(fs::is_symlink(P("link.exr")));
  EXPECT_EQ(ReadFile(P("final/shot.exr")), expected);
  EXPECT_TRUE(fs::is_symlink(P("dangling.exr")));
  EXPECT_EQ(ReadFile(P("final/new.exr")), expected);
  EXPECT_EQ(ReadFile(P("readonly.exr")), expected);
  EXPECT_EQ(static_cast<int>(fs::status(P("readonly.exr")).permissions()), 0444);
  EXPECT_EQ(static_cast<int>(fs::status(P("group.exr")).permissions()), 0640);
  // Both folders are looked at, since outputs written through the links end up in final.
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Temporaries(P("final")), std::vector<std::string>{});
}

TEST_F(PromisesTest, CutJpegAndTiffInputsAreRefused) {
  WriteNoise(P("noise.exr"), 64, 64);
  for (const char* ext : {"jpg", "tif"}) {
    const std::string whole = P(std::string("whole.") + ext);
    ASSERT_EQ(RunKestrin({"run", "Wireless", "Input=" + P("noise.exr"), "-o", whole}).exitCode, 0);
    const std::string bytes = ReadFile(whole);
    // The whole file is read first, so that a refusal further down is due to the cut and not to
    // the format.
    ASSERT_EQ(RunKestrin({"run", "Wireless", "Input=" + whole}).exitCode, 0);
    for (double part : {0.3, 0.6, 0.9}) {
      SCOPED_TRACE(std::string(ext) + " cut at " + std::to_string(part));
      const std::string cut = P(std::string("cut.") + ext);
      // The part is rounded down: 0.9 of 10001 bytes keeps 9000. At that cut the header and much
      // of the image are present, so a reader that stops at the header would notice nothing.
      WriteFile(cut, bytes.substr(0, static_cast<size_t>(bytes.size() * part)));
      const auto r = RunKestrin({"run", "Wireless", "Input=" + cut, "-o", P("out.exr")});
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("\"" + cut + "\": "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(P("out.exr")));
    }
  }
}

TEST_F(PromisesTest, InputsAreRegularFiles) {
  // Nothing ever writes to this FIFO, so a run that opened it for reading in the ordinary way
  // would wait for good. /dev/zero, in the cases below, is the opposite: it never comes to an end.
  ASSERT_EQ(mkfifo(P("fifo.exr").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", P("zero.exr"));
  struct Case {
    std::string input, what;
  };
  // The link to /dev/zero is described by what it leads to, but the message must name the path as
  // the user gave it.
  for (const Case& c : {Case{P("fifo.exr"), "a FIFO"}, Case{"/dev/zero", "a character device"},
                        Case{P("zero.exr"), "a character device"}}) {
    SCOPED_TRACE(c.input);
    const auto r = RunKestrin({"run", "Wireless", "Input=" + c.input, "-o", P("o.exr")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("\"Input\": \"" + c.input + "\": is " + c.what +
                         ", not an image file; inputs are regular files"),
              std::string::npos)
        << r.err;
  }
}

// An input that turns into a FIFO between the check of its name and its reading is refused,
// never waited on: the input is opened once without waiting, checked by its descriptor and
// read through it. A swapper thread puts a FIFO and a regular file in the input's place in
// turn while runs read it; every run ends, within seconds, either refusing the FIFO or
// writing the output of the regular file.
TEST_F(PromisesTest, AnInputSwappedForAFifoNeverHangsARun) {
  WriteRgba(P("good.exr"), 1);
  ASSERT_EQ(
      RunKestrin(Args({"run", "Wireless", "Input={}/good.exr", "-o", "{}/good.png"})).exitCode, 0);
  ASSERT_EQ(mkfifo(P("pipe").c_str(), 0644), 0);
  // Set by the test and read by the swapper thread, hence atomic.
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    for (int i = 0; !done; ++i)
      for (const char* ext : {"exr", "png"}) {
        // Even rounds put the regular file in place and odd rounds the FIFO, for both extensions,
        // so each name keeps changing between the two kinds.
        const std::string from = P(i % 2 ? "pipe" : std::string("good.") + ext);
        const std::string tmp = P(std::string("swap.") + ext), in = P(std::string("in.") + ext);
        // The new file is first linked under a spare name and then renamed over the input. The
        // rename is atomic, so once the input's name exists a run finds one kind or the other
        // there, never a gap.
        link(from.c_str(), tmp.c_str());
        rename(tmp.c_str(), in.c_str());
      }
  });
  const std::string bin = KESTRIN_BIN;
  int refused = 0, written = 0;
  for (int i = 0; i < 200; ++i) {
    const char* ext = i % 2 ? "png" : "exr";
    std::vector<std::string> args = {
        bin, "run", "Wireless", "Input=" + P(std::string("in.") + ext), "-o", P("out.exr"), "-q"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Refusals are expected by the dozen here, so each run's standard error goes to /dev/null.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    bool ended = false;
    // Polling with WNOHANG puts a bound of about 20 seconds on a run; a blocking wait would hang
    // the test along with the run.
    for (int ms = 0; ms < 20000 && !ended; ++ms) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended) {
      // The hung run is killed and then waited for, so that it does not outlive the test or stay
      // as a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "run " << i << " (" << ext << ") hung on the FIFO";
      break;
    }
    ASSERT_TRUE(WIFEXITED(status)) << i;
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == 2) << "run " << i << " ended with " << code;
    (code == 0 ? written : refused) += 1;
  }
  // The thread uses `done` and the test's folder, so it must be stopped and joined before either
  // goes; destroying a std::thread that was not joined ends the program.
  done = true;
  swapper.join();
  // Both outcomes must have occurred. If only one had, the swaps would not have reached the runs
  // and the test would have shown nothing.
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
}

// An output or preview that is, or links to, a FIFO, a socket or a device is refused before any
// work and left as it is: renaming over it would remove a device node or a pipe another
// program reads. The device is reached only through a link in the test's folder, and never
// written.
TEST_F(PromisesTest, OutputsThatAreNoRegularFilesAreRefusedAndLeftAlone) {
  WriteRgba(P("in.exr"), 1);
  ASSERT_EQ(mkfifo(P("fifo.exr").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = P("sock.exr");
  // A socket's address holds its path in a small fixed array. Strictly less leaves room for the
  // terminating zero, which the copy below includes.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing the descriptor does not remove the socket's name, which stays in the folder as the
  // file the run meets.
  close(sock);
  fs::create_symlink("/dev/null", P("null.exr"));
  fs::create_symlink("fifo.exr", P("to-fifo.exr"));
  struct Case {
    std::string target, what;
  };
  for (const Case& c : {Case{"fifo.exr", "a FIFO"}, Case{"sock.exr", "a socket"},
                        Case{"null.exr", "a character device"}, Case{"to-fifo.exr", "a FIFO"}})
    for (const char* flag : {"-o", "--preview"}) {
      SCOPED_TRACE(c.target + " " + flag);
      std::vector<std::string> args = {"run", "Wireless", "Input=" + P("in.exr"), flag,
                                       P(c.target)};
      // The preview cases need an output too. It is a good one, so its absence afterwards shows
      // that the bad preview stopped the run before any writing.
      if (std::string(flag) == "--preview") args.insert(args.end(), {"-o", P("ok.exr")});
      const auto r = RunKestrin(args);
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("\"" + P(c.target) + "\": is " + c.what +
                           ", not a regular file; an output replaces only a regular file"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(P("ok.exr"))) << "refused before any work";
    }
  // fs::status follows links and is_symlink does not, so the link to /dev/null is checked as a
  // link and the device apart from it.
  EXPECT_EQ(fs::status(P("fifo.exr")).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(P("sock.exr")).type(), fs::file_type::socket);
  EXPECT_TRUE(fs::is_symlink(P("null.exr")));
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  // A temporary made beside the target of the link would be in /dev, out of sight of
  // Temporaries().
  for (const auto& e : fs::directory_iterator("/dev"))
    EXPECT_EQ(e.path().filename().string().find(".null.kestrin-"), std::string::npos);
}

TEST_F(PromisesTest, KeepGoingTriesEveryFrameAndListsTheFailures) {
  for (int f = 1; f <= 6; ++f) WriteRgba(WithFrame(P("in.#.exr"), f), static_cast<float>(f));
  for (int f : {3, 5}) WriteFile(WithFrame(P("in.#.exr"), f), "not an image");
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/in.#.exr", "-o", "{}/out.#.exr",
                                  "--frames", "1-6", "--jobs", "2", "--keep-going"}));
  // One failed frame is enough for a failing exit code, even though the other four were written.
  EXPECT_EQ(r.exitCode, 2) << r.err;
  for (int f : {1, 2, 4, 6}) EXPECT_TRUE(fs::exists(WithFrame(P("out.#.exr"), f))) << f;
  for (int f : {3, 5}) {
    EXPECT_FALSE(fs::exists(WithFrame(P("out.#.exr"), f))) << f;
    EXPECT_NE(r.err.find("kestrin: frame " + std::to_string(f) + ": \"Input\": \"" +
                         WithFrame(P("in.#.exr"), f) + "\": not a readable image file"),
              std::string::npos)
        << r.err;
  }
  // With two jobs the frames may end in any order, but the failures must be reported in order of
  // frame.
  EXPECT_LT(r.err.find("kestrin: frame 3: "), r.err.find("kestrin: frame 5: ")) << r.err;
  EXPECT_NE(r.err.find("kestrin: 2 of 6 failed: frame 3, frame 5\n"), std::string::npos) << r.err;
}

TEST_F(PromisesTest, ArgumentsThatWouldBeMisreadAreRefused) {
  WriteRgba(P("a.exr"), 1);
  WriteRgba(P("b.exr"), 2);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The C library's strtod would read 0x23 as 35, turn 1e400 into infinity and 1e-400 into zero.
  // All three are refused as written, so that no other number is used in silence. A name given
  // twice is refused as well, where the last or the first value might have won.
  const Case cases[] = {
      {{"run", "FoCalc", "FocalLength=0x23"}, "\"FocalLength\": \"0x23\" is not a number"},
      {{"run", "FoCalc", "FocalLength=1e400"}, "\"FocalLength\": \"1e400\" is not a number"},
      {{"run", "FoCalc", "FocalLength=1e-400"}, "\"FocalLength\": \"1e-400\" is not a number"},
      {{"run", "ZDevider", "Input={}/a.exr", "Zmax=2", "Zmax=3"},
       "\"Zmax\": given twice (\"2\" and \"3\")"},
      {{"run", "Wireless", "Input={}/a.exr", "Input={}/b.exr"}, "\"Input\": given twice"},
      {{"run", "Wireless", "Input={}/a.exr", "-o", ""}, "--output: an empty path"},
      {{"run", "Wireless", "Input={}/a.exr", "--preview", ""}, "--preview: an empty path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = RunKestrin(Args(c.args));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(Args({c.message})[0]), std::string::npos) << r.err;
  }
}

TEST_F(PromisesTest, InputsInDifferentFramesAreNamedOnceAndRefusedWhenStrict) {
  // Both sizes start at (0,0), so the inputs differ in their display windows and not merely in the
  // part that holds data.
  for (int f : {1, 2}) {
    WriteRgba(WithFrame(P("big.#.exr"), f), 1, 8, 6);
    WriteRgba(WithFrame(P("small.#.exr"), f), 1);
  }
  // `effect` is the part of the warning that says which input is placed in the other's frame; in
  // all the cases it is `second`.
  struct Case {
    const char *tool, *first, *second, *effect;
  };
  const Case cases[] = {
      {"DisjointOver", "Background", "Foreground", "\"Foreground\" is placed"},
      {"Falloff", "Normals", "Intensity Map", "\"Intensity Map\" is placed"},
      {"IntuitiveRelighter", "NormalsOrPosition", "Intensity/Size Map",
       "\"Intensity/Size Map\" is placed"},
      {"SimpleSpotlight", "Position", "Normals", "\"Normals\" is placed"},
      {"UVunwrap", "Image", "UV", "\"UV\" is placed"},
      {"DirtyDof", "Image", "Zdepth", "\"Zdepth\" is placed"},
      {"SSAO", "Normals", "Position", "\"Position\" is placed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::vector<std::string> args = {"run",
                                           c.tool,
                                           std::string(c.first) + "={}/big.#.exr",
                                           std::string(c.second) + "={}/small.#.exr",
                                           "-o",
                                           "{}/out.#.exr",
                                           "--frames",
                                           "1-2",
                                           "-q"};
    auto r = RunKestrin(Args(args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string sizes = "is 8x6 and \"" + std::string(c.second) + "\" (";
    EXPECT_NE(r.err.find("kestrin: warning: " + std::string(c.tool) + ": \"" + c.first + "\""),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(sizes), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.effect), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in different frames (display windows 8x6 at (0,0) and 4x3 at (0,0))"),
              std::string::npos)
        << r.err;
    // Looks for a second "warning" after the first. There are two frames with the same mismatch,
    // and it must be reported once. The -q given to the run must not silence it.
    EXPECT_EQ(r.err.find("warning", r.err.find("warning") + 1), std::string::npos) << r.err;
    std::vector<std::string> strict = args;
    // The same command with --strict turns the warning into a refusal with the same sizes in its
    // text.
    strict.push_back("--strict");
    r = RunKestrin(Args(strict));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(sizes), std::string::npos) << r.err;
  }
  // Data windows that differ in one frame are placed, with nothing to say, strict or not.
  const Imath::Box2i frame(Imath::V2i(0, 0), Imath::V2i(7, 5));
  kestrin::test::WriteExrWith(P("crop.exr"), 4, 3, {{"R", Ramp(1, 12)}, {"A", Ramp(1, 12)}},
                              [&](Imf::Header& h) {
                                // (2,1) to (5,3) is 4x3 pixels, which is why the ramps have 12
                                // values. The data covers part of the frame, but the frame equals
                                // that of the other input.
                                h.dataWindow() = Imath::Box2i(Imath::V2i(2, 1), Imath::V2i(5, 3));
                                h.displayWindow() = frame;
                              });
  auto r = RunKestrin(Args({"run", "DirtyDof", "Image={}/big.0001.exr", "Zdepth={}/crop.exr", "-o",
                            "{}/o.exr", "--strict"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Pixels of another aspect are named as such.
  kestrin::test::WriteExrWith(P("wide.exr"), 8, 6, {{"R", Ramp(1, 48)}, {"A", Ramp(1, 48)}},
                              [&](Imf::Header& h) { h.pixelAspectRatio() = 2.0f; });
  // The windows are equal here, 8x6 each, so only the pixel aspect of 2 against 1 can cause the
  // refusal.
  r = RunKestrin(Args({"run", "DisjointOver", "Background={}/big.0001.exr",
                       "Foreground={}/wide.exr", "-o", "{}/o.exr", "--strict"}));
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("has a pixel aspect of 1 and \"Foreground\" (\""), std::string::npos)
      << r.err;
}

// Once per run, not once per process: a program that runs twice hears of both.
TEST_F(PromisesTest, TheSizeWarningIsOncePerRun) {
  // Run is called in this process and not through the command, so the plugin has to be loaded here
  // first.
  kestrin::test::LoadPluginOnce();
  WriteRgba(P("big.exr"), 1, 8, 6);
  WriteRgba(P("small.exr"), 1);
  kestrin::cli::RunOptions o;
  o.tool = "SSAO";
  o.assignments = Args({"Normals={}/big.exr", "Position={}/small.exr"});
  o.quiet = true;
  // A flag kept for the life of the process would let the first round pass and fail the second.
  // The capture is started and collected inside the loop, so each round sees its own messages
  // only.
  for (int run = 0; run < 2; ++run) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(kestrin::cli::Run(o), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrin: warning: SSAO: \"Normals\""), std::string::npos) << run << err;
  }
}

TEST_F(PromisesTest, MessagesNameWhatTheyAreAbout) {
  WriteRgba(P("in.exr"), 1);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;  // found in stdout, stderr
  };
  // A run that sets no output exits with 3 and names the input that was not connected, while bad
  // arguments exit with 2. The help for "zdevider" shows that a tool is found whatever the case of
  // its name, and that the heading repeats the name as typed.
  const Case cases[] = {
      {{"run", "StereoSwitch", "RightImage={}/in.exr", "-o", "{}/o.exr"},
       3,
       "",
       "set no output for this request; nothing written to \"{}/o.exr\" (not connected: "
       "\"LeftImage\")"},
      {{"run", "zdevider", "--help"}, 0, "Inputs of zdevider (id, name", ""},
      {{"run", "ZDevider", "--help"}, 0, "\nZmax\tPick Zmax from Remapped Z depth\tcolour\t1", ""},
      {{"run", "--help"},
       0,
       "output pixel type: same (as the image it was made like), float or half\n",
       ""},
      {{"run", "Wireless", "Input={}/in.exr", "--frames", "1-4", "--chunk", "6/5"},
       2,
       "",
       "kestrin: --chunk 6/5: write K/N"},
      {{"layers", "/dev/zero"}, 2, "", "\"/dev/zero\": is a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = RunKestrin(Args(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.out.find(Args({c.out})[0]), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(Args({c.err})[0]), std::string::npos) << r.err;
  }
  // The folder after --size's two numbers is the demo's folder.
  const auto demo = RunKestrin(Args({"demo", "--size", "16", "12", "{}/scene"}));
  EXPECT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_TRUE(fs::exists(P("scene/colour.exr")));
}

TEST_F(PromisesTest, StatsAreOfWhatIsWritten) {
  std::vector<float> red(kW * kH, 0.1f);
  // One pixel of twelve is far beyond what half can hold; the other eleven are 0.1, which half can
  // only approximate. Statistics of the input would show a maximum of 1000000, so the two runs
  // below can be told apart.
  red[0] = 1e6f;
  kestrin::test::WriteExr(P("in.exr"), kW, kH,
                          {{"R", red}, {"G", Ramp(0)}, {"B", Ramp(0)}, {"A", Ramp(1)}});
  auto r = RunKestrin(
      Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/h.exr", "--type", "half", "--stats"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 0.1 as half is 0.0999755859; 1e6 is beyond half's range and is stored as infinity.
  EXPECT_NE(r.out.find("R\tmin 0.0999755859\tmax 0.0999755859\tmean 0.0999755859\tnan 0\tinf 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("warning: 1 finite values lie beyond half's range (65504)"),
            std::string::npos)
      << r.err;
  r = RunKestrin(Args({"run", "Wireless", "Input={}/in.exr", "-o", "{}/f.exr", "--stats"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // As float, 1000000 is stored exactly and 0.1 prints as 0.100000001. Nothing overflows, so there
  // must be no warning.
  EXPECT_NE(r.out.find("R\tmin 0.100000001\tmax 1000000\t"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

TEST_F(PromisesTest, AMixedHalfAndFloatModelNarrowsNothing) {
  // Float colour with a half alpha: 1/3 is no half value.
  const float third = 1.0f / 3.0f;
  std::vector<float> rgb(kW * kH, third);
  // 0.25 is exact in half and in float, so alpha can be compared exactly although its type
  // changes.
  std::vector<Imath::half> alpha(kW * kH, Imath::half(0.25f));
  Imf::Header header(kW, kH);
  for (const char* c : {"R", "G", "B"}) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
  header.channels().insert("A", Imf::Channel(Imf::HALF));
  Imf::FrameBuffer fb;
  // The last two numbers are the bytes from one pixel to the next and from one row to the next: 4
  // and 16 for a float channel, 2 and 8 for the half one.
  for (const char* c : {"R", "G", "B"})
    fb.insert(c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgb.data()), sizeof(float),
                            sizeof(float) * kW));
  fb.insert("A", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(alpha.data()), sizeof(Imath::half),
                            sizeof(Imath::half) * kW));
  {
    // The block ends the life of the output file, whose destructor completes and closes it, before
    // the command reads it.
    Imf::OutputFile out(P("mixed.exr").c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(kH);
  }
  const auto r = RunKestrin(Args({"run", "Wireless", "Input={}/mixed.exr", "-o", "{}/out.exr"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& c : kestrin::test::ReadExrChannels(P("out.exr"))) {
    // Alpha too comes out as float: with mixed types the wider one is taken for all channels, and
    // the colour keeps its exact value.
    EXPECT_EQ(c.type, Imf::FLOAT) << c.name;
    EXPECT_EQ(c.values.front(), c.name == "A" ? 0.25f : third) << c.name;
  }
}
