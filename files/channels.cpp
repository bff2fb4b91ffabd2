/*
 * Decides which channels of a selection become red, green, blue and alpha, and copies pixels
 * between interleaved floats and host images. MapChannels ranks names by suffix and returns
 * indices into the list it was given; FillFromInterleaved turns those into offsets within a pixel
 * through the caller's picked list. Both copies reverse the row order and run through
 * ForRowBlocks, which hands out row ranges that do not overlap.
 */
#include "files/channels.h"

#include <algorithm>

#include "files/errors.h"
#include "files/passes.h"
#include "host/operator.h"

namespace kestrin::files {

using host::FltPixel;
using host::Image;

namespace {

// Rows in blocks of about a megabyte on the worker threads: a frame is copied at the speed of
// memory rather than of one core.
template <class Rows>
void ForRowBlocks(const Image& image, Rows&& rows) {
  const size_t rowBytes = static_cast<size_t>(image.Width()) * sizeof(FltPixel);
  // The inner maximum avoids dividing by zero for an empty width, the outer one keeps at least one
  // row per block. At 30720 bytes a row, a block is 34 rows, and 1080 rows make 32 blocks, the
  // last of 26.
  const int grain =
      static_cast<int>(std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(rowBytes, 1)));
  const int height = image.Height();
  host::ForEachChunk(height / grain + (height % grain != 0), [&](int block) {
    const int y0 = block * grain;
    rows(y0, y0 + std::min(grain, height - y0));
  });
}

}  // namespace

int ChannelRank(const std::string& suffix) {
  const std::string s = LowerCase(suffix);
  if (s == "r" || s == "red" || s == "x" || s == "u") return 0;
  if (s == "g" || s == "green" || s == "y" || s == "v") return 1;
  if (s == "b" || s == "blue" || s == "z") return 2;
  if (s == "w") return 3;  // after Z in X Y Z W; third in U V W
  if (s == "a" || s == "alpha") return kAlphaRank;
  return 3;
}

ChannelMap MapChannels(const std::vector<std::string>& names, const std::string& what) {
  ChannelMap m;
  std::vector<int> colour;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the first alpha name becomes alpha; a further one joins the colour channels, where its
    // rank sorts it last.
    if (ChannelRank(SuffixOf(names[i])) == kAlphaRank && m.a < 0) {
      m.a = static_cast<int>(i);
    } else {
      colour.push_back(static_cast<int>(i));
    }
  }
  // Names of equal rank are ordered by full name, so the file's order does not matter. N.Z, N.X,
  // N.Y at 0, 1, 2 sort to 1, 2, 0.
  std::stable_sort(colour.begin(), colour.end(), [&](int a, int b) {
    const int ra = ChannelRank(SuffixOf(names[a])), rb = ChannelRank(SuffixOf(names[b]));
    return ra != rb ? ra < rb : names[a] < names[b];
  });
  if (colour.size() == 1) {
    m.r = colour[0];
    m.grey = true;
  } else if (colour.size() <= 3) {
    // Up to three channels fill by position, not by name: G and B alone land in red and green.
    if (colour.size() > 0) m.r = colour[0];
    if (colour.size() > 1) m.g = colour[1];
    if (colour.size() > 2) m.b = colour[2];
  } else {
    // Returns the first match in sorted order. Alpha is not counted among the colours, so plain R
    // G B A never gets here; channels beyond those found are left out.
    auto byName = [&](const char* a, const char* b) {
      for (int i : colour) {
        const std::string s = LowerCase(SuffixOf(names[i]));
        if (s == a || s == b) return i;
      }
      return -1;
    };
    m.r = byName("r", "red");
    m.g = byName("g", "green");
    m.b = byName("b", "blue");
    if (m.r < 0 || m.g < 0 || m.b < 0) {
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
      throw FileError(what + ": " + std::to_string(names.size()) +
                      " channels without R, G and B among them (" + list +
                      "); pick some with PATH:CHANNEL,CHANNEL");
    }
  }
  if (colour.empty() && m.a >= 0) {  // an alpha channel alone is a grey image
    m.r = m.a;
    m.grey = true;
    m.a = -1;
  }
  return m;
}

ChannelMap MapByCount(int count) {
  static const std::vector<std::string> rgba = {"R", "G", "B", "A"};
  // Held to the four names available: 0 counts as 1, and 7 as 4.
  const int n = std::clamp(count, 1, 4);
  return MapChannels(std::vector<std::string>(rgba.begin(), rgba.begin() + n), "");
}

void FillFromInterleaved(Image& image, const ChannelMap& m, const float* data, size_t stride,
                         const std::vector<int>& picked) {
  const int W = image.Width(), H = image.Height();
  // Turns a map index into a float offset, passing -1 on as "no channel".
  auto at = [&](int i) { return i >= 0 ? picked[static_cast<size_t>(i)] : -1; };
  const int r = at(m.r), g = m.grey ? r : at(m.g), b = m.grey ? r : at(m.b), a = at(m.a);
  ForRowBlocks(image, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      // Reverses the rows: with H = 4, host row 0 reads source row 3. Widening to size_t first
      // keeps the product from overflowing int.
      const float* in = data + static_cast<size_t>(H - 1 - y) * W * stride;
      FltPixel* out = image.Row(y);
      // The pixel's members are given in the order blue, green, red, alpha.
      for (int x = 0; x < W; ++x, in += stride)
        out[x] = FltPixel{b >= 0 ? in[b] : 0.0f, g >= 0 ? in[g] : 0.0f, r >= 0 ? in[r] : 0.0f,
                          a >= 0 ? in[a] : 1.0f};
    }
  });
}

// The caller provides room for width * height * 4 floats.
void CopyToInterleaved(const Image& image, float* rgba) {
  const int W = image.Width(), H = image.Height();
  ForRowBlocks(image, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const FltPixel* in = image.Row(y);
      float* out = rgba + static_cast<size_t>(H - 1 - y) * W * 4;
      for (int x = 0; x < W; ++x, out += 4) {
        out[0] = in[x].R;
        out[1] = in[x].G;
        out[2] = in[x].B;
        out[3] = in[x].A;
      }
    }
  });
}

}  // namespace kestrin::files
