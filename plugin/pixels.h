// The pixel walk and sampling shared by the tools.
//
// The walk visits the walked image's rows in increasing y and each row's pixels in increasing
// x, with one running position per image (PixPtr): no per-pixel address arithmetic or bounds
// test, on the thread that calls Process. A tool whose pixel loop may run on the worker threads
// walks in row blocks instead (WalkInBlocks): every output pixel depends only on the same pixel
// of the inputs, so the result is the same bits as one thread's. Inputs read in step must be at
// least the walked image's size (each tool checks).
//
// Sampling positions are doubles turned into 16.16 fixed point by ToFixed16: truncated toward
// zero to a whole pixel, so every sample lands on a pixel; positions beyond +-32767 pixels or
// NaN give the most negative 32-bit value, which lies outside every image.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "plugin/tool.h"

namespace kestrin {

using FixedPoint16 = int32_t;

constexpr FixedPoint16 ToFixed16(double p) {
  // Range test first: converting NaN or an out-of-range double to int is undefined.
  if (!(p > -32769.0 && p < 32768.0)) return std::numeric_limits<int32_t>::min();
  const auto i = static_cast<int32_t>(p);
  return static_cast<int32_t>(static_cast<double>(i) * 65536.0);
}

enum class EdgeMode { Black, Wrap, Duplicate };

// The pixel at whole-pixel position (x, y) with edge mode M.
template <EdgeMode M>
inline FltPixel Sample(const Image& image, double x, double y) {
  FltPixel p;
  const FixedPoint16 X = ToFixed16(x), Y = ToFixed16(y);
  if constexpr (M == EdgeMode::Black) {
    image.SamplePixelB(X, Y, p);
  } else if constexpr (M == EdgeMode::Wrap) {
    image.SamplePixelW(X, Y, p);
  } else {
    image.SamplePixelD(X, Y, p);
  }
  return p;
}

template <EdgeMode M>
using EdgeModeTag = std::integral_constant<EdgeMode, M>;

// Calls f with the edge mode as a compile-time tag, so that a tool picks its sampler once
// per frame and the walk runs without a per-pixel switch: f(EdgeModeTag<M>{}).
template <class F>
decltype(auto) WithEdgeMode(EdgeMode mode, F&& f) {
  switch (mode) {
    case EdgeMode::Black:
      return f(EdgeModeTag<EdgeMode::Black>{});
    case EdgeMode::Wrap:
      return f(EdgeModeTag<EdgeMode::Wrap>{});
    case EdgeMode::Duplicate:
      return f(EdgeModeTag<EdgeMode::Duplicate>{});
  }
  return f(EdgeModeTag<EdgeMode::Black>{});
}

// Row y of the walk: out[x] = f(walked[x], others[x]...) for x in 0..walked.Width()-1.
template <class F, class... In>
inline void WalkRow(int y, Image* out, F&& f, Image* walked, In*... others) {
  static_assert(sizeof...(In) <= 2, "the walk reads at most three images in step");
  PixPtr o(out), w(walked);
  std::array<PixPtr, sizeof...(In)> rest{PixPtr(others)...};
  o.GotoRow(y);
  w.GotoRow(y);
  for (PixPtr& r : rest) r.GotoRow(y);
  const int width = walked->Width();
  for (int x = 0; x < width; ++x) {
    FltPixel p;
    w.GetNextPixel(p);
    if constexpr (sizeof...(In) == 0) {
      o.PutNextPixel(f(p));
    } else if constexpr (sizeof...(In) == 1) {
      FltPixel q;
      rest[0].GetNextPixel(q);
      o.PutNextPixel(f(p, q));
    } else {
      FltPixel q, r;
      rest[0].GetNextPixel(q);
      rest[1].GetNextPixel(r);
      o.PutNextPixel(f(p, q, r));
    }
  }
}

// Rows y0..y1-1 of the walk, in order.
template <class F, class... In>
inline void WalkRows(int y0, int y1, Image* out, F&& f, Image* walked, In*... others) {
  for (int y = y0; y < y1; ++y) WalkRow(y, out, f, walked, others...);
}

// The rows of a block of ForRowBlocks: about a megabyte of the image's pixels, at least one row.
inline int RowBlockRows(const Image& image) {
  const size_t rowBytes =
      std::max<size_t>(1, static_cast<size_t>(image.Width()) * sizeof(FltPixel));
  return static_cast<int>(std::max<size_t>(
      1, std::min<size_t>((size_t{1} << 20) / rowBytes, std::max(image.Height(), 1))));
}

// The rows of `image` in blocks of RowBlockRows rows, rows(y0, y1) once for each, on the host's
// worker threads. A walk whose every output pixel comes from the same pixels of its inputs
// gives the same bits however its rows are split, so the blocks run in any order. A block is a
// few milliseconds of work at most: the walk runs to its end once started, whatever the caller's
// cancel check says, as it did on one thread.
template <class Rows>
inline void ForRowBlocks(const Image& image, Rows&& rows) {
  const int height = image.Height();
  if (height <= 0) return;
  const int grain = RowBlockRows(image);
  host::UseCancelCheck uninterrupted(nullptr);
  host::ForEachChunk(height / grain + (height % grain != 0), [&](int block) {
    const int y0 = block * grain;
    rows(y0, std::min(height, y0 + grain));
  });
}

// Every row of `image` as one block, rows(0, height), on the calling thread: the loop of a
// tool whose pixels are computed where Process runs.
template <class Rows>
inline void OnCallingThread(const Image& image, Rows&& rows) {
  if (image.Height() > 0) rows(0, image.Height());
}

// The whole walk: every row of `walked`, in order, on the calling thread.
template <class F, class... In>
inline void Walk(Image* out, F&& f, Image* walked, In*... others) {
  WalkRows(0, walked->Height(), out, f, walked, others...);
}

// The whole walk in row blocks on the worker threads (ForRowBlocks).
template <class F, class... In>
inline void WalkInBlocks(Image* out, F&& f, Image* walked, In*... others) {
  ForRowBlocks(*walked, [&](int y0, int y1) { WalkRows(y0, y1, out, f, walked, others...); });
}

}  // namespace kestrin
