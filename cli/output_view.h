// Looking at an output: a preview picture and per-channel figures.
#pragma once

#include <array>
#include <iosfwd>
#include <limits>
#include <string>

#include "files/image_file.h"
#include "host/image.h"

namespace kestrin::cli {

using host::Image;

// The image as a picture to look at: its colour (or its alpha as grey) times 2^exposure,
// clipped to 0..1 and encoded for display (sRGB unless `colorspace` names another), opaque,
// 8 bits deep, written through OpenImageIO to `path` (PNG, JPEG, ...). Mask tools, which
// write their value into every channel, show it as grey.
void WritePreview(const std::string& path, const Image& image, double exposure, bool alpha,
                  const std::string& colorspace);
// The same picture, complete under a temporary name, renamed into place by its Commit.
files::StagedFile StagePreview(const std::string& path, const Image& image, double exposure,
                               bool alpha, const std::string& colorspace);

// The figures of one channel: over its finite values (none: `finite` 0), and its NaN and
// infinite values counted.
struct ChannelFigures {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  long long finite = 0, nan = 0, inf = 0;
  double Mean() const { return sum / static_cast<double>(finite); }
};
// Red, green, blue and alpha's figures, as PrintStats prints them; `overflowed` as it returns.
std::array<ChannelFigures, 4> MeasureChannels(const Image& image, bool half,
                                              long long* overflowed = nullptr);

// Minimum, maximum and mean of each channel over its finite values, and the count of NaN and
// infinite values, one line per channel. With `half`, of the values as a half-float file holds
// them (rounded, and infinite beyond half's range); returns how many finite values became
// infinite so.
long long PrintStats(std::ostream& out, const Image& image, bool half = false);

}  // namespace kestrin::cli
