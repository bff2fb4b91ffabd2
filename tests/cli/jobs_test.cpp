// Runs of many frames at once through the real command: the thread bound, the --stats blocks
// of a sequence, and a run that the system cannot give all the threads and memory it asks for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/sequence.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using kestrin::cli::WithFrame;
using kestrin::test::RunKestrin;

namespace {

class JobsTest : public testing::Test {
 protected:
  void SetUp() override { dir = kestrin::test::TempDir(); }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Frames 1..n of in.#.exr, 2 x 2, every channel of frame f holding f / 4.
  void Frames(int n) {
    for (int f = 1; f <= n; ++f) {
      const std::vector<float> v(4, static_cast<float>(f) / 4);
      kestrin::test::WriteExr(WithFrame(P("in.#.exr"), f), 2, 2,
                              {{"R", v}, {"G", v}, {"B", v}, {"A", v}});
    }
  }
  // Runs the command with `args` under an address-space limit of `bytes`, its standard error
  // to P("stderr"); the exit code (the test fails on a signal) and the message in `message`.
  int RunUnderAddressLimit(rlim_t bytes, const std::vector<std::string>& args,
                           std::string& message) {
    const std::string err = P("stderr");
    std::vector<char*> argv{const_cast<char*>(KESTRIN_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return ADD_FAILURE() << "fork failed", -1;
    if (pid == 0) {
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
      if (!freopen(err.c_str(), "w", stderr)) _exit(125);
      execv(KESTRIN_BIN, argv.data());
      _exit(126);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return ADD_FAILURE() << "waitpid failed", -1;
    if (!WIFEXITED(status)) return ADD_FAILURE() << "ended by signal " << WTERMSIG(status), -1;
    message = kestrin::test::ReadFile(err);
    return WEXITSTATUS(status);
  }
  // A run that failed for want of memory or threads: out of memory (1), or a file that could
  // not be read or written for want of it (2), with one message; a worker that cannot even
  // make its tool fails the run before it has a frame to name.
  static void ExpectOneMessageOfAShortRun(int code, const std::string& message) {
    EXPECT_TRUE(code == 1 || code == 2) << code;
    EXPECT_TRUE(std::regex_match(message, std::regex("kestrin: (frame [0-9]+: )?[^\n]+\n")))
        << message;
  }
  std::string dir;
};

const int kMaxThreads = 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

}  // namespace

TEST_F(JobsTest, ThreadCountsAboveFourPerCoreAreRefused) {
  Frames(1);
  const std::string input = "Input=" + P("in.#.exr");
  for (const std::string& n : {std::to_string(kMaxThreads + 1), std::string("65537")}) {
    SCOPED_TRACE(n);
    auto r = RunKestrin({"run", "Wireless", input, "--frames", "1", "--threads", n});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "kestrin: --threads " + n + ": at most " + std::to_string(kMaxThreads) +
                         " (four per core)\n");
    r = RunKestrin({"demo", P("demo"), "--size", "4", "4", "--threads", n});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(fs::exists(P("demo")));
  }
  const auto r = RunKestrin({"run", "Wireless", input, "-o", P("out.#.exr"), "--frames", "1",
                             "--threads", std::to_string(kMaxThreads), "-q"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(WithFrame(P("out.#.exr"), 1)));
}

TEST_F(JobsTest, StatsBlocksComeWholeAndInFrameOrder) {
  constexpr int kFrames = 40;
  Frames(kFrames);
  const auto r = RunKestrin({"run", "Wireless", "Input=" + P("in.#.exr"), "--frames",
                             "1-" + std::to_string(kFrames), "--jobs", "8", "--stats", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::ostringstream expected;
  for (int f = 1; f <= kFrames; ++f) {
    expected << "frame " << f << '\n';
    for (const char* c : {"R", "G", "B", "A"}) {
      const double v = f / 4.0;
      expected << c << "\tmin " << v << "\tmax " << v << "\tmean " << v << "\tnan 0\tinf 0\n";
    }
  }
  EXPECT_EQ(r.out, expected.str());
}

// Far more jobs than the address space has room for thread stacks and allocator arenas: the
// run takes fewer frames at once, as the limit holds, and finishes; or, whatever the system
// still refuses, it ends with one message and a failing exit code. It never ends through
// std::terminate (as it did one run in a few under load, in a thread of OpenEXR's pool).
TEST_F(JobsTest, ARunShortOfThreadsOrMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  constexpr int kFrames = 200;
  Frames(kFrames);
  std::string message;
  const int code =
      RunUnderAddressLimit(rlim_t{1} << 30,
                           {"run", "Wireless", "Input=" + P("in.#.exr"), "-o", P("out.#.exr"),
                            "--frames", "1-200", "--jobs", "1024", "-q"},
                           message);
  ASSERT_GE(code, 0);
  if (code == 0) {
    EXPECT_EQ(message, "");
    for (int f = 1; f <= kFrames; ++f) EXPECT_TRUE(fs::exists(WithFrame(P("out.#.exr"), f))) << f;
  } else {
    ExpectOneMessageOfAShortRun(code, message);
  }
}

// A tool that runs its rows on oneTBB, under an address-space limit that holds a few threads:
// oneTBB's workers and OpenEXR's pool are sized within it. Uncapped, a oneTBB worker that
// could not start another ended the process (SIGABRT) in the first frame.
TEST_F(JobsTest, ASequenceUnderAnAddressSpaceLimitEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  constexpr int kFrames = 300, kW = 64, kH = 36;
  for (int f = 1; f <= kFrames; ++f) {
    const std::vector<float> v(kW * kH, static_cast<float>(f) / kFrames);
    kestrin::test::WriteExr(WithFrame(P("in.#.exr"), f), kW, kH,
                            {{"R", v}, {"G", v}, {"B", v}, {"A", v}});
  }
  const std::vector<float> k(9, 1.0f / 9);
  kestrin::test::WriteExr(P("kernel.exr"), 3, 3, {{"R", k}, {"G", k}, {"B", k}, {"A", k}});
  std::string message;
  const int code = RunUnderAddressLimit(
      rlim_t{400} << 20,
      {"run", "Convolution", "Image=" + P("in.#.exr"), "Kernel=" + P("kernel.exr"), "-o",
       P("out.#.exr"), "--frames", "1-300", "-q"},
      message);
  ASSERT_GE(code, 0);
  if (code == 0) {
    EXPECT_EQ(message, "");
  } else {
    ExpectOneMessageOfAShortRun(code, message);
  }
  // Every file left is an input, a whole output or the messages: no temporaries.
  int outputs = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::regex_match(name, std::regex("out\\.[0-9]{4}\\.exr"))) {
      ++outputs;
      EXPECT_EQ(kestrin::test::ReadExrChannels(e.path().string()).size(), 4u) << name;
    } else {
      EXPECT_TRUE(std::regex_match(name, std::regex("in\\.[0-9]{4}\\.exr|kernel\\.exr|stderr")))
          << name;
    }
  }
  if (code == 0) {
    EXPECT_EQ(outputs, kFrames);
  }
}
