// Pixels between numpy's layout and the host's.
//
// An array is a C-contiguous block of float channels, row 0 first, each pixel's channels
// together in the order red, green, blue, alpha. Host images keep each pixel as a FltPixel
// (memory order blue, green, red, alpha). Arrays with fewer channels map to pixels as the
// command-line host maps a file's channels: one channel is grey with alpha 1, two fill red and
// green (blue 0, alpha 1), three fill red, green and blue (alpha 1), four are red, green, blue
// and alpha. Both copies split the rows over the worker threads of the calling arena.
#pragma once

#include "host/image.h"

namespace kestrin::python {

// Fills every pixel of `image` from `data`, which holds Width() x Height() pixels of
// `channels` floats each (1 to 4).
void FillFromArray(Image& image, const float* data, int channels);

// Writes every pixel of `image` to `rgba` as four floats: red, green, blue, alpha.
void CopyToArray(const Image& image, float* rgba);

}  // namespace kestrin::python
