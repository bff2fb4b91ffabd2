#include "files/image_file.h"

#include <Iex.h>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiView.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/openexr.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "files/channels.h"
#include "files/oiio_module.h"
#include "files/passes.h"
#include "files/temporaries.h"
#include "host/front.h"
#include "host/locations.h"
#include "host/operator.h"

namespace kestrin::files {
namespace fs = std::filesystem;
namespace {

using front::Quoted;

bool IsExr(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char magic[4] = {};
  f.read(reinterpret_cast<char*>(magic), 4);
  return f.gcount() == 4 && magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 &&
         magic[3] == 0x01;
}

bool HasExrExtension(const std::string& path) {
  return LowerCase(fs::path(path).extension().string()) == ".exr";
}

void CheckSize(long long w, long long h, const std::string& path, const ReadLimits& limits) {
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX)
    throw FileError(Quoted(path) + ": the header gives an impossible size " + std::to_string(w) +
                    "x" + std::to_string(h));
  if (w * h > limits.maxPixels)
    throw FileError(Quoted(path) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                    " pixels is more than the limit of " + std::to_string(limits.maxPixels) +
                    " pixels (raise it with --max-pixels)");
}

// The memory of reading one image, against the bound.
void CheckBytes(long long bytes, const std::string& what, const std::string& path,
                const ReadLimits& limits) {
  if (limits.maxBytes > 0 && bytes > limits.maxBytes)
    throw FileError(Quoted(path) + ": " + what + " takes " + FormatBytes(bytes) +
                    ", more than the memory " + "bound of " + FormatBytes(limits.maxBytes) +
                    " (raise it with --max-memory)");
}

constexpr long long kHostPixelBytes = sizeof(FltPixel);

// OpenEXR's C++ reader does not always read the bytes an attribute's size field declares: it
// reads a channel list up to its terminating empty name and a fixed-size value by its type,
// then takes the next attribute from where it stopped, while the core library skips by the
// declared size. Where the two disagree the C++ reader parses attributes the core library
// never checked (and sizes strings from them). So the headers are walked here as the C++
// reader walks them, and a file is refused unless every attribute it would read consumes
// exactly its declared size, within the file.
class HeaderWalk {
 public:
  HeaderWalk(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = static_cast<long long>(in_.tellg());
    in_.seekg(0);
  }

  void Check() {
    if (Int() != 20000630) Fail("not an EXR file");
    const uint32_t version = static_cast<uint32_t>(Int());
    const bool longNames = version & 0x400, multiPart = version & 0x1000;
    const size_t maxName = longNames ? 255 : 31;
    do {
      std::string name = Text(maxName);
      if (name.empty()) break;  // the end of the headers of a multi-part file
      while (!name.empty()) {
        const std::string type = Text(maxName);
        const long long size = Int();
        if (size < 0 || size > size_ - at_)
          Fail("attribute \"" + name + "\" claims " + std::to_string(size) +
               " bytes, more than the file holds");
        const long long start = at_;
        Value(type, size);
        if (at_ != start + size)
          Fail("attribute \"" + name + "\" holds " + std::to_string(at_ - start) +
               " bytes where it declares " + std::to_string(size));
        name = Text(maxName);
      }
    } while (multiPart);
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw FileError(Quoted(path_) + ": not a readable image file (" + why + ")");
  }
  void Need(long long n) {
    if (n < 0 || n > size_ - at_) Fail("the header ends early");
  }
  long long Int() {
    Need(4);
    unsigned char b[4];
    in_.read(reinterpret_cast<char*>(b), 4);
    at_ += 4;
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }
  void Skip(long long n) {
    Need(n);
    in_.seekg(n, std::ios::cur);
    at_ += n;
  }
  std::string Text(size_t max) {
    std::string s;
    for (;;) {
      Need(1);
      const int c = in_.get();
      ++at_;
      if (c == 0) return s;
      if (s.size() == max) Fail("a name longer than " + std::to_string(max) + " characters");
      s += static_cast<char>(c);
    }
  }
  // Reads a value as OpenEXR's C++ reader reads one of this type.
  void Value(const std::string& type, long long size) {
    static const std::map<std::string, long long> fixed = {
        {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
        {"compression", 1}, {"double", 8},   {"envmap", 1},
        {"float", 4},       {"int", 4},      {"keycode", 28},
        {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},       {"m44d", 128},   {"rational", 8},
        {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
    if (const auto it = fixed.find(type); it != fixed.end()) return Skip(it->second);
    if (type == "chlist") {
      while (!Text(255).empty()) Skip(16);
    } else if (type == "stringvector") {
      const long long end = at_ + size;
      while (at_ < end) Skip(Int());
    } else if (type == "preview") {
      const long long w = Int(), h = Int();
      if (w < 0 || h < 0 || w * h * 4 != size - 8) Fail("a preview of the wrong size");
      Skip(w * h * 4);
    } else {
      Skip(size);  // strings, float vectors and types the reader keeps as opaque bytes
    }
  }

  std::string path_;
  std::ifstream in_;
  long long size_ = 0, at_ = 0;
};

// OpenEXR's reader takes memory for what the header claims (an offset per block of lines or per
// tile, the text of each attribute) as it opens a file, before anything can be checked. The
// headers are read first through OpenEXR's core library, which checks every claim against the
// file itself: a header it cannot read is refused with its reason, and every part's size is
// held to the limit, before anything is allocated for either.
// Returns the largest unpacked block of lines (or tile) of any part: what one of OpenEXR's
// reader threads holds while it decodes, whatever channels are asked for.
uint64_t CheckExrHeaders(const std::string& path, const ReadLimits& limits) {
  HeaderWalk(path).Check();
  std::string why;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &why;
  init.error_handler_fn = [](exr_const_context_t ctx, exr_result_t, const char* message) {
    void* user = nullptr;
    exr_get_user_data(ctx, &user);
    auto* first = static_cast<std::string*>(user);
    if (first && first->empty() && message) *first = message;
  };
  exr_context_t ctx = nullptr;
  struct Finish {
    exr_context_t& ctx;
    ~Finish() { exr_finish(&ctx); }
  } finish{ctx};
  // The core library passes over some attributes it cannot read, after reporting them; the
  // reader would still take memory for their claims, so a report refuses the file as well.
  const exr_result_t r = exr_start_read(&ctx, path.c_str(), &init);
  if (r != EXR_ERR_SUCCESS || !why.empty())
    throw FileError(Quoted(path) + ": not a readable image file (" +
                    (why.empty() ? exr_get_default_error_message(r) : why) + ")");
  int parts = 0;
  uint64_t chunk = 0;
  if (exr_get_count(ctx, &parts) != EXR_ERR_SUCCESS) return chunk;
  for (int p = 0; p < parts; ++p) {
    exr_attr_box2i_t dw;
    if (exr_get_data_window(ctx, p, &dw) != EXR_ERR_SUCCESS) continue;
    const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    CheckSize(std::max(w, 0LL), std::max(h, 0LL), path, limits);
    uint64_t bytes = 0;
    if (exr_get_chunk_unpacked_size(ctx, p, &bytes) == EXR_ERR_SUCCESS)
      chunk = std::max(chunk, bytes);
  }
  // A reader thread holds a block both packed and unpacked.
  CheckBytes(static_cast<long long>(std::min<uint64_t>(chunk, INT64_MAX / 4)) * 2,
             "decoding one block of lines", path, limits);
  return chunk;
}

// Blocks decoded at once: as many reader threads as the machine's pool has, but no more than
// fit in a quarter of the memory bound (a block of a file with thousands of channels can take
// a gigabyte, and each thread decodes every channel of its block).
int ReaderThreads(uint64_t chunk, const ReadLimits& limits) {
  const int pool = std::max(1, Imf::globalThreadCount());
  if (chunk == 0 || limits.maxBytes <= 0) return pool;
  const uint64_t fit = static_cast<uint64_t>(limits.maxBytes) / 4 / (2 * chunk);
  return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(pool)));
}

// A world-to-camera matrix as OpenEXR keeps it: row vectors, p' = p * M.
using Matrix = std::array<double, 16>;

// OpenEXR's frame buffer addresses pixel (x, y) of the data window at origin + x * xStride +
// y * yStride. Files keep their top row at the smallest y; host rows go up from the bottom, so
// the host's rows are handed over bottom-up: the last row at the window's top and a negative
// row stride, which OpenEXR's address arithmetic (modulo 2^64) takes as it is. The origin may
// lie outside the buffer, so it is computed as an integer, never as pointer arithmetic.
struct FlippedRows {
  char* origin;
  size_t yStride;
};
FlippedRows FlipRows(const FltPixel* row0, int width, int height, const Imath::Box2i& dw) {
  const auto rowBytes = static_cast<uint64_t>(width) * sizeof(FltPixel);
  const uint64_t base =
      reinterpret_cast<uintptr_t>(row0) +
      (static_cast<uint64_t>(height) - 1 + static_cast<uint64_t>(dw.min.y)) * rowBytes -
      static_cast<uint64_t>(dw.min.x) * sizeof(FltPixel);
  return {reinterpret_cast<char*>(static_cast<uintptr_t>(base)), static_cast<size_t>(0 - rowBytes)};
}

// The map of a selection: a layer's or pass's channels by their names, picked channels by count.
ChannelMap MapSelection(const FileLayout& layout, const Selection& selection,
                        const std::string& path, const std::string& layer) {
  if (selection.positional) return MapByCount(static_cast<int>(selection.channels.size()));
  std::vector<std::string> names;
  for (int i : selection.channels) names.push_back(layout.channels[i].name);
  return MapChannels(names, Quoted(path) + (layer.empty() ? "" : " layer " + Quoted(layer)));
}

struct ExrChannel {
  int part;
  std::string fileName;  // as stored in its part
};

const char* TypeName(Imf::PixelType t) {
  return t == Imf::HALF ? "half" : t == Imf::UINT ? "uint" : "float";
}

// The channels of every image part, each with its view and its name within the view, as
// OpenEXR's multi-view convention has them: a multi-part file names each part's view in its
// `view` attribute; a single-part file lists its views in `multiView`, the view being the
// next-to-last part of a channel name (`ViewLayer.Combined.left.R`) and unprefixed channels
// (`R`) belonging to the default view, the first listed. Channels of no view (`tmp.R`) are
// shared by every view.
FileLayout ExrLayout(Imf::MultiPartInputFile& file, std::vector<ExrChannel>& where) {
  FileLayout layout;
  const int parts = file.parts();
  auto addView = [&](const std::string& v) {
    if (!v.empty() && std::find(layout.views.begin(), layout.views.end(), v) == layout.views.end())
      layout.views.push_back(v);
  };
  for (int p = 0; p < parts; ++p) {
    const Imf::Header& h = file.header(p);
    if (h.hasType() && Imf::isDeepData(h.type())) continue;
    const auto* partView = h.findTypedAttribute<Imf::StringAttribute>("view");
    const auto* multiView = h.findTypedAttribute<Imf::StringVectorAttribute>("multiView");
    if (partView) addView(partView->value());
    if (multiView)
      for (const std::string& v : multiView->value()) addView(v);
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it) {
      const std::string name = it.name();
      FileChannel c{partView ? partView->value() : "", name, TypeName(it.channel().type), name};
      if (!partView && multiView && !multiView->value().empty()) {
        c.view = Imf::viewFromChannelName(name, multiView->value());
        if (!c.view.empty()) c.name = Imf::removeViewName(name, c.view);
      } else if (!partView && name.find('.') == std::string::npos && parts > 1 && h.hasName()) {
        c.name = h.name() + "." + name;
      }
      layout.channels.push_back(c);
      where.push_back({p, name});
    }
  }
  return layout;
}

front::ImageRef ReadExr(const std::string& path, const std::string& layer,
                        const ReadOptions& options, std::optional<Matrix>& worldToCamera) {
  const ReadLimits& limits = options.limits;
  const uint64_t chunk = CheckExrHeaders(path, limits);
  Imf::MultiPartInputFile file(path.c_str(), ReaderThreads(chunk, limits));
  std::vector<ExrChannel> channels;
  const FileLayout layout = ExrLayout(file, channels);
  const Selection selection = SelectChannels(layout, layer, path);
  const std::vector<int>& picked = selection.channels;
  const ChannelMap map = MapSelection(layout, selection, path, layer);

  const int part = channels[picked.front()].part;
  const Imf::Header& h = file.header(part);
  if (Imf::hasWorldToCamera(h)) {
    const Imath::M44f& m = Imf::worldToCamera(h);
    Matrix values;
    for (int i = 0; i < 16; ++i) values[i] = m[i / 4][i % 4];
    worldToCamera = values;
  }
  const Imath::Box2i dw = h.dataWindow();
  const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
  const long long hgt = static_cast<long long>(dw.max.y) - dw.min.y + 1;
  CheckSize(std::max(w, 0LL), std::max(hgt, 0LL), path, limits);
  CheckBytes(std::max(w, 0LL) * std::max(hgt, 0LL) * kHostPixelBytes, "the image", path, limits);
  for (int i : picked) {
    const Imath::Box2i other = file.header(channels[i].part).dataWindow();
    if (other != dw)
      throw FileError(Quoted(path) + ": the parts holding " + Quoted(layer) +
                      " have different data windows");
  }

  ImageStorage storage;
  // An output made like this image takes the widest type among the channels read, so that a
  // layer of half colour and a float alpha (or depth) narrows nothing when written "like it".
  bool allHalf = true, allUint = true;
  for (int i : picked) {
    const Imf::PixelType t =
        file.header(channels[i].part).channels().find(channels[i].fileName).channel().type;
    allHalf = allHalf && t == Imf::HALF;
    allUint = allUint && t == Imf::UINT;
  }
  storage.type = allHalf   ? PixelStorage::Half
                 : allUint ? PixelStorage::UInt32
                           : PixelStorage::Float;
  storage.compression = static_cast<int>(h.compression());
  storage.dataX = dw.min.x;
  storage.dataY = dw.min.y;
  storage.hasDisplayWindow = true;
  const Imath::Box2i disp = h.displayWindow();
  storage.displayX0 = disp.min.x;
  storage.displayY0 = disp.min.y;
  storage.displayX1 = disp.max.x;
  storage.displayY1 = disp.max.y;

  const int W = static_cast<int>(std::max(w, 0LL)), H = static_cast<int>(std::max(hgt, 0LL));
  front::ImageRef image = front::NewImage(W, H, storage);
  if (W == 0 || H == 0) return image;

  // Every selected channel is read as float straight into its place in the host's pixels
  // (OpenEXR converts half and 32-bit integer channels on the way).
  image->Fill(0.0f, 0.0f, 0.0f, 1.0f);
  const size_t xs = sizeof(FltPixel);
  const FlippedRows rows = FlipRows(image->Row(0), W, H, dw);
  const std::pair<int, size_t> targets[] = {{map.r, offsetof(FltPixel, R)},
                                            {map.g, offsetof(FltPixel, G)},
                                            {map.b, offsetof(FltPixel, B)},
                                            {map.a, offsetof(FltPixel, A)}};
  std::map<int, Imf::FrameBuffer> buffers;
  for (const auto& [index, offset] : targets) {
    if (index < 0) continue;
    const ExrChannel& c = channels[picked[index]];
    buffers[c.part].insert(c.fileName,
                           Imf::Slice(Imf::FLOAT, rows.origin + offset, xs, rows.yStride));
  }
  for (auto& [p, fb] : buffers) {
    Imf::InputPart in(file, p);
    in.setFrameBuffer(fb);
    in.readPixels(dw.min.y, dw.max.y);
  }
  if (map.grey) {
    for (int y = 0; y < H; ++y)
      for (FltPixel* px = image->Row(y); px != image->Row(y) + W; ++px) px->G = px->B = px->R;
  }
  return image;
}

// Writes n bytes at offset `at`, again after a signal; the system's reason when it stops short.
std::optional<std::string> WriteAt(int fd, const char* data, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? std::strerror(errno) : "nothing was written";
    data += w, n -= static_cast<size_t>(w), at += static_cast<uint64_t>(w);
  }
  return std::nullopt;
}

// An EXR file written straight to a file descriptor, every write checked: OpenEXR's own file
// stream buffers its last bytes and its writer's destructor, which writes the offset table,
// swallows every error, so a full disk could pass unseen there.
class FdStream : public Imf::OStream {
 public:
  FdStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd), name_(name) {}
  void write(const char c[], int n) override {
    if (n <= 0) return;
    if (const auto why = WriteAt(fd_, c, static_cast<size_t>(n), at_)) {
      if (error_.empty()) error_ = *why;
      throw WriteError(Quoted(name_) + ": cannot be written (" + error_ + ")");
    }
    at_ += static_cast<uint64_t>(n);
    end_ = std::max(end_, at_);
  }
  uint64_t tellp() override { return at_; }
  void seekp(uint64_t pos) override { at_ = pos; }
  uint64_t End() const { return end_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_;
  std::string name_, error_;
  uint64_t at_ = 0, end_ = 0;
};

bool HalfInExr(const Image& image, OutputType type) {
  const PixelStorage s = image.Storage().type;
  return type == OutputType::Half ||
         (type == OutputType::Same && s != PixelStorage::Float && s != PixelStorage::UInt32);
}

Imf::Header ExrHeader(const Image& image, const WriteOptions& options) {
  const OutputType type = options.type;
  const ImageStorage& s = image.Storage();
  const Imf::PixelType pt = HalfInExr(image, type) ? Imf::HALF : Imf::FLOAT;
  const int W = image.Width(), H = image.Height();
  Imath::Box2i dw(Imath::V2i(s.dataX, s.dataY), Imath::V2i(s.dataX + W - 1, s.dataY + H - 1));
  Imath::Box2i disp = s.hasDisplayWindow ? Imath::Box2i(Imath::V2i(s.displayX0, s.displayY0),
                                                        Imath::V2i(s.displayX1, s.displayY1))
                                         : dw;
  // OpenEXR files need a display window with at least one pixel.
  if (disp.isEmpty()) disp = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(0, 0));
  Imf::Header header(disp, dw);
  header.compression() = s.compression >= 0 && s.compression < Imf::NUM_COMPRESSION_METHODS
                             ? static_cast<Imf::Compression>(s.compression)
                             : Imf::ZIP_COMPRESSION;
  if (options.compression) {
    header.compression() = static_cast<Imf::Compression>(options.compression->method);
    if (const std::optional<double>& level = options.compression->level) {
      if (header.compression() == Imf::DWAA_COMPRESSION ||
          header.compression() == Imf::DWAB_COMPRESSION) {
        header.dwaCompressionLevel() = static_cast<float>(*level);
      } else {
        header.zipCompressionLevel() = static_cast<int>(*level);
      }
    }
  }
  for (const char* c : {"R", "G", "B", "A"}) header.channels().insert(c, Imf::Channel(pt));
  return header;
}

void WriteExrPixels(Imf::OutputFile& out, const Image& image) {
  const int W = image.Width(), H = image.Height();
  if (W == 0 || H == 0) return;
  const Imath::Box2i dw = out.header().dataWindow();
  const Imf::PixelType pt = out.header().channels().begin().channel().type;
  Imf::FrameBuffer fb;
  const char* names[] = {"R", "G", "B", "A"};
  if (pt == Imf::FLOAT) {
    // Float channels are written straight from the host's pixels, bottom row last.
    const FlippedRows rows = FlipRows(image.Row(0), W, H, dw);
    const size_t offsets[] = {offsetof(FltPixel, R), offsetof(FltPixel, G), offsetof(FltPixel, B),
                              offsetof(FltPixel, A)};
    for (int c = 0; c < 4; ++c)
      fb.insert(names[c],
                Imf::Slice(Imf::FLOAT, rows.origin + offsets[c], sizeof(FltPixel), rows.yStride));
    out.setFrameBuffer(fb);
    out.writePixels(H);
    return;
  }
  // OpenEXR writes a half channel only from half values: convert, top row first, in memory
  // order R G B A, on the worker threads.
  std::vector<Imath::half> halves(static_cast<size_t>(W) * H * 4);
  host::ForEachChunk(H, [&](int y) {
    Imath::half* h = halves.data() + static_cast<size_t>(H - 1 - y) * W * 4;
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + W; ++p) {
      *h++ = Imath::half(p->R);
      *h++ = Imath::half(p->G);
      *h++ = Imath::half(p->B);
      *h++ = Imath::half(p->A);
    }
  });
  const size_t xs = 4 * sizeof(Imath::half);
  fb.insert("R", Imf::Slice::Make(Imf::HALF, halves.data(), dw.min, W, H, xs));
  fb.insert("G", Imf::Slice::Make(Imf::HALF, halves.data() + 1, dw.min, W, H, xs));
  fb.insert("B", Imf::Slice::Make(Imf::HALF, halves.data() + 2, dw.min, W, H, xs));
  fb.insert("A", Imf::Slice::Make(Imf::HALF, halves.data() + 3, dw.min, W, H, xs));
  out.setFrameBuffer(fb);
  out.writePixels(H);
}

// Writes the EXR file and returns its length in bytes.
uint64_t WriteExr(int fd, const std::string& target, const Image& image,
                  const WriteOptions& options) {
  FdStream stream(fd, target);
  {
    Imf::OutputFile out(stream, ExrHeader(image, options), Imf::globalThreadCount());
    WriteExrPixels(out, image);
  }
  // The writer's destructor has written the offset table, reporting nothing.
  if (!stream.Error().empty())
    throw WriteError(Quoted(target) + ": cannot be written (" + stream.Error() + ")");
  return stream.End();
}

FileLayout OtherLayout(const OiioPixels& px) {
  FileLayout layout;
  const char* type = px.storage == PixelStorage::UInt8    ? "uint8"
                     : px.storage == PixelStorage::UInt16 ? "uint16"
                     : px.storage == PixelStorage::Half   ? "half"
                                                          : "float";
  for (const std::string& c : px.channels) layout.channels.push_back({"", c, type, c});
  return layout;
}

front::ImageRef ReadOther(const std::string& path, const std::string& layer,
                          const ReadOptions& options) {
  const OiioModule& oiio = Oiio();
  OiioPixels px;
  std::string error;
  if (!oiio.probe(path.c_str(), px, error))
    throw FileError(Quoted(path) + ": not a readable image file (" + error + ")");
  CheckSize(px.width, px.height, path, options.limits);
  const FileLayout layout = OtherLayout(px);
  const Selection selection = SelectChannels(layout, layer, path);
  const ChannelMap map = MapSelection(layout, selection, path, layer);
  // Only the span of channels the run uses is read.
  const auto [first, last] =
      std::minmax_element(selection.channels.begin(), selection.channels.end());
  const int chbegin = *first, chend = *last + 1;
  const long long pixels = static_cast<long long>(px.width) * px.height;
  CheckBytes(pixels * (kHostPixelBytes + 4LL * (chend - chbegin)), "the image", path,
             options.limits);
  if (!oiio.read(path.c_str(), px, chbegin, chend, options.colorspace.c_str(), options.raw, error))
    throw FileError(Quoted(path) + ": cannot be read (" + error + ")");
  ImageStorage storage;
  storage.type = px.storage;
  front::ImageRef image = front::NewImage(px.width, px.height, storage);
  std::vector<int> picked = selection.channels;
  for (int& i : picked) i -= chbegin;
  FillFromInterleaved(*image, map, px.data.data(), static_cast<size_t>(chend - chbegin), picked);
  return image;
}

// Writes an encoded file's bytes at the start of `fd` and returns their count, or nothing when
// there are none (its writer wrote the file itself); throws with the system's reason.
std::optional<uint64_t> WriteAll(int fd, const std::vector<unsigned char>& bytes,
                                 const std::string& target) {
  if (bytes.empty()) return std::nullopt;
  if (const auto why = WriteAt(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0))
    throw WriteError(Quoted(target) + ": cannot be written (" + *why + ")");
  return bytes.size();
}

// Writes through OpenImageIO and returns the file's length, or nothing when its writer wrote
// `path` itself (a format it cannot encode in memory).
std::optional<uint64_t> WriteOther(int fd, const std::string& path, const std::string& target,
                                   const Image& image, const WriteOptions& options) {
  const OiioModule& oiio = Oiio();
  std::vector<float> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  CopyToInterleaved(image, rgba.data());
  PixelStorage storage = image.Storage().type;
  if (options.type == OutputType::Float) storage = PixelStorage::Float;
  if (options.type == OutputType::Half) storage = PixelStorage::Half;
  std::string error;
  std::vector<unsigned char> bytes;
  if (!oiio.write(path.c_str(), target.c_str(), rgba.data(), image.Width(), image.Height(), storage,
                  options.colorspace.c_str(), options.raw, bytes, error))
    throw WriteError(Quoted(target) + ": cannot be written (" + error + ")");
  return WriteAll(fd, bytes, target);
}

// Turns a pass into the camera space the tools work in. Positions are points (p * M, in
// double, stored as float); normals are directions, transformed by the inverse transpose of
// M's 3x3 part so that they stay perpendicular to the surface. Alpha is left as it is.
void ToCameraSpace(Image& image, PassSpace space, const Matrix& m, const std::string& path) {
  if (space == PassSpace::AsIs) return;
  double t[9];  // what multiplies (x, y, z): t[i * 3 + j] takes component i into component j
  if (space == PassSpace::Positions) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i * 3 + j] = m[i * 4 + j];
  } else {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 k = m[10];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    if (det == 0.0 || !std::isfinite(det))
      throw FileError(Quoted(path) + ": the world-to-camera matrix cannot be inverted");
    // (M^-1)^T: the cofactors of M over its determinant.
    const double cof[9] = {e * k - f * h,    -(d * k - f * g), d * h - e * g,
                           -(b * k - c * h), a * k - c * g,    -(a * h - b * g),
                           b * f - c * e,    -(a * f - c * d), a * e - b * d};
    for (int i = 0; i < 9; ++i) t[i] = cof[i] / det;
  }
  const bool point = space == PassSpace::Positions, encoded = space == PassSpace::Normals01;
  host::ForEachChunk(image.Height(), [&](int y) {
    for (FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      const double v[3] = {p->R, p->G, p->B};
      double o[3];
      for (int j = 0; j < 3; ++j) {
        o[j] = v[0] * t[j] + v[1] * t[3 + j] + v[2] * t[6 + j] + (point ? m[12 + j] : 0.0);
        if (encoded) o[j] = o[j] * 0.5 + 0.5;
      }
      p->R = static_cast<float>(o[0]);
      p->G = static_cast<float>(o[1]);
      p->B = static_cast<float>(o[2]);
    }
  });
}

}  // namespace

std::string FormatBytes(long long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  return n >= 100'000'000 ? text : std::to_string((n + 999'999) / 1'000'000) + " MB";
}

long long DefaultMemoryBound() {
  static const long long bound = [] {
    const long long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    long long memory = pages > 0 && page > 0 ? pages * page : 0;
    // A control group's limit (cgroup v2, then v1): "max" or a number of bytes.
    for (const char* limit :
         {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
      std::ifstream in(limit);
      long long v = 0;
      if (in >> v && v > 0 && (memory == 0 || v < memory)) memory = v;
    }
    return memory > 0 ? memory / 4 * 3 : 0;
  }();
  return bound;
}

ImageFootprint MeasureImage(const std::string& spec, const ReadLimits& limits) {
  const std::string path = FilePathOf(spec);
  CheckInputFile(path);
  ImageFootprint f;
  try {
    if (IsExr(path)) {
      const uint64_t chunk = CheckExrHeaders(path, limits);
      Imf::MultiPartInputFile file(path.c_str(), 1);
      for (int p = 0; p < file.parts(); ++p) {
        const Imath::Box2i dw = file.header(p).dataWindow();
        const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
        const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
        if (w > 0 && h > 0 && w * h > f.width * f.height) f.width = w, f.height = h;
      }
      f.bytes = f.width * f.height * kHostPixelBytes +
                2 * static_cast<long long>(chunk) * ReaderThreads(chunk, limits);
      return f;
    }
    OiioPixels px;
    std::string error;
    if (!Oiio().probe(path.c_str(), px, error))
      throw FileError(Quoted(path) + ": not a readable image file (" + error + ")");
    CheckSize(px.width, px.height, path, limits);
    f.width = px.width;
    f.height = px.height;
    f.bytes =
        f.width * f.height * (kHostPixelBytes + 4 * static_cast<long long>(px.channels.size()));
    return f;
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

std::optional<PassSpace> PassSpaceNamed(const std::string& name) {
  if (name == "normals") return PassSpace::Normals;
  if (name == "normals01") return PassSpace::Normals01;
  if (name == "positions") return PassSpace::Positions;
  return std::nullopt;
}

std::string FilePathOf(const std::string& spec) {
  std::error_code ec;
  const auto colon = spec.rfind(':');
  if (fs::exists(spec, ec) || colon == std::string::npos || colon == 0) return spec;
  return spec.substr(0, colon);
}

void CheckInputFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FileError(Quoted(path) + ": no such file");
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  }
  if (S_ISDIR(st.st_mode)) throw FileError(Quoted(path) + ": is a directory, not an image file");
  if (!S_ISREG(st.st_mode))
    throw FileError(Quoted(path) + ": is " +
                    (S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "not a regular file") +
                    ", not an image file; inputs are regular files");
}

front::ImageRef ReadImage(const std::string& spec, const ReadOptions& options) {
  const std::string path = FilePathOf(spec);
  const std::string layer = path.size() < spec.size() ? spec.substr(path.size() + 1) : "";
  CheckInputFile(path);
  if (access(path.c_str(), R_OK) != 0)
    throw FileError(Quoted(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  try {
    front::ImageRef image;
    std::optional<Matrix> fromFile;
    if (IsExr(path)) {
      if (!options.colorspace.empty())
        throw FileError(Quoted(path) +
                        ": EXR files hold scene-linear values; a colour space is for "
                        "files read through OpenImageIO");
      image = ReadExr(path, layer, options, fromFile);
    } else {
      image = ReadOther(path, layer, options);
    }
    if (options.toCamera != PassSpace::AsIs) {
      const std::optional<Matrix>& m = options.worldToCamera ? options.worldToCamera : fromFile;
      if (!m)
        throw FileError(Quoted(path) +
                        ": holds no worldToCamera matrix to turn the pass into camera "
                        "space; give one with --world-to-camera");
      ToCameraSpace(*image, options.toCamera, *m, path);
    }
    return image;
  } catch (const FileError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

namespace {

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

std::string Reason(int error) {
  return std::strerror(error);
}

// The folder a file is written in.
fs::path FolderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Syncs a folder, so that a rename in it survives a power loss. File systems that cannot sync
// a folder say so with EINVAL; that is no failure of the write.
void SyncFolder(const fs::path& dir, const std::string& target) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw WriteError(Quoted(target) + ": cannot be synced (" + Reason(errno) + ")");
  const int r = fsync(fd), error = errno;
  close(fd);
  if (r != 0 && error != EINVAL && error != EROFS)
    throw WriteError(Quoted(target) + ": cannot be synced (" + Reason(error) + ")");
}

// A temporary file beside `file`, registered for removal on a signal as it is created, so that
// an interrupted run leaves nothing between its creation and its registration.
struct Temporary {
  std::string name;
  int fd;
};
Temporary CreateTemporary(const fs::path& file, const std::string& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TemporaryFiles::NameFor(FolderOf(file), file.filename().string(),
                                               file.extension().string());
    const int fd = TemporaryFiles::Create(name, O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return {std::move(name), fd};
    const int error = errno;
    if (error != EEXIST)
      throw WriteError(Quoted(target) + ": cannot be written (" + Reason(error) + ")");
  }
  throw WriteError(Quoted(target) + ": cannot be written (no free temporary name)");
}

// Writes a file beside `target` under a temporary name through `write`, which returns the
// length it wrote (nothing when a library wrote the temporary by its name), checks that the
// file holds that many bytes, gives it the mode of the file it replaces (or what any new file
// gets) and syncs it. The writer sees the temporary by name and by descriptor.
StagedFile Stage(
    const std::string& target,
    const std::function<std::optional<uint64_t>(const std::string& tmp, int fd)>& write) {
  const fs::path file(WriteTarget(target));
  const fs::path dir = FolderOf(file);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw WriteError(Quoted(target) + ": the folder " + Quoted(dir.string()) + " does not exist");
  mode_t mode = 0666 & ~ProcessUmask();
  if (stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw WriteError(Quoted(target) + ": is a folder");
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  Temporary tmp = CreateTemporary(file, target);
  StagedFile staged(file.string(), tmp.name);
  struct Close {
    int& fd;
    ~Close() {
      if (fd >= 0) close(fd);
    }
  } closer{tmp.fd};
  try {
    const std::optional<uint64_t> length = write(tmp.name, tmp.fd);
    if (fstat(tmp.fd, &st) != 0) throw WriteError(Quoted(target) + ": " + Reason(errno));
    if (length ? static_cast<uint64_t>(st.st_size) != *length : st.st_size == 0)
      throw WriteError(Quoted(target) + ": cannot be written (the file holds " +
                       std::to_string(st.st_size) + " bytes of " +
                       (length ? std::to_string(*length) : std::string("more")) + ")");
    if (fchmod(tmp.fd, mode) != 0 || fsync(tmp.fd) != 0)
      throw WriteError(Quoted(target) + ": cannot be written (" + Reason(errno) + ")");
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (close(fd) != 0)
      throw WriteError(Quoted(target) + ": cannot be written (" + Reason(errno) + ")");
  } catch (const WriteError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw WriteError(Quoted(target) + ": cannot be written (" + e.what() + ")");
  }
  return staged;
}

}  // namespace

std::string WriteTarget(const std::string& path) {
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p.string();
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return p.string();
    p = to.is_absolute() ? to : FolderOf(p) / to;
  }
  throw FileError(Quoted(path) + ": too many levels of symbolic links");
}

void CheckWritable(const std::string& path) {
  if (path.empty()) throw FileError("an output path is empty");
  const fs::path file(WriteTarget(path));
  const fs::path dir = FolderOf(file);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw FileError(Quoted(path) + ": the folder " + Quoted(dir.string()) + " does not exist");
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw FileError(Quoted(path) + ": the folder " + Quoted(dir.string()) + " cannot be written (" +
                    Reason(errno) + ")");
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw FileError(Quoted(path) + ": is a folder");
  if (HasExrExtension(path)) return;
  std::string error;
  if (!Oiio().canWrite(path.c_str(), error))
    throw FileError(Quoted(path) + ": no image format is written under this name (" + error + ")");
}

StagedFile::StagedFile(std::string target, std::string temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
  }
  return *this;
}

StagedFile::~StagedFile() {
  Discard();
}

void StagedFile::Discard() noexcept {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  TemporaryFiles::Remove(temporary_);
  temporary_.clear();
}

void StagedFile::Commit() {
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    throw WriteError(Quoted(target_) + ": cannot be written (" + Reason(error) + ")");
  }
  TemporaryFiles::Remove(temporary_);
  temporary_.clear();
  SyncFolder(FolderOf(target_), target_);
}

bool StoresHalf(const std::string& path, const Image& image, OutputType type) {
  return HasExrExtension(path) && HalfInExr(image, type);
}

StagedFile StageImage(const std::string& target, const Image& image, const WriteOptions& options) {
  CheckWriteOptions(target, options);
  return Stage(target, [&](const std::string& tmp, int fd) -> std::optional<uint64_t> {
    if (HasExrExtension(target)) return WriteExr(fd, target, image, options);
    return WriteOther(fd, tmp, target, image, options);
  });
}

ExrCompression CompressionNamed(const std::string& text) {
  struct Method {
    const char* name;
    Imf::Compression method;
    double minLevel, maxLevel;  // no level when both are 0
  };
  static constexpr Method kMethods[] = {
      {"none", Imf::NO_COMPRESSION, 0, 0},    {"rle", Imf::RLE_COMPRESSION, 0, 0},
      {"zips", Imf::ZIPS_COMPRESSION, 0, 9},  {"zip", Imf::ZIP_COMPRESSION, 0, 9},
      {"piz", Imf::PIZ_COMPRESSION, 0, 0},    {"pxr24", Imf::PXR24_COMPRESSION, 0, 0},
      {"b44", Imf::B44_COMPRESSION, 0, 0},    {"dwaa", Imf::DWAA_COMPRESSION, 0, 1e6},
      {"dwab", Imf::DWAB_COMPRESSION, 0, 1e6}};
  const auto colon = text.find(':');
  const std::string name = LowerCase(text.substr(0, colon));
  const Method* m = std::find_if(std::begin(kMethods), std::end(kMethods),
                                 [&](const Method& k) { return name == k.name; });
  if (m == std::end(kMethods))
    throw std::invalid_argument(Quoted(text) +
                                ": not a compression (none, rle, zips, zip, piz, pxr24, b44, "
                                "dwaa, dwab)");
  ExrCompression c{static_cast<int>(m->method), std::nullopt};
  if (colon == std::string::npos) return c;
  const std::string word = text.substr(colon + 1);
  if (m->maxLevel == 0)
    throw std::invalid_argument(Quoted(text) + ": " + m->name + " has no level");
  const std::optional<double> level = front::ParseNumber(word);
  const bool whole = m->method == Imf::ZIP_COMPRESSION || m->method == Imf::ZIPS_COMPRESSION;
  if (!level || !(*level >= m->minLevel && *level <= m->maxLevel) ||
      (whole && *level != std::floor(*level)))
    throw std::invalid_argument(Quoted(text) + ": the level of " + m->name + " is " +
                                (whole ? "a whole number from 0 to 9" : "a number from 0 to 1e6"));
  c.level = level;
  return c;
}

void CheckWriteOptions(const std::string& path, const WriteOptions& options) {
  if (options.compression && !HasExrExtension(path))
    throw FileError(Quoted(path) + ": a compression is for EXR outputs");
}

void WriteImage(const std::string& target, const Image& image, const WriteOptions& options) {
  StageImage(target, image, options).Commit();
}

StagedFile StageDisplayPicture(const std::string& target, const std::vector<float>& rgba, int width,
                               int height, const std::vector<OiioLabel>& labels,
                               const std::string& colorspace) {
  const OiioModule& oiio = Oiio();
  return Stage(target, [&](const std::string& tmp, int fd) -> std::optional<uint64_t> {
    std::string error;
    std::vector<unsigned char> bytes;
    if (!oiio.writeDisplay(tmp.c_str(), target.c_str(), rgba.data(), width, height, labels,
                           colorspace.c_str(), bytes, error))
      throw WriteError(Quoted(target) + ": cannot be written (" + error + ")");
    return WriteAll(fd, bytes, target);
  });
}

void WriteDisplayPicture(const std::string& target, const std::vector<float>& rgba, int width,
                         int height, const std::vector<OiioLabel>& labels,
                         const std::string& colorspace) {
  StageDisplayPicture(target, rgba, width, height, labels, colorspace).Commit();
}

namespace {

// Every scan-line block the offsets of an EXR file name must lie inside the file: a file cut
// short (a power loss before its data reached the disk) opens, and its header reads.
std::string WhyExrIncomplete(const std::string& path, uint64_t size) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = [](exr_const_context_t, exr_result_t, const char*) {};
  exr_context_t ctx = nullptr;
  struct Finish {
    exr_context_t& ctx;
    ~Finish() { exr_finish(&ctx); }
  } finish{ctx};
  exr_result_t r = exr_start_read(&ctx, path.c_str(), &init);
  if (r != EXR_ERR_SUCCESS)
    return std::string("its header does not read (") + exr_get_default_error_message(r) + ")";
  int parts = 0;
  if (exr_get_count(ctx, &parts) != EXR_ERR_SUCCESS || parts < 1) return "it holds no image";
  for (int p = 0; p < parts; ++p) {
    exr_storage_t storage;
    exr_attr_box2i_t dw;
    int32_t lines = 0;
    if (exr_get_storage(ctx, p, &storage) != EXR_ERR_SUCCESS ||
        exr_get_data_window(ctx, p, &dw) != EXR_ERR_SUCCESS)
      return "its header does not read";
    // Tiled and deep parts are never written here; their offsets were read with the header.
    if (storage != EXR_STORAGE_SCANLINE) continue;
    if (exr_get_scanlines_per_chunk(ctx, p, &lines) != EXR_ERR_SUCCESS || lines < 1)
      return "its header does not read";
    for (int64_t y = dw.min.y; y <= dw.max.y; y += lines) {
      exr_chunk_info_t chunk;
      r = exr_read_scanline_chunk_info(ctx, p, static_cast<int>(y), &chunk);
      if (r != EXR_ERR_SUCCESS || chunk.data_offset > size || chunk.packed_size > size ||
          chunk.data_offset + chunk.packed_size > size)
        return "it is cut short (the block of line " + std::to_string(y) + " is missing)";
    }
  }
  return "";
}

}  // namespace

std::string WhyIncomplete(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "it does not exist";
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "it is a folder" : "it is no regular file";
  if (st.st_size == 0) return "it is empty";
  if (IsExr(path)) return WhyExrIncomplete(path, static_cast<uint64_t>(st.st_size));
  if (HasExrExtension(path)) return "it is not an EXR file";
  // Other formats have no offsets to check: the whole file is read.
  try {
    OiioPixels px;
    std::string error;
    if (!Oiio().probe(path.c_str(), px, error) ||
        !Oiio().read(path.c_str(), px, 0, static_cast<int>(px.channels.size()), "", true, error))
      return "it does not read (" + error + ")";
  } catch (const std::exception& e) {
    return std::string("it does not read (") + e.what() + ")";
  }
  return "";
}

FileLayout ReadLayout(const std::string& path) {
  CheckInputFile(path);
  try {
    if (IsExr(path)) {
      CheckExrHeaders(path, ReadLimits{});
      Imf::MultiPartInputFile file(path.c_str());
      std::vector<ExrChannel> where;
      FileLayout layout = ExrLayout(file, where);
      int deep = 0;
      for (int p = 0; p < file.parts(); ++p)
        deep += file.header(p).hasType() && Imf::isDeepData(file.header(p).type());
      if (layout.channels.empty() && deep > 0)
        throw FileError(Quoted(path) + ": holds only deep parts (" + std::to_string(deep) +
                        "), which are not read; nothing to list");
      return layout;
    }
    OiioPixels px;
    std::string error;
    if (!Oiio().probe(path.c_str(), px, error))
      throw FileError(Quoted(path) + ": not a readable image file (" + error + ")");
    return OtherLayout(px);
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(Quoted(path) + ": not a readable image file (" + e.what() + ")");
  }
}

// The folder of the binary that holds this code: the command, or the Python module. The
// OpenImageIO module built with it sits beside either in a build tree; installed, it is where
// the plug-in is.
fs::path CodeDir() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&CodeDir), &where) && where.dli_fname)
    return fs::path(where.dli_fname).parent_path();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

const OiioModule& Oiio() {
  static std::once_flag once;
  static const OiioModule* module = nullptr;
  static std::string error;
  std::call_once(once, [] {
    fs::path found = CodeDir() / "kestrin_oiio.so";
    std::error_code ec;
    if (!fs::is_regular_file(found, ec)) found = front::FindPluginFile("kestrin_oiio.so");
    if (found.empty()) {
      error = "kestrin_oiio.so is neither beside " + CodeDir().string() + " nor with the plug-in";
      return;
    }
    const std::string path = found.string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      error = why ? why : path;
      return;
    }
    auto entry = reinterpret_cast<const OiioModule* (*)()>(dlsym(handle, "kestrin_oiio_module"));
    if (entry) {
      module = entry();
    } else {
      const char* why = dlerror();
      error = path + ": " + (why ? why : "no kestrin_oiio_module entry");
    }
  });
  if (!module)
    throw FileError("the OpenImageIO module for non-EXR files cannot be loaded (" + error + ")");
  return *module;
}

}  // namespace kestrin::files
