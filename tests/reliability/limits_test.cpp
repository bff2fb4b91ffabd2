// Files whose headers claim more pixels than the limit are refused by the command before any
// pixel memory is taken, with a message naming the size and the way to raise the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files/memory.h"
#include "tests/support/files.h"

namespace kestrin {
namespace {

void Put32(std::string& s, uint32_t v, bool bigEndian = false) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    s += static_cast<char>((v >> shift) & 0xFF);
  }
}

void Attribute(std::string& s, const std::string& name, const std::string& type,
               const std::string& value) {
  s += name + '\0' + type + '\0';
  Put32(s, static_cast<uint32_t>(value.size()));
  s += value;
}

// The header of a scan-line float RGBA EXR file, without its offset table or pixels;
// `lead` comes first among the attributes and `trail` last. With `shortChannels` the channel
// list comes last but for `trail`, its size field one byte short of what it holds.
std::string ExrHeader(int width, int height, const std::string& lead = "",
                      const std::string& trail = "", bool shortChannels = false) {
  std::string s;
  Put32(s, 20000630);
  Put32(s, 2);
  s += lead;
  std::string channels;
  for (const char* c : {"A", "B", "G", "R"}) {
    channels += std::string(c) + '\0';
    Put32(channels, 2);  // float
    Put32(channels, 0);  // linear, reserved
    Put32(channels, 1);  // x sampling
    Put32(channels, 1);  // y sampling
  }
  channels += '\0';
  std::string box;
  for (int v : {0, 0, width - 1, height - 1}) Put32(box, static_cast<uint32_t>(v));
  std::string one, zero2;
  Put32(one, 0x3F800000);
  Put32(zero2, 0);
  Put32(zero2, 0);
  if (!shortChannels) Attribute(s, "channels", "chlist", channels);
  Attribute(s, "compression", "compression", std::string(1, '\0'));
  Attribute(s, "dataWindow", "box2i", box);
  Attribute(s, "displayWindow", "box2i", box);
  Attribute(s, "lineOrder", "lineOrder", std::string(1, '\0'));
  Attribute(s, "pixelAspectRatio", "float", one);
  Attribute(s, "screenWindowCenter", "v2f", zero2);
  Attribute(s, "screenWindowWidth", "float", one);
  if (shortChannels) {
    s += std::string("channels") + '\0' + "chlist" + '\0';
    Put32(s, static_cast<uint32_t>(channels.size() - 1));
    s += channels;
  }
  s += trail;
  s += '\0';
  return s;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

void PngChunk(std::string& s, const std::string& type, const std::string& data) {
  Put32(s, static_cast<uint32_t>(data.size()), true);
  s += type + data;
  Put32(s, Crc32(type + data), true);
}

// A PNG file of RGBA pixels of the given size and bit depth, with no pixel data.
std::string PngHeader(uint32_t width, uint32_t height, char bits = 8) {
  std::string s = "\x89PNG\r\n\x1a\n", header;
  Put32(header, width, true);
  Put32(header, height, true);
  header += std::string(1, bits) + std::string("\x06\x00\x00\x00", 4);
  PngChunk(s, "IHDR", header);
  PngChunk(s, "IDAT", "");
  PngChunk(s, "IEND", "");
  return s;
}

TEST(SizeLimitTest, RefusesHeadersBeyondTheLimitBeforeReading) {
  const std::string dir = test::TempDir();
  struct Case {
    std::string file, bytes, size;
  };
  const std::vector<Case> cases = {
      {"square.exr", ExrHeader(100000, 100000), "100000x100000"},
      // One offset per line: OpenEXR would reserve 8 GB for the table alone.
      {"tall.exr", ExrHeader(1, 1000000000), "1x1000000000"},
      {"wide.exr", ExrHeader(1000000000, 1), "1000000000x1"},
      {"square.png", PngHeader(100000, 100000), "100000x100000"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.file;
    test::WriteFile(path, c.bytes);
    const std::string expected = "\"" + path + "\": " + c.size +
                                 " pixels is more than the limit of 268435456 pixels (raise it "
                                 "with --max-pixels)";
    const auto run = test::RunKestrin({"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr"});
    EXPECT_EQ(run.exitCode, 2) << c.file;
    EXPECT_EQ(run.err, "kestrin: \"Input\": " + expected + "\n") << c.file;
    if (c.file.ends_with(".exr")) {
      const auto layers = test::RunKestrin({"layers", path});
      EXPECT_EQ(layers.exitCode, 2) << c.file;
      EXPECT_EQ(layers.err, "kestrin: " + expected + "\n") << c.file;
    }
  }
}

TEST(SizeLimitTest, MaxPixelsMovesTheLimit) {
  const std::string dir = test::TempDir();
  const std::string path = dir + "/square.exr";
  test::WriteFile(path, ExrHeader(1000, 1000));
  auto run = test::RunKestrin(
      {"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr", "--max-pixels", "999999"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("1000x1000 pixels is more than the limit of 999999 pixels"),
            std::string::npos)
      << run.err;
  // Within the limit the header passes and the missing pixels are what is refused.
  run = test::RunKestrin(
      {"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr", "--max-pixels", "1000000"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("not a readable image file"), std::string::npos) << run.err;
}

// An attribute whose size claims far more bytes than the file holds.
std::string Claim(const std::string& name, uint32_t bytes) {
  std::string s = name + '\0' + "string" + '\0';
  Put32(s, bytes);
  return s;
}

TEST(SizeLimitTest, RefusesAttributesLongerThanTheFile) {
  // Text attributes claiming nearly 2 GB in a file of a few hundred bytes, first among the
  // attributes and last: refused with the reason, without the command taking memory for them.
  const std::string dir = test::TempDir();
  struct Case {
    std::string file, bytes, why;
  };
  const std::vector<Case> cases = {
      {"first.exr", ExrHeader(4, 4, Claim("capDate", 1862270995) + "2026:12:22"),
       "attribute \"capDate\" claims 1862270995 bytes"},
      // The core library reports this one and reads on past it.
      {"last.exr",
       ExrHeader(4, 4, "", Claim("multiView", 1983849216) + "/1" + std::string(18, '\0')),
       "attribute \"multiView\" claims 1983849216 bytes"},
      // A channel list one byte longer than it says: the core library ends the header at its
      // last byte, OpenEXR's C++ reader reads on into a text it would take 2 GB for.
      {"short.exr", ExrHeader(4, 4, "", Claim("hidden", 0x7ffffff0) + std::string(64, '\0'), true),
       "attribute \"channels\" holds 73 bytes where it declares 72"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.file;
    test::WriteFile(path, c.bytes);
    const auto run = test::RunKestrin({"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr"});
    EXPECT_EQ(run.exitCode, 2) << c.file;
    EXPECT_NE(run.err.find("\"" + path + "\": not a readable image file (" + c.why),
              std::string::npos)
        << run.err;
    EXPECT_EQ(test::RunKestrin({"layers", path}).exitCode, 2) << c.file;
  }
  // The largest of this process's commands so far, in KiB: taking the claims would need
  // about 1.9 GB; a refusal takes some 30 MB, under the sanitizers too.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 200L << 10) << "peak resident size of a command, in KiB";
}

TEST(SizeLimitTest, SmallFilesPromisingLargeImagesTakeNoMemory) {
  // 4096x4096 16-bit RGBA: 268 MB of floats if they were taken before the rows are there.
  // Rows are read in blocks as the file yields them (OpenImageIO's PNG reader reserves the
  // file's own 134 MB at once, and touches only what it decodes).
  const std::string dir = test::TempDir();
  const std::string path = dir + "/promise.png";
  test::WriteFile(path, PngHeader(4096, 4096, 16));
  const auto run = test::RunKestrin({"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("\"" + path + "\": cannot be read"), std::string::npos) << run.err;
  // Loading OpenImageIO alone makes a command 135 MB resident (205 MB under AddressSanitizer).
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kMostKiB = 300L << 10;
#else
  constexpr long kMostKiB = 200L << 10;
#endif
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, kMostKiB) << "peak resident size of a command, in KiB";
}

TEST(SizeLimitTest, MaxMemoryBoundsReadersAndFramesAtOnce) {
  const std::string dir = test::TempDir();
  // A block of 16 lines of 2,040 half channels: each reader thread unpacks all of them, about
  // 4.2 MB, whatever the run picks, and holds it packed too.
  std::vector<test::Channel> many;
  for (int c = 0; c < 2040; ++c)
    many.push_back({"c" + std::to_string(1000 + c), std::vector<float>(64 * 16, 0.5f)});
  test::WriteExr(dir + "/many.exr", 64, 16, many, Imf::HALF);
  auto run = test::RunKestrin({"run", "Wireless", "Input=" + dir + "/many.exr:c1000", "-o",
                               dir + "/o.exr", "--max-memory", "6M"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("decoding one block of lines takes 9 MB, more than the memory bound "
                         "of 6 MB (raise it with --max-memory)"),
            std::string::npos)
      << run.err;
  run = test::RunKestrin({"run", "Wireless", "Input=" + dir + "/many.exr:c1000", "-o",
                          dir + "/o.exr", "--max-memory", "64M"});
  EXPECT_EQ(run.exitCode, 0) << run.err;

  // Four frames of 512x512 float RGBA take about 4 MB each for the input and its reader, 10 MB
  // for the output, the writer and the tool: a bound of 40 MB runs two at once, one of 8 MB
  // none.
  for (int f = 1; f <= 4; ++f)
    test::WriteExr(dir + "/f." + std::to_string(f) + ".exr", 512, 512,
                   {{"R", std::vector<float>(512 * 512, 1.0f)},
                    {"G", std::vector<float>(512 * 512, 2.0f)},
                    {"B", std::vector<float>(512 * 512, 3.0f)}});
  run = test::RunKestrin({"run", "Wireless", "Input=" + dir + "/f.@.exr", "-o", dir + "/o.@.exr",
                          "--frames", "1-4", "--jobs", "4", "--max-memory", "40M"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("2 frames at once, to stay within the memory bound of 40 MB"),
            std::string::npos)
      << run.err;
  run = test::RunKestrin({"run", "Wireless", "Input=" + dir + "/f.@.exr", "-o", dir + "/p.@.exr",
                          "--frames", "1-4", "--max-memory", "8M"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("frame 1: needs about "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" MB at its peak (images of 512x512), more than the memory bound of 8 MB "
                         "(--max-memory)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/p.1.exr"));
}

// The limit of the process's own control group, walking up its hierarchy, in trees laid out as
// the kernel does under a mount point named in a mountinfo text.
TEST(MemoryBoundTest, TheTightestLimitOfTheOwnGroupAndThoseAboveIt) {
  const std::string dir = test::TempDir();
  const std::string mountinfo =
      "30 25 0:26 / " + dir + "/v2 rw,nosuid - cgroup2 cgroup2 rw\n" + "40 25 0:36 / " + dir +
      "/v1 rw - cgroup cgroup rw,memory\n" +
      // A container's view of v1: its own group is the root of what it sees.
      "41 25 0:36 /docker/c1 " + dir + "/c1 rw - cgroup cgroup rw,memory\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below dir, contents
    std::string cgroup;
    long long bytes;
    std::string group;
  };
  const std::vector<Case> cases = {
      {"v2, a farm step under a job with the limit",
       {{"v2/memory.max", "max\n"},
        {"v2/job_7/memory.max", "2147483648\n"},
        {"v2/job_7/step_0/memory.max", "max\n"},
        {"v2/job_7/step_0/memory.high", "3000000000\n"}},
       "0::/job_7/step_0\n",
       2147483648,
       "/job_7"},
      {"v2, memory.high below every memory.max",
       {{"v2/job_7/memory.max", "2147483648\n"}, {"v2/job_7/step_0/memory.high", "1000000000\n"}},
       "0::/job_7/step_0\n",
       1000000000,
       "/job_7/step_0"},
      {"v2, no limit anywhere", {{"v2/a/memory.max", "max\n"}}, "0::/a\n", 0, ""},
      {"v2, a group outside the namespace's root: the root's limit",
       {{"v2/memory.max", "4000000\n"}, {"memory.max", "1000\n"}},
       "0::/../other\n",
       4000000,
       "/"},
      {"v1, the own group's limit under an unlimited parent",
       {{"v1/memory.limit_in_bytes", "9223372036854771712\n"},
        {"v1/a/memory.limit_in_bytes", "9223372036854771712\n"},
        {"v1/a/b/memory.limit_in_bytes", "500000000\n"}},
       "12:pids:/a\n4:cpu,memory:/a/b\n0::/\n",
       500000000,
       "/a/b"},
      {"v1 in a container: the limit above it, from memory.stat",
       {{"c1/memory.limit_in_bytes", "9223372036854771712\n"},
        {"c1/memory.stat", "cache 0\nhierarchical_memory_limit 600000000\nrss 0\n"}},
       "4:memory:/docker/c1\n",
       600000000,
       "/docker/c1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    for (const char* m : {"v2", "v1", "c1", "memory.max"})
      std::filesystem::remove_all(dir + "/" + m);
    for (const auto& [file, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + file).parent_path());
      test::WriteFile(dir + "/" + file, text);
    }
    const files::GroupMemoryLimit limit = files::GroupMemoryLimitOf(c.cgroup, mountinfo);
    EXPECT_EQ(limit.bytes, c.bytes);
    EXPECT_EQ(limit.group, c.group);
  }
  std::filesystem::remove_all(dir);
}

// A memory control group made for the test, of the hierarchy the process's memory controller is
// in (v2 where it is enabled at the root, otherwise v1); removed when it ends.
class MemoryGroup {
 public:
  explicit MemoryGroup(long long limit) {
    if (geteuid() != 0) {
      why_ = "needs root to make a control group";
      return;
    }
    std::ifstream in("/proc/self/mountinfo");
    const std::string name = "kestrin-test-" + std::to_string(getpid());
    std::string v1, v2;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> f;
      for (std::string w; words >> w;) f.push_back(w);
      const auto dash = std::find(f.begin(), f.end(), "-");
      if (f.size() < 5 || f.end() - dash < 4) continue;
      if (dash[1] == "cgroup2") v2 = f[4];
      if (dash[1] == "cgroup" && ("," + dash[3] + ",").find(",memory,") != std::string::npos)
        v1 = f[4];
    }
    std::string controllers;
    if (!v2.empty()) std::getline(std::ifstream(v2 + "/cgroup.subtree_control"), controllers);
    const bool useV2 = (" " + controllers + " ").find(" memory ") != std::string::npos;
    if (!useV2 && v1.empty()) {
      why_ = "no memory control group hierarchy to make a group in";
      return;
    }
    path_ = (useV2 ? v2 : v1) + "/" + name;
    std::error_code error;
    if (!std::filesystem::create_directory(path_, error)) {
      why_ = "could not make " + path_ + ": " + error.message();
      path_.clear();
      return;
    }
    std::ofstream out(path_ + (useV2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (!(out << limit << std::flush)) why_ = "could not set the limit of " + path_;
  }
  ~MemoryGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  const std::string& Skipped() const { return why_; }
  // Runs the command in the group; its exit status and stderr.
  std::pair<int, std::string> Run(const std::vector<std::string>& args,
                                  const std::string& err) const {
    const pid_t pid = fork();
    if (pid == 0) {
      {
        std::ofstream procs(path_ + "/cgroup.procs");
        procs << getpid() << std::flush;
        if (!procs) _exit(125);
      }
      if (!freopen(err.c_str(), "w", stderr)) _exit(125);
      std::vector<char*> argv{const_cast<char*>(KESTRIN_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KESTRIN_BIN, argv.data());
      _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, test::ReadFile(err)};
  }

 private:
  std::string path_, why_;
};

// The default bound is three quarters of the limit of the group the command runs in, not the
// machine's memory, and a frame over it is refused before any work, naming the group's figure.
TEST(MemoryBoundTest, AFrameOverItsControlGroupsLimitIsRefusedWithItsFigure) {
  const MemoryGroup group(80LL << 20);  // 84 MB: a bound of 63 MB
  if (!group.Skipped().empty()) GTEST_SKIP() << group.Skipped();
  const std::string dir = test::TempDir();
  // 2048x1024 float RGBA: about 0.1 GB with its output and the tool's tables.
  test::WriteExr(dir + "/big.exr", 2048, 1024,
                 {{"R", std::vector<float>(2048 * 1024, 0.5f)},
                  {"G", std::vector<float>(2048 * 1024, 0.5f)},
                  {"B", std::vector<float>(2048 * 1024, 0.5f)}});
  const auto [status, err] = group.Run(
      {"run", "Normalizer", "Input=" + dir + "/big.exr", "-o", dir + "/o.exr"}, dir + "/err");
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 125) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "could not move a process into the group";
  }
  EXPECT_EQ(WEXITSTATUS(status), 2) << err;
  const std::string name = "kestrin-test-" + std::to_string(getpid());
  EXPECT_NE(err.find("more than the memory bound of 63 MB (three quarters of the 84 MB memory "
                     "limit of control group "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/" + name + "; --max-memory)"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/o.exr"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrin
