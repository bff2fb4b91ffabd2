// The OpenImageIO module: reading and writing every non-EXR format, loaded on first use.
#include "cli/oiio_module.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <filesystem>

namespace kestrin::cli {
namespace {

// Types with no case of their own, such as 32-bit integers and doubles, end up as Float; signed 8-
// and 16-bit types share the storage of the unsigned type of their width.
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
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new storage lacks a case.
  return OIIO::TypeDesc::FLOAT;
}

// Fills everything in `px` except `data`. Read compares the file with these values, so Probe has
// to run first on the same `px`.
bool Probe(const char* path, OiioPixels& px, std::string& error) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    error = OIIO::geterror();
    if (error.empty()) error = "unknown format";
    return false;
  }
  const OIIO::ImageSpec& spec = in->spec();
  // Refused before the first assignment to `px`, which therefore keeps its former contents on
  // failure.
  if (spec.depth > 1) {
    error = "a volume image of " + std::to_string(spec.depth) + " slices, not a picture";
    return false;
  }
  px.width = spec.width;
  px.height = spec.height;
  px.channels.clear();
  // Every channel gets a name, so channels.size() equals the file's channel count, which Read
  // relies on. A header with five channels but three names ends in "c3" and "c4".
  for (int c = 0; c < spec.nchannels; ++c)
    px.channels.push_back(c < static_cast<int>(spec.channelnames.size()) ? spec.channelnames[c]
                                                                         : "c" + std::to_string(c));
  px.storage = StorageOf(spec.format);
  return true;
}

bool Read(const char* path, OiioPixels& px, std::string& error) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    error = OIIO::geterror();
    return false;
  }
  const OIIO::ImageSpec& spec = in->spec();
  // The header the caller checked must still be the file's.
  if (spec.depth > 1 || spec.width != px.width || spec.height != px.height ||
      spec.nchannels != static_cast<int>(px.channels.size())) {
    error = "the file changed while it was read";
    return false;
  }
  // The cast on the first factor makes the whole product size_t, so a large picture does not
  // overflow int. 1920 x 1080 with 3 channels needs 6,220,800 floats.
  px.data.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
  // Reads subimage 0 at its full-size MIP level 0. Asking for FLOAT makes OpenImageIO convert and
  // scale integer pixels, so an 8-bit 255 arrives as 1.0.
  if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data.data())) {
    error = in->geterror();
    return false;
  }
  return true;
}

bool Write(const char* path, const char* formatName, const float* rgba, int width, int height,
           PixelStorage storage, std::string& error) {
  auto out = OIIO::ImageOutput::create(formatName);
  if (!out) {
    error = OIIO::geterror();
    if (error.empty()) error = "no writer for this file format";
    return false;
  }
  // A format without alpha gets a three-channel file, and the alpha in `rgba` is dropped.
  const bool alpha = out->supports("alpha");
  const int channels = alpha ? 4 : 3;
  OIIO::ImageSpec spec(width, height, channels, TypeOf(storage));
  if (alpha) spec.alpha_channel = 3;
  if (!out->open(path, spec)) {
    error = out->geterror();
    return false;
  }
  // The step between source pixels is 16 bytes whatever the file holds. With three channels the
  // default step would be 12 bytes, and colours would slip by one value per pixel.
  const OIIO::stride_t xstride = 4 * sizeof(float);
  // Closing counts as part of writing, since some data may reach the disk only then; its failure
  // is reported like a failed write.
  if (!out->write_image(OIIO::TypeDesc::FLOAT, rgba, xstride) || !out->close()) {
    error = out->geterror();
    return false;
  }
  return true;
}

bool WriteLabelled(const char* path, const char* formatName, const float* rgba, int width,
                   int height, const std::vector<OiioLabel>& labels, std::string& error) {
  // Captions are drawn at float precision; the reduction to 8 bits happens once, when the buffer
  // is written.
  OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::FLOAT);
  OIIO::ImageBuf buf(spec);
  buf.set_pixels(OIIO::ROI(0, width, 0, height, 0, 1, 0, 4), OIIO::TypeDesc::FLOAT, rgba);
  // DejaVu Sans from Debian's fonts-dejavu-core; OpenImageIO's own search otherwise.
  const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::string font = std::filesystem::exists(dejavu) ? dejavu : "";
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // All drawing comes before the output is opened, so a label that fails leaves the file at `path`
  // untouched.
  for (const OiioLabel& l : labels) {
    if (!OIIO::ImageBufAlgo::render_text(buf, l.x, l.y, l.text, 18, font, white,
                                         OIIO::ImageBufAlgo::TextAlignX::Left,
                                         OIIO::ImageBufAlgo::TextAlignY::Top, 1)) {
      error = "cannot draw text: " + buf.geterror();
      return false;
    }
  }
  auto out = OIIO::ImageOutput::create(formatName);
  if (!out) {
    error = OIIO::geterror();
    return false;
  }
  OIIO::ImageSpec outSpec(width, height, 4, OIIO::TypeDesc::UINT8);
  outSpec.alpha_channel = 3;
  if (!out->open(path, outSpec) || !buf.write(out.get())) {
    // Either object may hold the reason: `out` when opening fails, `buf` when writing does.
    error = out->geterror() + buf.geterror();
    return false;
  }
  out->close();
  return true;
}

// Filled by position, in the order of OiioModule's fields. Probe and Read have the same signature,
// so swapping them would still compile.
const OiioModule kModule{&Probe, &Read, &Write, &WriteLabelled};

}  // namespace
}  // namespace kestrin::cli

// C linkage keeps the symbol's name unmangled for a lookup by name, and default visibility exports
// it even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const kestrin::cli::OiioModule*
kestrin_oiio_module() {
  return &kestrin::cli::kModule;
}
