// The interface of the OpenImageIO module (kestrin_oiio.so), loaded with dlopen the first time
// a non-EXR file is read or written. Linking OpenImageIO into the command itself would load
// about 260 shared libraries at every start (about 245 ms here, against 2 ms without).
#pragma once

#include <string>
#include <vector>

#include "files/record.h"

namespace kestrin::files {

struct OiioPixels {
  int width = 0, height = 0;
  // The windows (y down, as files keep them), the pixel aspect and the header's attributes
  // in OpenEXR's encoding (record.h), under OpenEXR's names where OpenImageIO renames them.
  int x = 0, y = 0, fullX = 0, fullY = 0, fullWidth = 0, fullHeight = 0;
  float pixelAspect = 1.0f;
  std::vector<HeaderAttribute> attributes;
  std::vector<std::string> channels;
  std::vector<float> data;  // interleaved, the channels read, top row first
  PixelStorage storage = PixelStorage::Float;
  std::string colorspace;  // the colour space the file names for its pixels ("" for none)
};

// A caption drawn on a picture, its top-left corner at (x, y).
struct OiioLabel {
  int x, y;
  std::string text;
};

// Colour goes through OpenImageIO's colour configuration (OpenColorIO's, from $OCIO when it is
// set; OpenImageIO's built-in sRGB, Rec709 and linear otherwise). Integer-coded pixels are
// display-referred code values; the tools work in scene-linear light.
struct OiioModule {
  // Reading goes through the caller's descriptor `fd` of the file at `path` (its name only picks
  // the reader and names the file), so that what is read is the file the caller opened and
  // checked. Reads the header only; false with `error` set when the file is not readable.
  bool (*probe)(int fd, const char* path, OiioPixels& header, std::string& error);
  // Reads channels [chbegin, chend) as float into `data`, rows in blocks as the file yields
  // them, so that a header promising more than the file holds fails before the memory is
  // taken. Integer-coded files are decoded to scene-linear from `colorspace`, or when that is
  // empty from the colour space the file names (sRGB when it names none); a named
  // `colorspace` decodes float files too; `raw` keeps code values as they are (scaled to 0..1).
  bool (*read)(int fd, const char* path, OiioPixels& pixels, int chbegin, int chend,
               const char* colorspace, bool raw, std::string& error);
  // `rgba` holds width * height * 4 scene-linear floats, red, green, blue, alpha, top row
  // first; `format` names the file format by the extension of `formatName` (the target path),
  // since `path` may be temporary. Where the format stores integers, colour is encoded to
  // `colorspace` (sRGB when empty) unless `raw`; alpha is never encoded.
  //
  // `like` gives the file's data window (its origin; the size is the image's), display window,
  // pixel aspect and attributes, where the format stores them.
  //
  // Where the format's writer can write to memory, the file is encoded into `bytes` and `path`
  // is not touched, so that the caller writes and checks every byte itself: writers record a
  // full disk without failing, and libjpeg's ends the process. Otherwise the file is written
  // to `path` and `bytes` is left empty.
  bool (*write)(const char* path, const char* formatName, const float* rgba, int width, int height,
                PixelStorage storage, const char* colorspace, bool raw, const FileRecord& like,
                std::vector<unsigned char>& bytes, std::string& error);
  // A picture to look at: the colour of `rgba` (scene-linear, alpha ignored) clipped to 0..1,
  // encoded for display to `colorspace` (sRGB when empty), the labels drawn in white, written
  // opaque with 8 bits a channel; into `bytes` as `write` does.
  bool (*writeDisplay)(const char* path, const char* formatName, const float* rgba, int width,
                       int height, const std::vector<OiioLabel>& labels, const char* colorspace,
                       std::vector<unsigned char>& bytes, std::string& error);
  // Whether a writer knows the format that the extension of `formatName` names.
  bool (*canWrite)(const char* formatName, std::string& error);
};

// Loads the module from beside the command (or the library holding this code), once; throws
// FileError when it is not there.
const OiioModule& Oiio();

}  // namespace kestrin::files

extern "C" const kestrin::files::OiioModule* kestrin_oiio_module();
