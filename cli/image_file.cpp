#include "cli/image_file.h"

#include <Iex.h>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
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
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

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

// Fills the host image from a selected, mapped list of channels; fetch(i, x, y) reads
// channel i of the selection.
template <class Fetch>
void FillMapped(Image& image, const ChannelMap& m, Fetch&& fetch) {
  for (int y = 0; y < image.Height(); ++y) {
    FltPixel* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      FltPixel& p = row[x];
      p.R = m.r >= 0 ? fetch(m.r, x, y) : 0.0f;
      p.G = m.grey ? p.R : (m.g >= 0 ? fetch(m.g, x, y) : 0.0f);
      p.B = m.grey ? p.R : (m.b >= 0 ? fetch(m.b, x, y) : 0.0f);
      p.A = m.a >= 0 ? fetch(m.a, x, y) : 1.0f;
    }
  }
}

struct ExrChannel {
  int part;
  std::string fileName;  // as stored in its part
};

const char* TypeName(Imf::PixelType t) {
  return t == Imf::HALF ? "half" : t == Imf::UINT ? "uint" : "float";
}

// The channels of every image part, each with its view and its name within the view.
// Multi-part files name views in a `view` attribute per part; single-part files list them in
// `multiView`, the first (default) view's channels unprefixed or prefixed, the others prefixed.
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
      FileChannel c{partView ? partView->value() : "", name, TypeName(it.channel().type)};
      if (multiView && !multiView->value().empty()) {
        const std::string first = name.substr(0, name.find('.'));
        const auto& views = multiView->value();
        const bool prefixed = name.find('.') != std::string::npos &&
                              std::find(views.begin(), views.end(), first) != views.end();
        c.view = prefixed ? first : views.front();
        if (prefixed) c.name = name.substr(first.size() + 1);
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
                        const ReadLimits& limits) {
  CheckExrHeaders(path, limits);
  Imf::MultiPartInputFile file(path.c_str(), Imf::globalThreadCount());
  std::vector<ExrChannel> channels;
  const FileLayout layout = ExrLayout(file, channels);
  const std::vector<int> picked = SelectChannels(layout, layer, path);
  std::vector<std::string> pickedNames;
  for (int i : picked) pickedNames.push_back(layout.channels[i].name);
  const ChannelMap map =
      MapChannels(pickedNames, Q(path) + (layer.empty() ? "" : " layer " + Q(layer)));

  const int part = channels[picked.front()].part;
  const Imf::Header& h = file.header(part);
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
  const size_t xs = sizeof(FltPixel), ys = xs * static_cast<size_t>(W);
  char* origin = reinterpret_cast<char*>(image->Row(0)) -
                 (static_cast<ptrdiff_t>(dw.min.x) * static_cast<ptrdiff_t>(xs) +
                  static_cast<ptrdiff_t>(dw.min.y) * static_cast<ptrdiff_t>(ys));
  const std::pair<int, size_t> targets[] = {{map.r, offsetof(FltPixel, R)},
                                            {map.g, offsetof(FltPixel, G)},
                                            {map.b, offsetof(FltPixel, B)},
                                            {map.a, offsetof(FltPixel, A)}};
  std::map<int, Imf::FrameBuffer> buffers;
  for (const auto& [index, offset] : targets) {
    if (index < 0) continue;
    const ExrChannel& c = channels[picked[index]];
    buffers[c.part].insert(c.fileName, Imf::Slice(Imf::FLOAT, origin + offset, xs, ys));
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

void WriteExr(const std::string& path, const Image& image, OutputType type) {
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
  for (const char* c : {"R", "G", "B", "A"}) header.channels().insert(c, Imf::Channel(pt));
  Imf::OutputFile out(path.c_str(), header, Imf::globalThreadCount());
  if (W == 0 || H == 0) return;
  const ptrdiff_t offset = static_cast<ptrdiff_t>(dw.min.x) + static_cast<ptrdiff_t>(dw.min.y) * W;
  Imf::FrameBuffer fb;
  if (pt == Imf::FLOAT) {
    // Float channels are written straight from the host's pixels.
    const size_t xs = sizeof(FltPixel), ys = xs * static_cast<size_t>(W);
    char* origin = reinterpret_cast<char*>(const_cast<FltPixel*>(image.Row(0))) -
                   offset * static_cast<ptrdiff_t>(xs);
    fb.insert("R", Imf::Slice(Imf::FLOAT, origin + offsetof(FltPixel, R), xs, ys));
    fb.insert("G", Imf::Slice(Imf::FLOAT, origin + offsetof(FltPixel, G), xs, ys));
    fb.insert("B", Imf::Slice(Imf::FLOAT, origin + offsetof(FltPixel, B), xs, ys));
    fb.insert("A", Imf::Slice(Imf::FLOAT, origin + offsetof(FltPixel, A), xs, ys));
    out.setFrameBuffer(fb);
    out.writePixels(H);
    return;
  }
  // OpenEXR writes a half channel only from half values: convert, in memory order R G B A.
  std::vector<Imath::half> halves(static_cast<size_t>(W) * H * 4);
  Imath::half* h = halves.data();
  for (int y = 0; y < H; ++y)
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + W; ++p) {
      *h++ = Imath::half(p->R);
      *h++ = Imath::half(p->G);
      *h++ = Imath::half(p->B);
      *h++ = Imath::half(p->A);
    }
  const size_t xs = 4 * sizeof(Imath::half), ys = xs * static_cast<size_t>(W);
  char* origin = reinterpret_cast<char*>(halves.data()) - offset * static_cast<ptrdiff_t>(xs);
  const char* names[] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c], Imf::Slice(Imf::HALF, origin + c * sizeof(Imath::half), xs, ys));
  out.setFrameBuffer(fb);
  out.writePixels(H);
}

FileLayout OtherLayout(const OiioPixels& px) {
  FileLayout layout;
  const char* type = px.storage == PixelStorage::UInt8    ? "uint8"
                     : px.storage == PixelStorage::UInt16 ? "uint16"
                     : px.storage == PixelStorage::Half   ? "half"
                                                          : "float";
  for (const std::string& c : px.channels) layout.channels.push_back({"", c, type});
  return layout;
}

front::ImageRef ReadOther(const std::string& path, const std::string& layer,
                          const ReadLimits& limits) {
  const OiioModule& oiio = Oiio();
  OiioPixels px;
  std::string error;
  if (!oiio.probe(path.c_str(), px, error))
    throw FileError(Q(path) + ": not a readable image file (" + error + ")");
  CheckSize(px.width, px.height, path, limits);
  if (!oiio.read(path.c_str(), px, error))
    throw FileError(Q(path) + ": cannot be read (" + error + ")");
  const std::vector<int> picked = SelectChannels(OtherLayout(px), layer, path);
  std::vector<std::string> pickedNames;
  for (int i : picked) pickedNames.push_back(px.channels[i]);
  const ChannelMap map = MapChannels(pickedNames, Q(path));
  ImageStorage storage;
  storage.type = px.storage;
  front::ImageRef image = front::NewImage(px.width, px.height, storage);
  const size_t n = px.channels.size();
  FillMapped(*image, map, [&](int i, int x, int y) {
    return px.data[(static_cast<size_t>(y) * px.width + x) * n + picked[i]];
  });
  return image;
}

void WriteOther(const std::string& path, const std::string& target, const Image& image,
                OutputType type) {
  const OiioModule& oiio = Oiio();
  std::vector<float> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  float* o = rgba.data();
  for (int y = 0; y < image.Height(); ++y)
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      *o++ = p->R;
      *o++ = p->G;
      *o++ = p->B;
      *o++ = p->A;
    }
  PixelStorage storage = image.Storage().type;
  if (type == OutputType::Float) storage = PixelStorage::Float;
  if (type == OutputType::Half) storage = PixelStorage::Half;
  std::string error;
  if (!oiio.write(path.c_str(), target.c_str(), rgba.data(), image.Width(), image.Height(), storage,
                  error))
    throw FileError(Q(target) + ": cannot be written (" + error + ")");
}

}  // namespace

ChannelMap MapChannels(const std::vector<std::string>& names, const std::string& what) {
  ChannelMap m;
  std::vector<int> colour;
  for (size_t i = 0; i < names.size(); ++i) {
    if (ChannelRank(SuffixOf(names[i])) == kAlphaRank && m.a < 0) {
      m.a = static_cast<int>(i);
    } else {
      colour.push_back(static_cast<int>(i));
    }
  }
  std::stable_sort(colour.begin(), colour.end(), [&](int a, int b) {
    const int ra = ChannelRank(SuffixOf(names[a])), rb = ChannelRank(SuffixOf(names[b]));
    return ra != rb ? ra < rb : names[a] < names[b];
  });
  if (colour.size() == 1) {
    m.r = colour[0];
    m.grey = true;
  } else if (colour.size() <= 3) {
    if (colour.size() > 0) m.r = colour[0];
    if (colour.size() > 1) m.g = colour[1];
    if (colour.size() > 2) m.b = colour[2];
  } else {
    auto byName = [&](const char* a, const char* b) {
      for (int i : colour) {
        const std::string s = LowerCase(SuffixOf(names[i]));
        if (s == a || s == b) return i;
      }
      return -1;
    };
    m.r = byName("r", "red");
    m.g = byName("g", "green");
    m.b = byName("b", "blue");
    if (m.r < 0 || m.g < 0 || m.b < 0) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
      throw FileError(what + ": " + std::to_string(names.size()) +
                      " channels without R, G and B among them (" + list + ")");
    }
  }
  if (colour.empty() && m.a >= 0) {  // an alpha channel alone is a grey image
    m.r = m.a;
    m.grey = true;
    m.a = -1;
  }
  return m;
}

std::string FilePathOf(const std::string& spec) {
  std::error_code ec;
  const auto colon = spec.rfind(':');
  if (fs::exists(spec, ec) || colon == std::string::npos || colon == 0) return spec;
  return spec.substr(0, colon);
}

front::ImageRef ReadImage(const std::string& spec, const ReadLimits& limits) {
  const std::string path = FilePathOf(spec);
  const std::string layer = path.size() < spec.size() ? spec.substr(path.size() + 1) : "";
  std::error_code ec;
  if (!fs::exists(path, ec)) throw FileError(Q(path) + ": no such file");
  if (fs::is_directory(path, ec)) throw FileError(Q(path) + ": is a directory, not an image file");
  if (access(path.c_str(), R_OK) != 0)
    throw FileError(Q(path) + ": cannot be opened (" + std::strerror(errno) + ")");
  try {
    if (IsExr(path)) return ReadExr(path, layer, limits);
    return ReadOther(path, layer, limits);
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

void WriteImage(const std::string& target, const Image& image, OutputType type) {
  WriteThroughTemporary(target, [&](const std::string& tmp) {
    if (HasExrExtension(target)) {
      WriteExr(tmp, image, type);
    } else {
      WriteOther(tmp, target, image, type);
    }
  });
}

void WriteLabelledPicture(const std::string& target, const std::vector<float>& rgba, int width,
                          int height, const std::vector<OiioLabel>& labels) {
  const OiioModule& oiio = Oiio();
  WriteThroughTemporary(target, [&](const std::string& tmp) {
    std::string error;
    if (!oiio.writeLabelled(tmp.c_str(), target.c_str(), rgba.data(), width, height, labels, error))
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

const OiioModule& Oiio() {
  static std::once_flag once;
  static const OiioModule* module = nullptr;
  static std::string error;
  std::call_once(once, [] {
    const std::string path = (ExecutableDir() / "kestrin_oiio.so").string();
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
