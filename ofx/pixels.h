// Copies between the host application's images, as OpenFX lays them out, and host images.
//
// An OpenFX float RGBA image keeps red, green, blue, alpha in that order; its data pointer
// addresses pixel (bounds.x1, bounds.y1), the bottom-left one, and each row lies rowBytes
// further on than the one below it (negative when the application stores its top row first).
// Host images keep blue, green, red, alpha with row 0 at the bottom, so a copy swaps red and
// blue and keeps the row order. The copies move bits: NaN payloads and signed zeros survive.
#pragma once

#include <cstddef>

#include "host/front.h"
#include "ofx/ofx_api.h"

namespace kestrin::ofx {

using host::Image;

struct OfxPixels {
  char* data = nullptr;
  OfxRectI bounds{0, 0, 0, 0};
  ptrdiff_t rowBytes = 0;

  int Width() const { return bounds.x2 - bounds.x1; }
  int Height() const { return bounds.y2 - bounds.y1; }
  // The pixel (bounds.x1, y).
  float* Row(int y) const {
    return reinterpret_cast<float*>(data + static_cast<ptrdiff_t>(y - bounds.y1) * rowBytes);
  }
};

// A new host image holding the pixels of `from`, its row bounds.y1 as row 0.
front::ImageRef ToHostImage(const OfxPixels& from);

// Writes the part of `to` inside `window`: the pixels of `image` (null: none) placed with its
// pixel (0, 0) at `origin`, and transparent black wherever the image does not reach.
void FromHostImage(const Image* image, OfxPointI origin, const OfxPixels& to, OfxRectI window);

}  // namespace kestrin::ofx
