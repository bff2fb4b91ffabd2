// The OpenImageIO module: reading and writing every non-EXR format, loaded on first use.
#include "files/oiio_module.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "files/header.h"

namespace kestrin::files {

namespace {

PixelStorage StorageOf(OIIO::TypeDesc t) {
  if (t == OIIO::TypeDesc::UINT8 || t == OIIO::TypeDesc::INT8) return PixelStorage::UInt8;
  if (t == OIIO::TypeDesc::UINT16 || t == OIIO::TypeDesc::INT16) return PixelStorage::UInt16;
  if (t == OIIO::TypeDesc::HALF) return PixelStorage::Half;
  return PixelStorage::Float;
}

OIIO::TypeDesc TypeOf(PixelStorage s) {
  switch (s) {
    case PixelStorage::UInt8:
      return OIIO::TypeDesc::UINT8;
    case PixelStorage::UInt16:
      return OIIO::TypeDesc::UINT16;
    case PixelStorage::Half:
      return OIIO::TypeDesc::HALF;
    case PixelStorage::Float:
    case PixelStorage::UInt32:
      return OIIO::TypeDesc::FLOAT;
  }
  return OIIO::TypeDesc::FLOAT;
}

bool IsIntegerCoded(OIIO::TypeDesc t) {
  return t.basetype != OIIO::TypeDesc::FLOAT && t.basetype != OIIO::TypeDesc::HALF &&
         t.basetype != OIIO::TypeDesc::DOUBLE;
}

const OIIO::ColorConfig& Colours() {
  static const OIIO::ColorConfig config;  // $OCIO when set
  return config;
}

std::string SceneLinear() {
  const char* linear = Colours().getColorSpaceNameByRole("scene_linear");
  return linear && *linear ? linear : "linear";
}

std::string OrSrgb(const char* colorspace) {
  return colorspace && *colorspace ? colorspace : "sRGB";
}

// Converts the colour channels of interleaved floats between two colour spaces; the alpha
// channel (`alpha`, -1 for none) keeps its values, as Nuke's reads and writes keep it.
bool Convert(float* data, int width, int height, int channels, int alpha, const std::string& from,
             const std::string& to, std::string& error) {
  if (OIIO::Strutil::iequals(from, to)) return true;
  OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::FLOAT);
  OIIO::ImageBuf buf(spec, data);  // wraps the caller's pixels
  std::vector<float> kept;
  const size_t n = static_cast<size_t>(width) * height;
  if (alpha >= 0)
    for (size_t i = 0; i < n; ++i) kept.push_back(data[i * channels + alpha]);
  if (!OIIO::ImageBufAlgo::colorconvert(buf, buf, from, to, false, "", "",
                                        const_cast<OIIO::ColorConfig*>(&Colours()))) {
    error = "no colour conversion from " + from + " to " + to + " (" + buf.geterror() + ")";
    return false;
  }
  if (alpha >= 0)
    for (size_t i = 0; i < n; ++i) data[i * channels + alpha] = kept[i];
  return true;
}

// An input opened through the caller's descriptor, never by its name again: through a proxy
// over the descriptor where the reader takes one, otherwise through /proc/self/fd/N, which
// opens the file the descriptor holds. The reader is the one the name's extension calls for,
// or the first that knows the file's bytes.
struct Source {
  FILE* file = nullptr;
  std::unique_ptr<OIIO::Filesystem::IOFile> proxy;
  OIIO::ImageInput::unique_ptr in;
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    in.reset();
    proxy.reset();
    if (file) fclose(file);
  }
};

bool OpenInput(int fd, const char* path, const OIIO::ImageSpec& config, Source& s,
               std::string& error) {
  // The reader by the extension alone: OpenImageIO, given the file's name, would open it.
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  auto named = ext.empty() ? nullptr : OIIO::ImageInput::create(ext, false, &config);
  if (!named) OIIO::geterror();  // no reader by the extension: the bytes decide below
  const std::string same = "/proc/self/fd/" + std::to_string(fd);
  OIIO::ImageSpec spec;
  if (named && named->supports("ioproxy")) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    s.file = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (!s.file) {
      error = std::strerror(errno);
      if (copy >= 0) close(copy);
      return false;
    }
    s.proxy = std::make_unique<OIIO::Filesystem::IOFile>(s.file, OIIO::Filesystem::IOProxy::Read);
    OIIO::Filesystem::IOProxy* p = s.proxy.get();
    OIIO::ImageSpec through = config;
    through.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &p);
    named->set_ioproxy(p);
    if (named->open(path, spec, through)) s.in = std::move(named);
  } else if (named && named->open(same, spec, config)) {
    s.in = std::move(named);
  }
  if (!s.in) {
    if (named) named->geterror();
    // Not of the format its name says: every reader tries the bytes, by the descriptor.
    s.in = OIIO::ImageInput::open(same, &config);
  }
  if (!s.in) {
    error = OIIO::geterror();
    if (error.empty()) error = "unknown format";
    return false;
  }
  return true;
}

// OpenImageIO's names for the OpenEXR attributes it renames, and OpenEXR's.
constexpr std::pair<const char*, const char*> kRenamed[] = {
    {"worldtocamera", "worldToCamera"},
    {"worldtoscreen", "worldToNDC"},
    {"Copyright", "owner"},
    {"ImageDescription", "comments"},
    {"DateTime", "capDate"},
    {"FramesPerSecond", "framesPerSecond"},
    {"smpte:TimeCode", "timeCode"},
    {"smpte:KeyCode", "keyCode"},
};

std::string ExrName(const std::string& name) {
  for (const auto& [oiio, exr] : kRenamed)
    if (name == oiio) return exr;
  return name;
}

std::string OiioName(const std::string& name) {
  for (const auto& [oiio, exr] : kRenamed)
    if (name == exr) return oiio;
  return name;
}

// Attributes that describe how a file stores its pixels, or what OpenImageIO says of itself.
bool IsStorageAttribute(const std::string& name) {
  static constexpr const char* kPrefixes[] = {"oiio:", "openexr:", "tiff:", "png:", "jpeg:"};
  for (const char* p : kPrefixes)
    if (name.rfind(p, 0) == 0) return true;
  return name == "compression" || name == "planarconfig" || name == "PixelAspectRatio" ||
         name == "BitsPerSample" || name == "Orientation" || IsLayoutAttribute(name);
}

// The OpenEXR type of an OpenImageIO type that has one, with OpenEXR's integer types.
struct TypePair {
  OIIO::TypeDesc oiio;
  const char* exr;
};
const TypePair kTypes[] = {
    {OIIO::TypeInt, "int"},
    {OIIO::TypeFloat, "float"},
    {OIIO::TypeDesc::DOUBLE, "double"},
    {OIIO::TypeMatrix44, "m44f"},
    {OIIO::TypeMatrix33, "m33f"},
    {OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC2), "v2f"},
    {OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, OIIO::TypeDesc::VEC3), "v3f"},
    {OIIO::TypeDesc(OIIO::TypeDesc::INT, 2), "v2i"},
    {OIIO::TypeTimeCode, "timecode"},
    {OIIO::TypeKeyCode, "keycode"},
    {OIIO::TypeRational, "rational"},
};

// A value OpenImageIO holds as the same bytes OpenEXR stores (little-endian numbers of the
// same widths), or as texts; others are left out.
std::optional<HeaderAttribute> AttributeOf(const OIIO::ParamValue& p) {
  const std::string name = p.name().string();
  if (IsStorageAttribute(name) || p.nvalues() != 1) {
    if (p.type().basetype == OIIO::TypeDesc::STRING && !IsStorageAttribute(name)) {
      std::vector<std::string> texts;
      for (int i = 0; i < p.nvalues() * std::max(1, p.type().arraylen); ++i)
        texts.emplace_back(static_cast<const OIIO::ustring*>(p.data())[i].string());
      return TextAttribute(ExrName(name), "stringvector", texts);
    }
    return std::nullopt;
  }
  if (p.type() == OIIO::TypeString) return TextAttribute(ExrName(name), "string", {p.get_string()});
  if (p.type().basetype == OIIO::TypeDesc::STRING && p.type().arraylen > 0) {
    std::vector<std::string> texts;
    for (int i = 0; i < p.type().arraylen; ++i)
      texts.emplace_back(static_cast<const OIIO::ustring*>(p.data())[i].string());
    return TextAttribute(ExrName(name), "stringvector", texts);
  }
  for (const TypePair& t : kTypes)
    if (p.type().equivalent(t.oiio))
      return HeaderAttribute{ExrName(name), t.exr,
                             std::string(static_cast<const char*>(p.data()), p.type().size())};
  return std::nullopt;
}

void PutAttribute(OIIO::ImageSpec& spec, const HeaderAttribute& a) {
  const std::string name = OiioName(a.name);
  if (IsStorageAttribute(name)) return;
  if (a.type == "string") return spec.attribute(name, a.value);
  if (a.type == "stringvector") {
    const auto texts = AttributeTexts(a);
    if (!texts || texts->empty()) return;
    std::vector<OIIO::ustring> u(texts->begin(), texts->end());
    return spec.attribute(name, OIIO::TypeDesc(OIIO::TypeDesc::STRING, static_cast<int>(u.size())),
                          u.data());
  }
  for (const TypePair& t : kTypes)
    if (a.type == t.exr && a.value.size() == t.oiio.size())
      return spec.attribute(name, t.oiio, a.value.data());
}

bool Probe(int fd, const char* path, OiioPixels& px, std::string& error) {
  Source source;
  if (!OpenInput(fd, path, OIIO::ImageSpec(), source, error)) return false;
  OIIO::ImageInput* in = source.in.get();
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.depth > 1) {
    error = "a volume image of " + std::to_string(spec.depth) + " slices, not a picture";
    return false;
  }
  px.width = spec.width;
  px.height = spec.height;
  px.channels.clear();
  for (int c = 0; c < spec.nchannels; ++c)
    px.channels.push_back(c < static_cast<int>(spec.channelnames.size()) ? spec.channelnames[c]
                                                                         : "c" + std::to_string(c));
  px.storage = StorageOf(spec.format);
  px.colorspace = spec.get_string_attribute("oiio:ColorSpace");
  px.x = spec.x;
  px.y = spec.y;
  px.fullX = spec.full_x;
  px.fullY = spec.full_y;
  px.fullWidth = spec.full_width;
  px.fullHeight = spec.full_height;
  px.pixelAspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
  px.attributes.clear();
  for (const OIIO::ParamValue& p : spec.extra_attribs)
    if (auto a = AttributeOf(p)) px.attributes.push_back(std::move(*a));
  return true;
}

// Channels are taken and stored as the file holds them: a format that keeps its colour apart
// from alpha (PNG, TIFF) is neither multiplied by alpha on read nor divided by it on write, as
// Nuke's Read and Write leave them by default, so a file read and written again keeps its
// values.
OIIO::ImageSpec AsStored() {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  return config;
}

bool Read(int fd, const char* path, OiioPixels& px, int chbegin, int chend, const char* colorspace,
          bool raw, std::string& error) {
  Source source;
  if (!OpenInput(fd, path, AsStored(), source, error)) return false;
  OIIO::ImageInput* in = source.in.get();
  // One thread per reader: the frames of a sequence are read in parallel already, and
  // OpenImageIO's TIFF reader has been seen to free a buffer its other threads still used.
  in->threads(1);
  const OIIO::ImageSpec& spec = in->spec();
  // The header the caller checked must still be the file's.
  if (spec.depth > 1 || spec.width != px.width || spec.height != px.height ||
      spec.nchannels != static_cast<int>(px.channels.size()) || chbegin < 0 ||
      chend > spec.nchannels || chbegin >= chend) {
    error = "the file changed while it was read";
    return false;
  }
  const int n = chend - chbegin;
  const size_t row = static_cast<size_t>(spec.width) * static_cast<size_t>(n);
  px.data.clear();
  // A reader may return true and only record a failure (a truncated JPEG or TIFF).
  auto failed = [&](bool ok) {
    if (ok && !in->has_error()) return false;
    error = in->geterror();
    if (error.empty()) error = "the pixels cannot be read";
    return true;
  };
  if (spec.tile_width > 0) {
    px.data.resize(row * static_cast<size_t>(spec.height));
    if (failed(in->read_image(0, 0, chbegin, chend, OIIO::TypeDesc::FLOAT, px.data.data())))
      return false;
  } else {
    constexpr int kRows = 64;
    for (int y = 0; y < spec.height; y += kRows) {
      const int y1 = std::min(spec.height, y + kRows);
      px.data.resize(row * static_cast<size_t>(y1));
      if (failed(in->read_scanlines(0, 0, spec.y + y, spec.y + y1, 0, chbegin, chend,
                                    OIIO::TypeDesc::FLOAT,
                                    px.data.data() + row * static_cast<size_t>(y))))
        return false;
    }
  }
  const bool named = colorspace && *colorspace;
  if (raw || (!named && !IsIntegerCoded(spec.format))) return true;
  const std::string from = named ? colorspace : OrSrgb(px.colorspace.c_str());
  const int alpha = spec.alpha_channel >= chbegin && spec.alpha_channel < chend
                        ? spec.alpha_channel - chbegin
                        : -1;
  return Convert(px.data.data(), spec.width, spec.height, n, alpha, from, SceneLinear(), error);
}

// Opens `out` on `path`, or on `bytes` in memory where its writer can write there.
bool Open(OIIO::ImageOutput& out, const char* path, OIIO::ImageSpec spec,
          std::unique_ptr<OIIO::Filesystem::IOProxy>& proxy, std::vector<unsigned char>& bytes,
          std::string& error) {
  bytes.clear();
  // OpenImageIO 2.4's TIFF writer, with libtiff 4.5, records a failure writing its (empty)
  // Exif directory on every file; outputs carry no Exif data.
  spec.attribute("tiff:write_exif", 0);
  if (out.supports("ioproxy")) {
    proxy = std::make_unique<OIIO::Filesystem::IOVecOutput>(bytes);
    OIIO::Filesystem::IOProxy* p = proxy.get();
    spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &p);
    out.set_ioproxy(p);
  }
  if (!out.open(path, spec)) {
    error = out.geterror();
    if (error.empty()) error = "the writer cannot open the file";
    return false;
  }
  return true;
}

bool Finish(OIIO::ImageOutput& out, const void* pixels, OIIO::TypeDesc type, OIIO::stride_t xstride,
            std::string& error) {
  // Writers may return true and only record a failure (a full disk); close() flushes.
  if (!out.write_image(type, pixels, xstride) || out.has_error() || !out.close() ||
      out.has_error()) {
    error = out.geterror();
    if (error.empty()) error = "the writer failed";
    return false;
  }
  return true;
}

// The writer of a format; nothing, with the reason in `error`, when there is none.
std::unique_ptr<OIIO::ImageOutput> CreateOutput(const char* formatName, std::string& error) {
  auto out = OIIO::ImageOutput::create(formatName);
  if (!out) {
    error = OIIO::geterror();
    if (error.empty()) error = "no writer for this file format";
  }
  return out;
}

bool CanWrite(const char* formatName, std::string& error) {
  return CreateOutput(formatName, error) != nullptr;
}

bool Write(const char* path, const char* formatName, const float* rgba, int width, int height,
           PixelStorage storage, const char* colorspace, bool raw, const FileRecord& like,
           std::vector<unsigned char>& bytes, std::string& error) {
  std::unique_ptr<OIIO::Filesystem::IOProxy> proxy;  // outlives the writer, which closes on it
  auto out = CreateOutput(formatName, error);
  if (!out) return false;
  const bool alpha = out->supports("alpha");
  const int channels = alpha ? 4 : 3;
  OIIO::ImageSpec spec(width, height, channels, TypeOf(storage));
  if (alpha) spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  // The image covers the record's data window from its bottom-left corner, in its display
  // window (the image itself for a record of none), for the formats that keep windows.
  const front::Box data{like.dataWindow.x0, like.dataWindow.y0, like.dataWindow.x0 + width,
                        like.dataWindow.y0 + height};
  const front::Box frame = like.displayWindow.Empty() ? data : like.displayWindow;
  const FileWindow d = FileWindowOf(data, frame);
  if (d.minY < INT_MIN || d.maxY > INT_MAX) {
    error = "the data window lies outside the coordinates of its frame";
    return false;
  }
  spec.x = static_cast<int>(d.minX);
  spec.y = static_cast<int>(d.minY);
  spec.full_x = frame.x0;
  spec.full_y = frame.y0;
  spec.full_width = static_cast<int>(frame.Width());
  spec.full_height = static_cast<int>(frame.Height());
  if (like.pixelAspect != 1.0f) spec.attribute("PixelAspectRatio", like.pixelAspect);
  for (const HeaderAttribute& a : like.attributes) PutAttribute(spec, a);
  if (!Open(*out, path, spec, proxy, bytes, error)) return false;
  // The writer may store another type than asked for (PNG has no floats): what it stores
  // decides whether colour is encoded.
  if (raw || !IsIntegerCoded(out->spec().format))
    return Finish(*out, rgba, OIIO::TypeDesc::FLOAT, 4 * sizeof(float), error);
  std::vector<float> encoded(rgba, rgba + static_cast<size_t>(width) * height * 4);
  if (!Convert(encoded.data(), width, height, 4, 3, SceneLinear(), OrSrgb(colorspace), error))
    return false;
  return Finish(*out, encoded.data(), OIIO::TypeDesc::FLOAT, 4 * sizeof(float), error);
}

bool WriteDisplay(const char* path, const char* formatName, const float* rgba, int width,
                  int height, const std::vector<OiioLabel>& labels, const char* colorspace,
                  std::vector<unsigned char>& bytes, std::string& error) {
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<float> rgb(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const float v = rgba[i * 4 + c];
      rgb[i * 3 + c] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN to 0
    }
  if (!Convert(rgb.data(), width, height, 3, -1, SceneLinear(), OrSrgb(colorspace), error))
    return false;
  OIIO::ImageBuf buf(OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::FLOAT), rgb.data());
  // DejaVu Sans from Debian's fonts-dejavu-core; OpenImageIO's own search otherwise.
  const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string font = std::filesystem::exists(dejavu) ? dejavu : "";
  const float white[3] = {1.0f, 1.0f, 1.0f};
  for (const OiioLabel& l : labels) {
    if (!OIIO::ImageBufAlgo::render_text(buf, l.x, l.y, l.text, 18, font, white,
                                         OIIO::ImageBufAlgo::TextAlignX::Left,
                                         OIIO::ImageBufAlgo::TextAlignY::Top, 1)) {
      error = "cannot draw text: " + buf.geterror();
      return false;
    }
  }
  std::unique_ptr<OIIO::Filesystem::IOProxy> proxy;  // outlives the writer, which closes on it
  auto out = CreateOutput(formatName, error);
  if (!out) return false;
  if (!Open(*out, path, OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8), proxy, bytes,
            error))
    return false;
  return Finish(*out, rgb.data(), OIIO::TypeDesc::FLOAT, 3 * sizeof(float), error);
}

const OiioModule kModule{&Probe, &Read, &Write, &WriteDisplay, &CanWrite};

}  // namespace
}  // namespace kestrin::files

extern "C" __attribute__((visibility("default"))) const kestrin::files::OiioModule*
kestrin_oiio_module() {
  return &kestrin::files::kModule;
}
