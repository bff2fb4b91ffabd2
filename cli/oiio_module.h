// The interface of the OpenImageIO module (kestrin_oiio.so), loaded with dlopen the first time
// a non-EXR file is read or written. Linking OpenImageIO into the command itself would load
// about 260 shared libraries at every start (about 245 ms here, against 2 ms without).
#pragma once

#include <string>
#include <vector>

#include "host/image.h"

namespace kestrin::cli {

struct OiioPixels {
  int width = 0, height = 0;
  std::vector<std::string> channels;
  std::vector<float> data;  // interleaved, channels.size() floats per pixel, row 0 first
  PixelStorage storage = PixelStorage::Float;
};

// A caption drawn on a picture, its top-left corner at (x, y).
struct OiioLabel {
  int x, y;
  std::string text;
};

struct OiioModule {
  // Reads the header only; false with `error` set when the file is not readable.
  bool (*probe)(const char* path, OiioPixels& header, std::string& error);
  bool (*read)(const char* path, OiioPixels& pixels, std::string& error);
  // `rgba` holds width * height * 4 floats, red, green, blue, alpha; `format` names the file
  // format by the extension of `formatName` (the target path), since `path` may be temporary.
  bool (*write)(const char* path, const char* formatName, const float* rgba, int width, int height,
                PixelStorage storage, std::string& error);
  // Draws the labels in white on `rgba` (display-ready values 0..1) and writes it as 8 bits.
  bool (*writeLabelled)(const char* path, const char* formatName, const float* rgba, int width,
                        int height, const std::vector<OiioLabel>& labels, std::string& error);
};

// Loads the module from beside the command, once; throws FileError when it is not there.
const OiioModule& Oiio();

}  // namespace kestrin::cli

extern "C" const kestrin::cli::OiioModule* kestrin_oiio_module();
