// EXR's ZIP and ZIPS files as the project codes them: OpenEXR's own reader reads them to the
// pixels written, the project reads OpenEXR's to the pixels OpenEXR reads, for half and float
// channels, sizes whose blocks end in every way and a data window off the origin; a damaged
// block is refused with the file's name.
#include <Imath/half.h>
#include <OpenEXR/ImfHeader.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/errors.h"
#include "files/image_file.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using kestrin::host::FltPixel;
using kestrin::test::Channel;

// Channel c of pixel i: noise over a few octaves, and a NaN, infinities and -0 early on.
float Value(size_t i, int c) {
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), -0.0f};
  if (i < 4 && c == static_cast<int>(i)) return special[i];
  uint32_t h = static_cast<uint32_t>(i * 4 + c) * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return std::ldexp(static_cast<float>(h & 0xFFFF) / 65536.0f - 0.5f, static_cast<int>(h >> 28));
}

std::vector<Channel> Channels(int w, int h) {
  std::vector<Channel> channels{{"R", {}}, {"G", {}}, {"B", {}}, {"A", {}}};
  for (int c = 0; c < 4; ++c)
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
      channels[c].values.push_back(Value(i, c));
  return channels;
}

const Channel& Named(const std::vector<Channel>& channels, char name) {
  for (const Channel& c : channels)
    if (c.name == std::string(1, name)) return c;
  throw std::runtime_error(std::string("no channel ") + name);
}

bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case {
  int w, h;
  bool half;
  int compression;  // ZIP or ZIPS
  int level;        // -1: the default
};

const Case kCases[] = {
    {1, 1, false, Imf::ZIP_COMPRESSION, -1},   {1, 1, true, Imf::ZIPS_COMPRESSION, -1},
    {53, 37, false, Imf::ZIP_COMPRESSION, -1}, {53, 37, true, Imf::ZIP_COMPRESSION, 9},
    {53, 37, true, Imf::ZIPS_COMPRESSION, 1},  {70, 33, false, Imf::ZIPS_COMPRESSION, 0},
    {64, 48, true, Imf::ZIP_COMPRESSION, 4},
};

class ZipFilesTest : public testing::Test {
 protected:
  std::string dir_ = kestrin::test::TempDir();
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(ZipFilesTest, OpenExrReadsTheProjectsFilesToThePixelsWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.half ? " half" : " float") +
                 " compression " + std::to_string(c.compression) + " level " +
                 std::to_string(c.level));
    // The host image, row 0 at the bottom: file row y is host row h - 1 - y.
    const std::vector<Channel> source = Channels(c.w, c.h);
    kestrin::front::ImageRef image = kestrin::front::NewImage(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const size_t i = static_cast<size_t>(y) * c.w + x;
        image->Pixel(x, c.h - 1 - y) = FltPixel{source[2].values[i], source[1].values[i],
                                                source[0].values[i], source[3].values[i]};
      }
    kestrin::files::WriteOptions options;
    options.type = c.half ? kestrin::files::OutputType::Half : kestrin::files::OutputType::Float;
    options.compression = kestrin::files::ExrCompression{c.compression, std::nullopt};
    if (c.level >= 0) options.compression->level = c.level;
    options.like.dataWindow = kestrin::front::Box{-3, 5, -3 + c.w, 5 + c.h};  // off the origin
    const std::string path = dir_ + "/out.exr";
    kestrin::files::WriteImage(path, *image, options);

    int w = 0, h = 0;
    const std::vector<Channel> got = kestrin::test::ReadExrChannels(path, &w, &h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    ASSERT_EQ(got.size(), 4u);
    for (const Channel& channel : got) {
      const int index = std::string("RGBA").find(channel.name);
      EXPECT_EQ(channel.type, c.half ? Imf::HALF : Imf::FLOAT);
      int differ = 0;
      for (size_t i = 0; i < channel.values.size(); ++i) {
        const float v = source[index].values[i];
        const float expected = c.half ? static_cast<float>(Imath::half(v)) : v;
        differ += !SameBits(channel.values[i], expected);
      }
      EXPECT_EQ(differ, 0) << channel.name;
    }

    // And the project reads its own file back to what OpenEXR read.
    const kestrin::files::FileImage back = kestrin::files::ReadImage(path);
    ASSERT_EQ(back.image->Width(), c.w);
    int differ = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const size_t i = static_cast<size_t>(y) * c.w + x;
        const FltPixel& p = back.image->Pixel(x, c.h - 1 - y);
        differ +=
            !SameBits(p.R, Named(got, 'R').values[i]) + !SameBits(p.G, Named(got, 'G').values[i]) +
            !SameBits(p.B, Named(got, 'B').values[i]) + !SameBits(p.A, Named(got, 'A').values[i]);
      }
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(ZipFilesTest, TheProjectReadsOpenExrsFilesToThePixelsOpenExrReads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::string path = dir_ + "/theirs.exr";
    kestrin::test::WriteExr(path, c.w, c.h, Channels(c.w, c.h), c.half ? Imf::HALF : Imf::FLOAT,
                            static_cast<Imf::Compression>(c.compression));
    const std::vector<Channel> theirs = kestrin::test::ReadExrChannels(path);
    const kestrin::files::FileImage ours = kestrin::files::ReadImage(path);
    int differ = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const size_t i = static_cast<size_t>(y) * c.w + x;
        const FltPixel& p = ours.image->Pixel(x, c.h - 1 - y);
        differ += !SameBits(p.R, Named(theirs, 'R').values[i]) +
                  !SameBits(p.G, Named(theirs, 'G').values[i]) +
                  !SameBits(p.B, Named(theirs, 'B').values[i]) +
                  !SameBits(p.A, Named(theirs, 'A').values[i]);
      }
    EXPECT_EQ(differ, 0);
  }
}

// Bytes changed inside the first block's deflate stream, and a block cut to half its length:
// each is refused by name, never read as pixels.
TEST_F(ZipFilesTest, ADamagedBlockIsRefusedWithTheFilesName) {
  const std::string path = dir_ + "/damaged.exr";
  kestrin::test::WriteExr(path, 64, 32, Channels(64, 32), Imf::FLOAT, Imf::ZIP_COMPRESSION);
  const std::string good = kestrin::test::ReadFile(path);
  // Two blocks of 16 lines: the offset table's two entries end where the first block begins,
  // so the first offset is the one that names the position 16 bytes past its own.
  uint64_t first = 0;
  for (size_t at = 0; at + 16 <= good.size() && first == 0; ++at) {
    uint64_t v = 0;
    std::memcpy(&v, good.data() + at, 8);
    if (v == at + 16) first = v;
  }
  ASSERT_GT(first, 0u);
  int32_t size = 0;
  std::memcpy(&size, good.data() + first + 4, 4);
  ASSERT_GT(size, 64);
  std::string flipped = good;
  for (int k = 0; k < 16; ++k) flipped[first + 8 + size / 2 + k] ^= 0x5A;
  std::string shortened = good;
  const int32_t half = size / 2;
  std::memcpy(shortened.data() + first + 4, &half, 4);
  for (const std::string* bytes : {&flipped, &shortened}) {
    kestrin::test::WriteFile(path, *bytes);
    try {
      kestrin::files::ReadImage(path);
      ADD_FAILURE() << "a damaged file was read";
    } catch (const kestrin::files::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
