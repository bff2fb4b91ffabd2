// Image: width, height and pixels, each read and written as a FltPixel.
//
// Pixels are kept as rows of FltPixel, row 0 first, each row contiguous; an image holds
// nothing else (what file its pixels came from is its front end's business). A new image made
// like another has its size. Pixel buffers come from a pool that hands a released buffer to
// the next image of the same size (see image.cpp).
//
// Positions: x the column, 0..width-1, y the row, 0..height-1. Samplers take 16.16 fixed-point
// coordinates of whole pixels and differ only outside the image: Black gives (0, 0, 0, 0),
// Wrap repeats the image, Duplicate repeats its edge pixels. An image with no pixels samples
// as (0, 0, 0, 0) in every mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "export.h"
#include "object.h"
#include "taglist.h"

namespace kestrin::host {

// One pixel; memory order blue, green, red, alpha, as the host lays it out.
struct alignas(16) FltPixel {
  float B, G, R, A;
};

class KESTRIN_HOST_API Image : public Parameter {
 public:
  // Pixel values of a new image are undefined. A negative size is taken as 0.
  Image(int width, int height);
  ~Image() override;

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Direct access; the caller keeps 0 <= x < width and 0 <= y < height.
  FltPixel* Row(int y) { return pixels_ + static_cast<ptrdiff_t>(y) * width_; }
  const FltPixel* Row(int y) const { return pixels_ + static_cast<ptrdiff_t>(y) * width_; }
  const FltPixel& Pixel(int x, int y) const { return Row(y)[x]; }
  FltPixel& Pixel(int x, int y) { return Row(y)[x]; }

  void Fill(float r, float g, float b, float a);

  void SamplePixelB(int32_t X, int32_t Y, FltPixel& out) const {
    const int x = X >> 16, y = Y >> 16;
    if (Inside(x, y)) {
      out = Pixel(x, y);
    } else {
      out = FltPixel{0.0f, 0.0f, 0.0f, 0.0f};
    }
  }
  void SamplePixelW(int32_t X, int32_t Y, FltPixel& out) const {
    if (Empty()) return Zero(out);
    int x = (X >> 16) % width_, y = (Y >> 16) % height_;
    if (x < 0) x += width_;
    if (y < 0) y += height_;
    out = Pixel(x, y);
  }
  void SamplePixelD(int32_t X, int32_t Y, FltPixel& out) const {
    if (Empty()) return Zero(out);
    int x = X >> 16, y = Y >> 16;
    x = x < 0 ? 0 : (x >= width_ ? width_ - 1 : x);
    y = y < 0 ? 0 : (y >= height_ ? height_ - 1 : y);
    out = Pixel(x, y);
  }

  bool Inside(int x, int y) const {
    return static_cast<unsigned>(x) < static_cast<unsigned>(width_) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(height_);
  }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Images alive in this process: every image the host made and not yet released.
  static long LiveCount();

 private:
  static void Zero(FltPixel& out) { out = FltPixel{0.0f, 0.0f, 0.0f, 0.0f}; }

  int width_;
  int height_;
  FltPixel* pixels_;
  size_t bytes_;
};

// The running position of the pixel walk: set to the start of a row, then moved on by one
// pixel with every read or write. No address computation or bounds test per pixel.
class PixPtr {
 public:
  explicit PixPtr(Image* image) : image_(image) {}
  void GotoRow(int y) { at_ = image_->Row(y); }
  void GetNextPixel(FltPixel& p) { p = *at_++; }
  void PutNextPixel(const FltPixel& p) { *at_++ = p; }

 private:
  Image* image_;
  FltPixel* at_ = nullptr;
};

// A new image with one use. Attributes: IMG_Like, the image whose size it takes.
KESTRIN_HOST_API Image* NewImageTagList(const TagList& tags);

}  // namespace kestrin::host
