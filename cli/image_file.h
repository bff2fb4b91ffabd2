// Image files for the command-line host: reading an input (PATH or PATH:LAYER) into a host
// image and writing an output image through a temporary file renamed into place.
//
// EXR goes through OpenEXR; every other format through OpenImageIO, in a module loaded the
// first time such a file is used (oiio_module.h), so runs on EXR files never pay OpenImageIO's
// start-up.
//
// A file's channels map to red, green, blue and alpha: one channel becomes grey with alpha 1,
// two fill red and green (blue 0, alpha 1), three fill red, green and blue (alpha 1), four and
// more take R, G, B and A by name. A channel named A is alpha in every case.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/oiio_module.h"
#include "cli/passes.h"
#include "host/front.h"

namespace kestrin::cli {

// A file that cannot be read or written; the message names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OutputType { Same, Float, Half };

struct ReadLimits {
  long long maxPixels = 1LL << 28;  // 268 million pixels, 4 GiB of float RGBA
};

// The file part of "PATH" or "PATH:LAYER" (a path that exists as it is wins over a split).
std::string FilePathOf(const std::string& spec);
// Reads "PATH" or "PATH:LAYER".
front::ImageRef ReadImage(const std::string& spec, const ReadLimits& limits = {});
void WriteImage(const std::string& path, const Image& image, OutputType type);
// Writes a display-ready picture (RGBA floats 0..1, row 0 first) with captions, 8 bits deep.
void WriteLabelledPicture(const std::string& path, const std::vector<float>& rgba, int width,
                          int height, const std::vector<OiioLabel>& labels);

// Which of a layer's channels feed red, green, blue and alpha (-1: none; grey: one channel
// feeds red, green and blue).
struct ChannelMap {
  int r = -1, g = -1, b = -1, a = -1;
  bool grey = false;
};
// Channel names are full names ("N.X"); `what` names the file and layer in messages.
ChannelMap MapChannels(const std::vector<std::string>& names, const std::string& what);

// The channel layout of an image file (layers, views, pixel types), for `kestrin layers`.
FileLayout ReadLayout(const std::string& path);

}  // namespace kestrin::cli
