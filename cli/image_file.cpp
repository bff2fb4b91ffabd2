#include "cli/image_file.h"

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
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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

#include "cli/channels.h"
#include "cli/oiio_module.h"
#include "cli/passes.h"
#include "cli/paths.h"

namespace kestrin::cli {
namespace fs = std::filesystem;
namespace {

std::string Q(const std::string& s) {
  return "\"" + s + "\"";
}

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
    throw FileError(Q(path) + ": the header gives an impossible size " + std::to_string(w) + "x" +
                    std::to_string(h));
  if (w * h > limits.maxPixels)
    throw FileError(Q(path) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                    " pixels is more than the limit of " + std::to_string(limits.maxPixels) +
                    " pixels (raise it with --max-pixels)");
}

// OpenEXR's reader takes memory for what the header claims (an offset per block of lines or per
// tile, the text of each attribute) as it opens a file, before anything can be checked. The
// headers are read first through OpenEXR's core library, which checks every claim against the
// file itself: a header it cannot read is refused with its reason, and every part's size is
// held to the limit, before anything is allocated for either.
void CheckExrHeaders(const std::string& path, const ReadLimits& limits) {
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
    throw FileError(Q(path) + ": not a readable image file (" +
                    (why.empty() ? exr_get_default_error_message(r) : why) + ")");
  int parts = 0;
  if (exr_get_count(ctx, &parts) != EXR_ERR_SUCCESS) return;
  for (int p = 0; p < parts; ++p) {
    exr_attr_box2i_t dw;
    if (exr_get_data_window(ctx, p, &dw) != EXR_ERR_SUCCESS) continue;
    const long long w = static_cast<long long>(dw.max.x) - dw.min.x + 1;
    const long long h = static_cast<long long>(dw.max.y) - dw.min.y + 1;
    CheckSize(std::max(w, 0LL), std::max(h, 0LL), path, limits);
  }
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
  return MapChannels(names, Q(path) + (layer.empty() ? "" : " layer " + Q(layer)));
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
  CheckExrHeaders(path, limits);
  Imf::MultiPartInputFile file(path.c_str(), Imf::globalThreadCount());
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
  for (int i : picked) {
    const Imath::Box2i other = file.header(channels[i].part).dataWindow();
    if (other != dw)
      throw FileError(Q(path) + ": the parts holding " + Q(layer) + " have different data windows");
  }

  ImageStorage storage;
  const Imf::PixelType type = h.channels().find(channels[picked.front()].fileName).channel().type;
  storage.type = type == Imf::HALF   ? PixelStorage::Half
                 : type == Imf::UINT ? PixelStorage::UInt32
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

void WriteExr(const std::string& path, const Image& image, const WriteOptions& options) {
  const OutputType type = options.type;
  const ImageStorage& s = image.Storage();
  Imf::PixelType pt = Imf::FLOAT;
  if (type == OutputType::Half ||
      (type == OutputType::Same && s.type != PixelStorage::Float && s.type != PixelStorage::UInt32))
    pt = Imf::HALF;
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
  Imf::OutputFile out(path.c_str(), header, Imf::globalThreadCount());
  if (W == 0 || H == 0) return;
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
  tbb::parallel_for(tbb::blocked_range<int>(0, H), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      Imath::half* h = halves.data() + static_cast<size_t>(H - 1 - y) * W * 4;
      for (const FltPixel* p = image.Row(y); p != image.Row(y) + W; ++p) {
        *h++ = Imath::half(p->R);
        *h++ = Imath::half(p->G);
        *h++ = Imath::half(p->B);
        *h++ = Imath::half(p->A);
      }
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
    throw FileError(Q(path) + ": not a readable image file (" + error + ")");
  CheckSize(px.width, px.height, path, options.limits);
  const FileLayout layout = OtherLayout(px);
  const Selection selection = SelectChannels(layout, layer, path);
  const ChannelMap map = MapSelection(layout, selection, path, layer);
  if (!oiio.read(path.c_str(), px, options.colorspace.c_str(), options.raw, error))
    throw FileError(Q(path) + ": cannot be read (" + error + ")");
  ImageStorage storage;
  storage.type = px.storage;
  front::ImageRef image = front::NewImage(px.width, px.height, storage);
  FillFromInterleaved(*image, map, px.data.data(), px.channels.size(), selection.channels);
  return image;
}

void WriteOther(const std::string& path, const std::string& target, const Image& image,
                const WriteOptions& options) {
  const OiioModule& oiio = Oiio();
  std::vector<float> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  CopyToInterleaved(image, rgba.data());
  PixelStorage storage = image.Storage().type;
  if (options.type == OutputType::Float) storage = PixelStorage::Float;
  if (options.type == OutputType::Half) storage = PixelStorage::Half;
  std::string error;
  if (!oiio.write(path.c_str(), target.c_str(), rgba.data(), image.Width(), image.Height(), storage,
                  options.colorspace.c_str(), options.raw, error))
    throw FileError(Q(target) + ": cannot be written (" + error + ")");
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
      throw FileError(Q(path) + ": the world-to-camera matrix cannot be inverted");
    // (M^-1)^T: the cofactors of M over its determinant.
    const double cof[9] = {e * k - f * h,    -(d * k - f * g), d * h - e * g,
                           -(b * k - c * h), a * k - c * g,    -(a * h - b * g),
                           b * f - c * e,    -(a * f - c * d), a * e - b * d};
    for (int i = 0; i < 9; ++i) t[i] = cof[i] / det;
  }
  const bool point = space == PassSpace::Positions, encoded = space == PassSpace::Normals01;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, image.Height()), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y)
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

front::ImageRef ReadImage(const std::string& spec, const ReadOptions& options) {
  const std::string path = FilePathOf(spec);
  const std::string layer = path.size() < spec.size() ? spec.substr(path.size() + 1) : "";
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileError(Q(path) + ": no such file");
  if (fs::is_directory(path, ec)) throw FileError(Q(path) + ": is a directory, not an image file");
  if (access(path.c_str(), R_OK) != 0)
    throw FileError(Q(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  try {
    front::ImageRef image;
    std::optional<Matrix> fromFile;
    if (IsExr(path)) {
      if (!options.colorspace.empty())
        throw FileError(Q(path) +
                        ": EXR files hold scene-linear values; a colour space is for "
                        "files read through OpenImageIO");
      image = ReadExr(path, layer, options, fromFile);
    } else {
      image = ReadOther(path, layer, options);
    }
    if (options.toCamera != PassSpace::AsIs) {
      const std::optional<Matrix>& m = options.worldToCamera ? options.worldToCamera : fromFile;
      if (!m)
        throw FileError(Q(path) +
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
    throw FileError(Q(path) + ": not a readable image file (" + e.what() + ")");
  }
}

mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

void WriteThroughTemporary(const std::string& target,
                           const std::function<void(const std::string&)>& write) {
  const fs::path t(target);
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw FileError(Q(target) + ": the folder does not exist");
  // The file is written beside its target under a temporary name and renamed into place, so
  // that no reader ever sees a partial file and a failing run leaves no file behind.
  const std::string ext = t.extension().string();
  std::string name = (dir / ("." + t.filename().string() + ".kestrin-XXXXXX")).string() + ext;
  const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0) throw FileError(Q(target) + ": cannot be written (" + std::strerror(errno) + ")");
  // mkstemps makes the file readable by its owner only; an output gets what any new file gets.
  fchmod(fd, 0666 & ~ProcessUmask());
  close(fd);
  TemporaryFiles::Add(name);
  try {
    write(name);
    if (std::rename(name.c_str(), target.c_str()) != 0)
      throw FileError(Q(target) + ": cannot be written (" + std::strerror(errno) + ")");
  } catch (const FileError&) {
    std::remove(name.c_str());
    TemporaryFiles::Remove(name);
    throw;
  } catch (const std::exception& e) {
    std::remove(name.c_str());
    TemporaryFiles::Remove(name);
    throw FileError(Q(target) + ": cannot be written (" + e.what() + ")");
  }
  TemporaryFiles::Remove(name);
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
    throw std::invalid_argument(Q(text) +
                                ": not a compression (none, rle, zips, zip, piz, pxr24, b44, "
                                "dwaa, dwab)");
  ExrCompression c{static_cast<int>(m->method), std::nullopt};
  if (colon == std::string::npos) return c;
  const std::string word = text.substr(colon + 1);
  if (m->maxLevel == 0) throw std::invalid_argument(Q(text) + ": " + m->name + " has no level");
  const std::optional<double> level = front::ParseNumber(word);
  const bool whole = m->method == Imf::ZIP_COMPRESSION || m->method == Imf::ZIPS_COMPRESSION;
  if (!level || !(*level >= m->minLevel && *level <= m->maxLevel) ||
      (whole && *level != std::floor(*level)))
    throw std::invalid_argument(Q(text) + ": the level of " + m->name + " is " +
                                (whole ? "a whole number from 0 to 9" : "a number from 0 to 1e6"));
  c.level = level;
  return c;
}

void CheckWriteOptions(const std::string& path, const WriteOptions& options) {
  if (options.compression && !HasExrExtension(path))
    throw FileError(Q(path) + ": a compression is for EXR outputs");
}

void WriteImage(const std::string& target, const Image& image, const WriteOptions& options) {
  CheckWriteOptions(target, options);
  WriteThroughTemporary(target, [&](const std::string& tmp) {
    if (HasExrExtension(target)) {
      WriteExr(tmp, image, options);
    } else {
      WriteOther(tmp, target, image, options);
    }
  });
}

void WriteDisplayPicture(const std::string& target, const std::vector<float>& rgba, int width,
                         int height, const std::vector<OiioLabel>& labels,
                         const std::string& colorspace) {
  const OiioModule& oiio = Oiio();
  WriteThroughTemporary(target, [&](const std::string& tmp) {
    std::string error;
    if (!oiio.writeDisplay(tmp.c_str(), target.c_str(), rgba.data(), width, height, labels,
                           colorspace.c_str(), error))
      throw FileError(Q(target) + ": cannot be written (" + error + ")");
  });
}

FileLayout ReadLayout(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw FileError(Q(path) + ": no such file");
  try {
    if (IsExr(path)) {
      CheckExrHeaders(path, ReadLimits{});
      Imf::MultiPartInputFile file(path.c_str());
      std::vector<ExrChannel> where;
      return ExrLayout(file, where);
    }
    OiioPixels px;
    std::string error;
    if (!Oiio().probe(path.c_str(), px, error))
      throw FileError(Q(path) + ": not a readable image file (" + error + ")");
    return OtherLayout(px);
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(Q(path) + ": not a readable image file (" + e.what() + ")");
  }
}

// The folder of the binary that holds this code: the command, or the Python module. The
// OpenImageIO module sits beside either.
fs::path CodeDir() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&CodeDir), &where) && where.dli_fname)
    return fs::path(where.dli_fname).parent_path();
  return ExecutableDir();
}

const OiioModule& Oiio() {
  static std::once_flag once;
  static const OiioModule* module = nullptr;
  static std::string error;
  std::call_once(once, [] {
    const std::string path = (CodeDir() / "kestrin_oiio.so").string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      error = why ? why : path;
      return;
    }
    auto entry = reinterpret_cast<const OiioModule* (*)()>(dlsym(handle, "kestrin_oiio_module"));
    if (entry) module = entry();
  });
  if (!module)
    throw FileError("the OpenImageIO module for non-EXR files cannot be loaded (" + error + ")");
  return *module;
}

}  // namespace kestrin::cli
