// EXR ZIP coding of a 3840x2160 float RGBA frame on one core: the project's coder against
// OpenEXR's own writer and reader, the same header and pixels, in memory (no disk, no sync).
// Before timing, every level's file is read back by OpenEXR and compared bit for bit with the
// source, and its size with OpenEXR's own file at that level; the program fails otherwise.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench.h"
#include "files/zip_coder.h"
#include "host/operator.h"

namespace {

constexpr int kW = 3840, kH = 2160;

class MemoryOut : public Imf::OStream {
 public:
  MemoryOut() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (at_ + n > bytes.size()) bytes.resize(at_ + n);
    std::memcpy(bytes.data() + at_, c, n);
    at_ += n;
  }
  uint64_t tellp() override { return at_; }
  void seekp(uint64_t pos) override { at_ = pos; }
  std::vector<char> bytes;

 private:
  uint64_t at_ = 0;
};

class MemoryIn : public Imf::IStream {
 public:
  explicit MemoryIn(const std::vector<char>& bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (at_ + n > bytes_.size()) throw std::runtime_error("read past the end");
    std::memcpy(c, bytes_.data() + at_, n);
    at_ += n;
    return at_ < bytes_.size();
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override { at_ = pos; }

 private:
  const std::vector<char>& bytes_;
  uint64_t at_ = 0;
};

// A render-like frame: smooth ramps with a grain of a few thousandths on the colour channels,
// so that the low bits vary as they do in a render and the file compresses as one does.
const std::vector<float>& Frame() {
  static const std::vector<float> pixels = [] {
    std::vector<float> p(size_t{kW} * kH * 4);
    uint32_t state = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float u = static_cast<float>(x) / kW, v = static_cast<float>(y) / kH;
        const float base[4] = {u * v, v, u, 0.5f + 0.5f * u};
        for (int c = 0; c < 4; ++c) {
          state = state * 1664525u + 1013904223u;
          const float grain = static_cast<float>(state >> 8) / static_cast<float>(1 << 24);
          p[(static_cast<size_t>(y) * kW + x) * 4 + c] = base[c] + (c < 3 ? 0.004f * grain : 0.0f);
        }
      }
    return p;
  }();
  return pixels;
}

Imf::Header ZipHeader(int level) {
  Imf::Header h(kW, kH);
  h.compression() = Imf::ZIP_COMPRESSION;
  if (level >= 0) h.zipCompressionLevel() = level;
  for (const char* c : {"R", "G", "B", "A"}) h.channels().insert(c, Imf::Channel(Imf::FLOAT));
  return h;
}

Imf::FrameBuffer Slices(const float* pixels) {
  Imf::FrameBuffer fb;
  const char* names[] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c],
              Imf::Slice(Imf::FLOAT, const_cast<char*>(reinterpret_cast<const char*>(pixels + c)),
                         4 * sizeof(float), size_t{kW} * 4 * sizeof(float)));
  return fb;
}

std::vector<char> WriteOwn(int level) {
  MemoryOut out;
  kestrin::files::WriteZipExr(out, ZipHeader(level), Slices(Frame().data()));
  return std::move(out.bytes);
}

std::vector<char> WriteOpenExr(int level) {
  MemoryOut out;
  {
    Imf::OutputFile file(out, ZipHeader(level), 0);
    file.setFrameBuffer(Slices(Frame().data()));
    file.writePixels(kH);
  }
  return std::move(out.bytes);
}

void ReadOpenExr(const std::vector<char>& bytes, std::vector<float>& to) {
  MemoryIn in(bytes);
  Imf::InputFile file(in, 0);
  file.setFrameBuffer(Slices(to.data()));
  file.readPixels(0, kH - 1);
}

void ReadOwn(const std::vector<char>& bytes, std::vector<float>& to) {
  MemoryIn in(bytes);
  Imf::MultiPartInputFile file(in, 0);
  if (!kestrin::files::ReadZipPart(file, 0, Slices(to.data()), 1))
    throw std::runtime_error("not read by the project's coder");
}

// The files of both coders at each level: OpenEXR reads ours to the source's bits, ours reads
// OpenEXR's to them too, and ours is at most 3 % larger.
bool CheckFiles() {
  bool ok = true;
  std::printf("ZIP files of a %dx%d float frame, deflate: %s\n", kW, kH,
              kestrin::files::ZipDeflateLibrary());
  for (int level : {-1, 1, 4, 6, 9}) {
    const std::vector<char> own = WriteOwn(level), theirs = WriteOpenExr(level);
    std::vector<float> a(Frame().size()), b(Frame().size());
    ReadOpenExr(own, a);
    ReadOwn(theirs, b);
    const bool same = std::memcmp(a.data(), Frame().data(), a.size() * sizeof(float)) == 0 &&
                      std::memcmp(b.data(), Frame().data(), b.size() * sizeof(float)) == 0;
    const double ratio = static_cast<double>(own.size()) / static_cast<double>(theirs.size());
    std::printf("  level %2d: %zu bytes, OpenEXR's own %zu (%.3fx)%s%s\n", level, own.size(),
                theirs.size(), ratio, same ? ", pixels bit-identical" : ", PIXELS DIFFER",
                ratio > 1.03 ? ", FAILED: over 1.03x" : "");
    ok = ok && same && ratio <= 1.03;
  }
  return ok;
}

void BM_ZipWriteOpenEXRFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WriteOpenExr(-1).size());
}

void BM_ZipWrite(benchmark::State& state) {
  kestrin::bench::Against(state, "BM_ZipWriteOpenEXRFloor", 0.5);
  kestrin::host::WithThreadCount(1, [&] {
    for (auto _ : state) benchmark::DoNotOptimize(WriteOwn(-1).size());
  });
}

void BM_ZipReadOpenEXRFloor(benchmark::State& state) {
  static const std::vector<char> file = WriteOpenExr(-1);
  std::vector<float> to(Frame().size());
  for (auto _ : state) ReadOpenExr(file, to);
}

void BM_ZipRead(benchmark::State& state) {
  kestrin::bench::Against(state, "BM_ZipReadOpenEXRFloor", 0.5);
  static const std::vector<char> file = WriteOpenExr(-1);
  std::vector<float> to(Frame().size());
  kestrin::host::WithThreadCount(1, [&] {
    for (auto _ : state) ReadOwn(file, to);
  });
}

BENCHMARK(BM_ZipWriteOpenEXRFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipReadOpenEXRFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Imf::setGlobalThreadCount(0);  // OpenEXR codes on the calling thread only
  if (!CheckFiles()) {
    std::fprintf(stderr, "zip_bench: the project's ZIP files are not OpenEXR's equals\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
