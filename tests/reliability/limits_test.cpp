// Files whose headers claim more pixels than the limit are refused by the command before any
// pixel memory is taken, with a message naming the size and the way to raise the limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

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
// `lead` comes first among the attributes and `trail` last.
std::string ExrHeader(int width, int height, const std::string& lead = "",
                      const std::string& trail = "") {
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
  Attribute(s, "channels", "chlist", channels);
  Attribute(s, "compression", "compression", std::string(1, '\0'));
  Attribute(s, "dataWindow", "box2i", box);
  Attribute(s, "displayWindow", "box2i", box);
  Attribute(s, "lineOrder", "lineOrder", std::string(1, '\0'));
  Attribute(s, "pixelAspectRatio", "float", one);
  Attribute(s, "screenWindowCenter", "v2f", zero2);
  Attribute(s, "screenWindowWidth", "float", one);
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

// A PNG file of 8-bit RGBA pixels of the given size, with no pixel data.
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string s = "\x89PNG\r\n\x1a\n", header;
  Put32(header, width, true);
  Put32(header, height, true);
  header += std::string("\x08\x06\x00\x00\x00", 5);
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
    std::string file, bytes, name;
  };
  const std::vector<Case> cases = {
      {"first.exr", ExrHeader(4, 4, Claim("capDate", 1862270995) + "2026:12:22"), "capDate"},
      // The core library reports this one and reads on past it.
      {"last.exr",
       ExrHeader(4, 4, "", Claim("multiView", 1983849216) + "/1" + std::string(18, '\0')),
       "multiView"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.file;
    test::WriteFile(path, c.bytes);
    const auto run = test::RunKestrin({"run", "Wireless", "Input=" + path, "-o", dir + "/o.exr"});
    EXPECT_EQ(run.exitCode, 2) << c.file;
    EXPECT_NE(run.err.find("\"" + path + "\": not a readable image file (Attribute '" + c.name),
              std::string::npos)
        << run.err;
    EXPECT_EQ(test::RunKestrin({"layers", path}).exitCode, 2) << c.file;
  }
  // The largest of this process's commands so far, in KiB: taking the claims would need
  // about 1.9 GB, the sanitizer builds need a few hundred MB for any run.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 1L << 20) << "peak resident size of a command, in KiB";
}

}  // namespace
}  // namespace kestrin
