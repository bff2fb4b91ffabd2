// OpenEXR behind the format interface (format.h): headers checked before the reader takes
// memory for their claims, multi-part and multi-view layouts, reads into host images and
// writes through a checked descriptor.
#include <Iex.h>
#include <Imath/half.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChannelListAttribute.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfLineOrderAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfMultiView.h>
#include <OpenEXR/ImfOpaqueAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenEXR/ImfVersion.h>
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "files/facts.h"
#include "files/format.h"
#include "files/header.h"
#include "files/staging.h"
#include "files/zip_coder.h"
#include "host/operator.h"

namespace kestrin::files {

using host::FltPixel;
using host::Image;

namespace {

using front::Quoted;

// OpenEXR's C++ reader does not always read the bytes an attribute's size field declares: it
// reads a channel list up to its terminating empty name and a fixed-size value by its type,
// then takes the next attribute from where it stopped, while the core library skips by the
// declared size. Where the two disagree the C++ reader parses attributes the core library
// never checked (and sizes strings from them). So the headers are walked here as the C++
// reader walks them, and a file is refused unless every attribute it would read consumes
// exactly its declared size, within the file.
class HeaderWalk {
 public:
  HeaderWalk(const InputFile& file)
      : path_(file.Path()), file_(file), size_(static_cast<long long>(file.Size())) {}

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
    unsigned char b[4] = {};
    if (file_.ReadAt(b, 4, static_cast<uint64_t>(at_)) != 4) Fail("the header ends early");
    at_ += 4;
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }
  void Skip(long long n) {
    Need(n);
    at_ += n;
  }
  std::string Text(size_t max) {
    std::string s;
    for (;;) {
      Need(1);
      char c = 0;
      if (file_.ReadAt(&c, 1, static_cast<uint64_t>(at_)) != 1) Fail("the header ends early");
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
  const InputFile& file_;
  long long size_ = 0, at_ = 0;
};

// OpenEXR's reader takes memory for what the header claims (an offset per block of lines or per
// tile, the text of each attribute) as it opens a file, before anything can be checked. The
// headers are read first through OpenEXR's core library, which checks every claim against the
// file itself: a header it cannot read is refused with its reason, and every part's size is
// held to the limit, before anything is allocated for either.
// Returns the largest unpacked block of lines (or tile) of any part: what one of OpenEXR's
// reader threads holds while it decodes, whatever channels are asked for.
// The core library reads through the input's descriptor, and keeps the first error it reports.
struct CoreReading {
  const InputFile& file;
  std::string why;
};

exr_context_initializer_t ReadThrough(CoreReading& reading) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = &reading;
  init.read_fn = [](exr_const_context_t, void* user, void* buffer, uint64_t n, uint64_t at,
                    exr_stream_error_func_ptr_t) -> int64_t {
    return static_cast<int64_t>(static_cast<CoreReading*>(user)->file.ReadAt(buffer, n, at));
  };
  init.size_fn = [](exr_const_context_t, void* user) -> int64_t {
    return static_cast<int64_t>(static_cast<CoreReading*>(user)->file.Size());
  };
  init.error_handler_fn = [](exr_const_context_t ctx, exr_result_t, const char* message) {
    void* user = nullptr;
    exr_get_user_data(ctx, &user);
    auto* reading = static_cast<CoreReading*>(user);
    if (reading && reading->why.empty() && message) reading->why = message;
  };
  return init;
}

// OpenEXR's C++ reader on the input's descriptor.
class FdIStream : public Imf::IStream {
 public:
  explicit FdIStream(const InputFile& file) : Imf::IStream(file.Path().c_str()), file_(file) {}
  bool read(char c[], int n) override {
    if (n < 0 || file_.ReadAt(c, static_cast<size_t>(n), at_) != static_cast<size_t>(n))
      throw Iex::InputExc("unexpected end of file");
    at_ += static_cast<uint64_t>(n);
    return at_ < file_.Size();
  }
  uint64_t tellg() override { return at_; }
  void seekg(uint64_t pos) override { at_ = pos; }

 private:
  const InputFile& file_;
  uint64_t at_ = 0;
};

uint64_t CheckExrHeaders(const InputFile& file, const ReadLimits& limits) {
  const std::string& path = file.Path();
  HeaderWalk(file).Check();
  CoreReading reading{file, {}};
  const exr_context_initializer_t init = ReadThrough(reading);
  std::string& why = reading.why;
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
// (`R`) belonging to the default view, the first listed.
//
// A layered channel without a view (`depth.Z`) is the default view's too, as Nuke and
// OpenEXR's own tools write the default view unprefixed beside `depth.right.Z`: read as shared
// by every view it would hand the other view the default view's pixels. It stays shared only
// where the default view has a channel of that name of its own (`depth.left.Z`).
void GiveUnprefixedToDefaultView(FileLayout& layout, size_t first, const std::string& view) {
  std::set<std::string> own;
  for (size_t i = first; i < layout.channels.size(); ++i)
    if (layout.channels[i].view == view) own.insert(layout.channels[i].name);
  for (size_t i = first; i < layout.channels.size(); ++i) {
    FileChannel& c = layout.channels[i];
    if (c.view.empty() && !own.count(c.name)) c.view = view;
  }
}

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
    const size_t first = layout.channels.size();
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
    if (!partView && multiView && !multiView->value().empty())
      GiveUnprefixedToDefaultView(layout, first, multiView->value().front());
  }
  return layout;
}

// The header's attributes but those of the file's layout, each in OpenEXR's encoding of its
// type (record.h), types the library does not know included.
std::vector<HeaderAttribute> Attributes(const Imf::Header& h) {
  std::vector<HeaderAttribute> attributes;
  for (auto it = h.begin(); it != h.end(); ++it) {
    if (IsLayoutAttribute(it.name())) continue;
    Imf::StdOSStream out;
    it.attribute().writeValueTo(out, Imf::EXR_VERSION);
    attributes.push_back({it.name(), it.attribute().typeName(), out.str()});
  }
  return attributes;
}

// Puts `attributes` into `header`, each decoded as OpenEXR reads its type from a file; throws
// WriteError naming `target` and the attribute for a value its type cannot hold.
void PutAttributes(const std::vector<HeaderAttribute>& attributes, Imf::Header& header,
                   const std::string& target) {
  for (const HeaderAttribute& a : attributes) {
    if (IsLayoutAttribute(a.name)) continue;
    try {
      if (a.name.empty() || a.type.empty())
        throw Iex::ArgExc("an attribute needs a name and a type");
      std::unique_ptr<Imf::Attribute> value(Imf::Attribute::knownType(a.type.c_str())
                                                ? Imf::Attribute::newAttribute(a.type.c_str())
                                                : new Imf::OpaqueAttribute(a.type.c_str()));
      Imf::StdISStream in;
      in.str(a.value);
      value->readValueFrom(in, static_cast<int>(a.value.size()), Imf::EXR_VERSION);
      if (static_cast<size_t>(in.tellg()) != a.value.size())
        throw Iex::InputExc("its value is not one of its type");
      header.insert(a.name, *value);
    } catch (const std::exception& e) {
      throw WriteError(Quoted(target) + ": the attribute " + Quoted(a.name) + " of type " +
                       Quoted(a.type) + " cannot be written (" + e.what() + ")");
    }
  }
}

// A file whose parts are all deep holds no image to read or list; said as such, rather than as
// a file of no channels.
void RefuseDeepOnly(Imf::MultiPartInputFile& file, const FileLayout& layout,
                    const std::string& path, const char* nothingTo) {
  int deep = 0;
  for (int p = 0; p < file.parts(); ++p)
    deep += file.header(p).hasType() && Imf::isDeepData(file.header(p).type());
  if (layout.channels.empty() && deep > 0)
    throw FileError(Quoted(path) + ": holds only deep parts (" + std::to_string(deep) +
                    "), which are not read; nothing to " + nothingTo);
}

// Channels stored at fewer samples than pixels (a luminance/chroma file's RY and BY, every
// second pixel of every second line) are not read: the tools take one value per pixel.
void RefuseSubsampled(Imf::MultiPartInputFile& file, const std::vector<ExrChannel>& channels,
                      const std::vector<int>& picked, const std::string& path) {
  std::string list;
  bool chroma = false;
  for (int i : picked) {
    const Imf::Channel& c =
        file.header(channels[i].part).channels().find(channels[i].fileName).channel();
    if (c.xSampling == 1 && c.ySampling == 1) continue;
    list += (list.empty() ? "" : ", ") + channels[i].fileName + " every " +
            std::to_string(c.xSampling) + "x" + std::to_string(c.ySampling) + " pixels";
    const std::string n = SuffixOf(channels[i].fileName);
    chroma = chroma || n == "RY" || n == "BY";
  }
  if (list.empty()) return;
  throw FileError(Quoted(path) + ": " +
                  (chroma ? "a luminance/chroma file (Y, RY, BY), whose chroma is subsampled ("
                          : "subsampled channels (") +
                  list + "); such files are not read: write it as RGB");
}

front::ImageRef ReadExr(const InputFile& input, const std::string& layer,
                        const ReadOptions& options, FileRecord& record,
                        std::optional<WorldToCamera>& worldToCamera) {
  const std::string& path = input.Path();
  const ReadLimits& limits = options.limits;
  const uint64_t chunk = CheckExrHeaders(input, limits);
  FdIStream stream(input);
  Imf::MultiPartInputFile file(stream, ReaderThreads(chunk, limits));
  std::vector<ExrChannel> channels;
  const FileLayout layout = ExrLayout(file, channels);
  RefuseDeepOnly(file, layout, path, "read");
  const Selection selection = SelectChannels(layout, layer, path);
  const std::vector<int>& picked = selection.channels;
  RefuseSubsampled(file, channels, picked, path);
  const ChannelMap map = MapSelection(layout, selection, path, layer);

  const int part = channels[picked.front()].part;
  const Imf::Header& h = file.header(part);
  if (Imf::hasWorldToCamera(h)) {
    const Imath::M44f& m = Imf::worldToCamera(h);
    WorldToCamera values;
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

  // An output made like this file takes the widest type among the channels read, so that a
  // layer of half colour and a float alpha (or depth) narrows nothing when written "like it".
  bool allHalf = true, allUint = true;
  for (int i : picked) {
    const Imf::PixelType t =
        file.header(channels[i].part).channels().find(channels[i].fileName).channel().type;
    allHalf = allHalf && t == Imf::HALF;
    allUint = allUint && t == Imf::UINT;
  }
  record.type = allHalf ? PixelStorage::Half : allUint ? PixelStorage::UInt32 : PixelStorage::Float;
  record.compression = static_cast<int>(h.compression());
  const Imath::Box2i disp = h.displayWindow();
  const FileWindow display{disp.min.x, disp.min.y, disp.max.x, disp.max.y};
  SetWindows(record, {dw.min.x, dw.min.y, dw.max.x, dw.max.y}, display, path);
  record.pixelAspect = h.pixelAspectRatio();
  record.attributes = Attributes(h);

  const int W = static_cast<int>(std::max(w, 0LL)), H = static_cast<int>(std::max(hgt, 0LL));
  front::ImageRef image = front::NewImage(W, H);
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
    if (ReadZipPart(file, p, fb, ReaderThreads(chunk, limits))) continue;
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

bool HalfInExr(const FileRecord& like, OutputType type) {
  const PixelStorage s = like.type;
  return type == OutputType::Half ||
         (type == OutputType::Same && s != PixelStorage::Float && s != PixelStorage::UInt32);
}

Imf::Header ExrHeader(const Image& image, const WriteOptions& options, const std::string& target) {
  const OutputType type = options.type;
  const FileRecord& s = options.like;
  const Imf::PixelType pt = HalfInExr(s, type) ? Imf::HALF : Imf::FLOAT;
  const int W = image.Width(), H = image.Height();
  // The image covers the record's data window from its bottom-left corner (the image's size
  // at the origin for a record of none), in the record's display window (the data window
  // itself for a record of none).
  const front::Box data{s.dataWindow.x0, s.dataWindow.y0, s.dataWindow.x0 + W, s.dataWindow.y0 + H};
  const front::Box frame = s.displayWindow.Empty() ? data : s.displayWindow;
  const FileWindow d = FileWindowOf(data, frame);
  for (long long v : {d.minX, d.minY, d.maxX, d.maxY})
    if (v < INT_MIN || v > INT_MAX)
      throw WriteError(Quoted(target) + ": a data window of " + front::Describe(data) +
                       " lies outside the coordinates an EXR file holds in its frame");
  Imath::Box2i dw(Imath::V2i(static_cast<int>(d.minX), static_cast<int>(d.minY)),
                  Imath::V2i(static_cast<int>(d.maxX), static_cast<int>(d.maxY)));
  Imath::Box2i disp(Imath::V2i(frame.x0, frame.y0), Imath::V2i(frame.x1 - 1, frame.y1 - 1));
  // OpenEXR files need a display window with at least one pixel.
  if (disp.isEmpty()) disp = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(0, 0));
  Imf::Header header(disp, dw, s.pixelAspect);
  PutAttributes(s.attributes, header, target);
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

// The host's pixels as float slices, bottom row last.
Imf::FrameBuffer FloatSlices(const Imf::Header& header, const Image& image) {
  const FlippedRows rows =
      FlipRows(image.Row(0), image.Width(), image.Height(), header.dataWindow());
  const char* names[] = {"R", "G", "B", "A"};
  const size_t offsets[] = {offsetof(FltPixel, R), offsetof(FltPixel, G), offsetof(FltPixel, B),
                            offsetof(FltPixel, A)};
  Imf::FrameBuffer fb;
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c],
              Imf::Slice(Imf::FLOAT, rows.origin + offsets[c], sizeof(FltPixel), rows.yStride));
  return fb;
}

// The frame buffer OpenEXR's writer takes: float channels straight from the host's pixels;
// half channels from `halves`, which it fills, as OpenEXR writes a half channel only from half
// values: converted top row first, in memory order R G B A, on the worker threads.
Imf::FrameBuffer ExrPixels(const Imf::Header& header, const Image& image,
                           std::vector<Imath::half>& halves) {
  if (header.channels().begin().channel().type == Imf::FLOAT) return FloatSlices(header, image);
  const int W = image.Width(), H = image.Height();
  const Imath::Box2i dw = header.dataWindow();
  Imf::FrameBuffer fb;
  halves.resize(static_cast<size_t>(W) * H * 4);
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
  return fb;
}

// Writes the EXR file and returns its length in bytes. ZIP and ZIPS blocks are coded by the
// project's own coder (zip_coder.h), every other compression by OpenEXR's writer.
uint64_t WriteExr(int fd, const std::string& target, const Image& image,
                  const WriteOptions& options) {
  FdStream stream(fd, target);
  const Imf::Header header = ExrHeader(image, options, target);
  const bool empty = image.Width() == 0 || image.Height() == 0;
  // The ZIP coder narrows float to half itself, block by block: no half copy of the frame.
  if (!empty && ZipWritable(header, FloatSlices(header, image))) {
    WriteZipExr(stream, header, FloatSlices(header, image));
  } else {
    std::vector<Imath::half> halves;
    Imf::OutputFile out(stream, header, Imf::globalThreadCount());
    if (!empty) {
      out.setFrameBuffer(ExrPixels(header, image, halves));
      out.writePixels(image.Height());
    }
  }
  // The writer's destructor has written the offset table, reporting nothing.
  if (!stream.Error().empty())
    throw WriteError(Quoted(target) + ": cannot be written (" + stream.Error() + ")");
  return stream.End();
}

// The channels of one layer in a frame buffer: float slices straight from the host's pixels,
// half ones through a copy converted on the worker threads, kept in `halves`.
void InsertLayer(Imf::FrameBuffer& fb, const Image& image, const Imath::Box2i& dw,
                 Imf::PixelType pt, const std::vector<std::string>& names,
                 std::vector<std::vector<Imath::half>>& halves) {
  const int W = image.Width(), H = image.Height();
  if (pt == Imf::FLOAT) {
    const FlippedRows rows = FlipRows(image.Row(0), W, H, dw);
    const size_t offsets[] = {offsetof(FltPixel, R), offsetof(FltPixel, G), offsetof(FltPixel, B),
                              offsetof(FltPixel, A)};
    for (int c = 0; c < 4; ++c)
      fb.insert(names[c],
                Imf::Slice(Imf::FLOAT, rows.origin + offsets[c], sizeof(FltPixel), rows.yStride));
    return;
  }
  std::vector<Imath::half>& h = halves.emplace_back(static_cast<size_t>(W) * H * 4);
  host::ForEachChunk(H, [&](int y) {
    Imath::half* out = h.data() + static_cast<size_t>(H - 1 - y) * W * 4;
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + W; ++p) {
      *out++ = Imath::half(p->R);
      *out++ = Imath::half(p->G);
      *out++ = Imath::half(p->B);
      *out++ = Imath::half(p->A);
    }
  });
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c],
              Imf::Slice::Make(Imf::HALF, h.data() + c, dw.min, W, H, 4 * sizeof(Imath::half)));
}

uint64_t WriteLayers(int fd, const std::string& target, const std::vector<ExrLayer>& layers,
                     const std::vector<std::string>& views, bool parts) {
  std::vector<std::string> used;  // the views of the file, in the run's order
  for (const std::string& v : views)
    for (const ExrLayer& l : layers)
      if (l.view == v && std::find(used.begin(), used.end(), v) == used.end()) used.push_back(v);
  auto viewIndex = [&](const std::string& v) {
    return static_cast<int>(std::find(used.begin(), used.end(), v) - used.begin());
  };
  auto names = [&](const ExrLayer& l, bool inView) {
    std::vector<std::string> n;
    for (const char* c : {"R", "G", "B", "A"}) {
      const std::string base = l.layer.empty() ? c : l.layer + "." + c;
      n.push_back(inView && !l.view.empty() ? Imf::insertViewName(base, used, viewIndex(l.view))
                                            : base);
    }
    return n;
  };
  auto type = [](const ExrLayer& l) {
    return HalfInExr(l.options.like, l.options.type) ? Imf::HALF : Imf::FLOAT;
  };
  FdStream stream(fd, target);
  std::vector<std::vector<Imath::half>> halves;
  halves.reserve(layers.size());
  if (!parts) {
    Imf::Header header = ExrHeader(*layers.front().image, layers.front().options, target);
    header.channels() = Imf::ChannelList();
    if (!used.empty()) Imf::addMultiView(header, used);
    Imf::FrameBuffer fb;
    for (const ExrLayer& l : layers) {
      const Imf::Header own = ExrHeader(*l.image, l.options, target);
      if (own.dataWindow() != header.dataWindow())
        throw WriteError(Quoted(target) + ": its layers " + Quoted(layers.front().layer) + " and " +
                         Quoted(l.layer) +
                         " cover different data windows; one part holds one (--parts writes "
                         "each in a part of its own)");
      for (const std::string& n : names(l, true))
        header.channels().insert(n, Imf::Channel(type(l)));
      InsertLayer(fb, *l.image, header.dataWindow(), type(l), names(l, true), halves);
    }
    {
      Imf::OutputFile out(stream, header, Imf::globalThreadCount());
      out.setFrameBuffer(fb);
      if (layers.front().image->Height() > 0 && layers.front().image->Width() > 0)
        out.writePixels(layers.front().image->Height());
    }
  } else {
    std::vector<Imf::Header> headers;
    for (const ExrLayer& l : layers) {
      Imf::Header h = ExrHeader(*l.image, l.options, target);
      h.channels() = Imf::ChannelList();
      for (const std::string& n : names(l, false)) h.channels().insert(n, Imf::Channel(type(l)));
      h.setName((l.view.empty() ? "" : l.view + ".") + (l.layer.empty() ? "rgba" : l.layer));
      h.setType(Imf::SCANLINEIMAGE);
      if (!l.view.empty()) h.insert("view", Imf::StringAttribute(l.view));
      headers.push_back(std::move(h));
    }
    {
      Imf::MultiPartOutputFile out(stream, headers.data(), static_cast<int>(headers.size()), false,
                                   Imf::globalThreadCount());
      for (size_t i = 0; i < layers.size(); ++i) {
        Imf::OutputPart part(out, static_cast<int>(i));
        Imf::FrameBuffer fb;
        InsertLayer(fb, *layers[i].image, headers[i].dataWindow(), type(layers[i]),
                    names(layers[i], false), halves);
        part.setFrameBuffer(fb);
        if (layers[i].image->Height() > 0 && layers[i].image->Width() > 0)
          part.writePixels(layers[i].image->Height());
      }
    }
  }
  if (!stream.Error().empty())
    throw WriteError(Quoted(target) + ": cannot be written (" + stream.Error() + ")");
  return stream.End();
}

// Every scan-line block the offsets of an EXR file name must lie inside the file: a file cut
// short (a power loss before its data reached the disk) opens, and its header reads.
std::string WhyExrIncomplete(const InputFile& file) {
  const std::string& path = file.Path();
  const uint64_t size = file.Size();
  CoreReading reading{file, {}};
  exr_context_initializer_t init = ReadThrough(reading);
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

class Exr : public Format {
 public:
  bool Holds(const InputFile& file) const override {
    unsigned char magic[4] = {};
    return file.ReadAt(magic, 4, 0) == 4 && magic[0] == 0x76 && magic[1] == 0x2f &&
           magic[2] == 0x31 && magic[3] == 0x01;
  }

  std::string Kind() const override { return "an EXR file"; }

  ImageFootprint Measure(const InputFile& input, const ReadLimits& limits) const override {
    ImageFootprint f;
    const uint64_t chunk = CheckExrHeaders(input, limits);
    FdIStream stream(input);
    Imf::MultiPartInputFile file(stream, 1);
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

  FileLayout Layout(const InputFile& input) const override {
    const std::string& path = input.Path();
    CheckExrHeaders(input, ReadLimits{});
    FdIStream stream(input);
    Imf::MultiPartInputFile file(stream);
    std::vector<ExrChannel> where;
    FileLayout layout = ExrLayout(file, where);
    RefuseDeepOnly(file, layout, path, "list");
    return layout;
  }

  Decoded Read(const InputFile& file, const std::string& what,
               const ReadOptions& options) const override {
    if (!options.colorspace.empty())
      throw FileError(Quoted(file.Path()) +
                      ": EXR files hold scene-linear values; a colour space is for "
                      "files read through OpenImageIO");
    Decoded d;
    d.image = ReadExr(file, what, options, d.record, d.worldToCamera);
    return d;
  }

  std::string WhyIncomplete(const InputFile& file) const override { return WhyExrIncomplete(file); }

  std::string WhyNotWritable(const std::string&) const override { return ""; }

  void CheckWriteOptions(const std::string&, const WriteOptions&) const override {}

  bool StoresHalf(const FileRecord& like, OutputType type) const override {
    return HalfInExr(like, type);
  }

  std::optional<uint64_t> Write(int fd, const std::string&, const std::string& target,
                                const Image& image, const WriteOptions& options) const override {
    return WriteExr(fd, target, image, options);
  }
};

}  // namespace

StagedFile StageExrLayers(const std::string& target, const std::vector<ExrLayer>& layers,
                          const std::vector<std::string>& views, bool parts) {
  return Stage(target, [&](const std::string&, int fd) {
    try {
      return std::optional<uint64_t>(WriteLayers(fd, target, layers, views, parts));
    } catch (const WriteError&) {
      throw;
    } catch (const std::exception& e) {
      throw WriteError(Quoted(target) + ": cannot be written (" + e.what() + ")");
    }
  });
}

const Format& ExrFormat() {
  static const Exr format{};
  return format;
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

namespace {

// As --compression names it.
const char* CompressionName(Imf::Compression c) {
  switch (c) {
    case Imf::NO_COMPRESSION:
      return "none";
    case Imf::RLE_COMPRESSION:
      return "rle";
    case Imf::ZIPS_COMPRESSION:
      return "zips";
    case Imf::ZIP_COMPRESSION:
      return "zip";
    case Imf::PIZ_COMPRESSION:
      return "piz";
    case Imf::PXR24_COMPRESSION:
      return "pxr24";
    case Imf::B44_COMPRESSION:
      return "b44";
    case Imf::B44A_COMPRESSION:
      return "b44a";
    case Imf::DWAA_COMPRESSION:
      return "dwaa";
    case Imf::DWAB_COMPRESSION:
      return "dwab";
    default:
      return "?";
  }
}

const char* LineOrderName(Imf::LineOrder order) {
  return order == Imf::INCREASING_Y   ? "increasing y"
         : order == Imf::DECREASING_Y ? "decreasing y"
                                      : "random y";
}

std::string Number(double v) {
  return front::FormatNumber(v);
}

// An attribute's value as `kestrin layers -v` shows it; the type's name for those it does not
// spell out (previews, key codes, opaque ones).
std::string AttributeText(const Imf::Attribute& a) {
  if (const auto* t = dynamic_cast<const Imf::StringAttribute*>(&a)) return Quoted(t->value());
  if (const auto* t = dynamic_cast<const Imf::IntAttribute*>(&a)) return std::to_string(t->value());
  if (const auto* t = dynamic_cast<const Imf::FloatAttribute*>(&a)) return Number(t->value());
  if (const auto* t = dynamic_cast<const Imf::DoubleAttribute*>(&a)) return Number(t->value());
  if (const auto* t = dynamic_cast<const Imf::V2iAttribute*>(&a))
    return "(" + std::to_string(t->value().x) + ", " + std::to_string(t->value().y) + ")";
  if (const auto* t = dynamic_cast<const Imf::V2fAttribute*>(&a))
    return "(" + Number(t->value().x) + ", " + Number(t->value().y) + ")";
  if (const auto* t = dynamic_cast<const Imf::V3fAttribute*>(&a))
    return "(" + Number(t->value().x) + ", " + Number(t->value().y) + ", " + Number(t->value().z) +
           ")";
  if (const auto* t = dynamic_cast<const Imf::Box2iAttribute*>(&a)) {
    const Imath::Box2i& b = t->value();
    return "(" + std::to_string(b.min.x) + ", " + std::to_string(b.min.y) + ") - (" +
           std::to_string(b.max.x) + ", " + std::to_string(b.max.y) + ")";
  }
  if (const auto* t = dynamic_cast<const Imf::M44fAttribute*>(&a)) {
    std::string m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m += (m.empty() ? "" : " ") + Number(t->value()[r][c]);
    return m;
  }
  if (const auto* t = dynamic_cast<const Imf::M44dAttribute*>(&a)) {
    std::string m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m += (m.empty() ? "" : " ") + Number(t->value()[r][c]);
    return m;
  }
  if (const auto* t = dynamic_cast<const Imf::RationalAttribute*>(&a))
    return std::to_string(t->value().n) + "/" + std::to_string(t->value().d);
  if (const auto* t = dynamic_cast<const Imf::StringVectorAttribute*>(&a)) {
    std::string v;
    for (const std::string& w : t->value()) v += (v.empty() ? "" : ", ") + Quoted(w);
    return "[" + v + "]";
  }
  if (const auto* t = dynamic_cast<const Imf::CompressionAttribute*>(&a))
    return CompressionName(t->value());
  if (const auto* t = dynamic_cast<const Imf::LineOrderAttribute*>(&a))
    return LineOrderName(t->value());
  if (const auto* t = dynamic_cast<const Imf::ChannelListAttribute*>(&a)) {
    std::string v;
    for (auto c = t->value().begin(); c != t->value().end(); ++c)
      v += (v.empty() ? "" : " ") + std::string(c.name());
    return v;
  }
  return std::string("(") + a.typeName() + ")";
}

const char* PixelTypeName(Imf::PixelType t) {
  switch (t) {
    case Imf::HALF:
      return "half";
    case Imf::FLOAT:
      return "float";
    case Imf::UINT:
      return "uint";
    default:
      return "?";
  }
}

}  // namespace

std::vector<PartFacts> ExrFacts(const InputFile& input) {
  CheckExrHeaders(input, ReadLimits{});
  FdIStream stream(input);
  Imf::MultiPartInputFile file(stream, 1);
  std::vector<PartFacts> parts;
  for (int p = 0; p < file.parts(); ++p) {
    const Imf::Header& h = file.header(p);
    PartFacts f;
    if (h.hasName()) f.name = h.name();
    if (h.hasView()) f.view = h.view();
    const Imath::Box2i dw = h.dataWindow(), dsp = h.displayWindow();
    f.data = {dw.min.x, dw.min.y, dw.max.x, dw.max.y};
    f.display = {dsp.min.x, dsp.min.y, dsp.max.x, dsp.max.y};
    f.compression = CompressionName(h.compression());
    f.lineOrder = LineOrderName(h.lineOrder());
    if (h.hasTileDescription()) {
      const Imf::TileDescription& t = h.tileDescription();
      f.tiles = std::to_string(t.xSize) + "x" + std::to_string(t.ySize) +
                (t.mode == Imf::ONE_LEVEL       ? ", one level"
                 : t.mode == Imf::MIPMAP_LEVELS ? ", mipmap levels"
                                                : ", ripmap levels");
    }
    for (auto c = h.channels().begin(); c != h.channels().end(); ++c)
      f.channels.emplace_back(c.name(), PixelTypeName(c.channel().type));
    for (auto a = h.begin(); a != h.end(); ++a)
      f.attributes.emplace_back(a.name(), AttributeText(a.attribute()));
    parts.push_back(std::move(f));
  }
  return parts;
}

}  // namespace kestrin::files
