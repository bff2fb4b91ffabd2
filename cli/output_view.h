// Looking at an output: an 8-bit sRGB preview picture and per-channel figures.
#pragma once

#include <iosfwd>
#include <string>

#include "host/image.h"

namespace kestrin::cli {

// A linear value as a picture shows it: clipped to 0..1 (NaN to 0), sRGB-encoded.
float DisplayValue(float linear);

// The image as 8-bit sRGB: each channel times 2^exposure, clipped to 0..1, sRGB-encoded
// (alpha stays linear), written through OpenImageIO to `path` (PNG, JPEG, ...).
void WritePreview(const std::string& path, const Image& image, double exposure);

// Minimum, maximum and mean of each channel over its finite values, and the count of NaN and
// infinite values, one line per channel.
void PrintStats(std::ostream& out, const Image& image);

}  // namespace kestrin::cli
