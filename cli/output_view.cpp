/*
 * Turns an image into something to look at or to read, without changing it. StagePreview copies
 * the pixels, applies the exposure and stages the picture; WritePreview does the same and commits
 * at once, so callers who need to delay the rename use the former. MeasureChannels gathers the
 * figures in one pass over the rows, and PrintStats formats them.
 */
#include "cli/output_view.h"

#include <Imath/half.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <vector>

#include "files/channels.h"
#include "files/image_file.h"
#include "host/front.h"

namespace kestrin::cli {

using host::FltPixel;
using host::Image;

void WritePreview(const std::string& path, const Image& image, double exposure, bool alpha,
                  const std::string& colorspace) {
  StagePreview(path, image, exposure, alpha, colorspace).Commit();
}

files::StagedFile StagePreview(const std::string& path, const Image& image, double exposure,
                               bool alpha, const std::string& colorspace) {
  // Exposure counts in stops: 1 doubles the values, -1 halves them, 0 leaves them alone.
  const float gain = static_cast<float>(std::exp2(exposure));
  std::vector<float> rgba(static_cast<size_t>(image.Width()) * image.Height() * 4);
  files::CopyToInterleaved(image, rgba.data());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // Alpha replaces the colour before the gain, so exposure acts on it too: alpha 0.25 at
    // exposure 1 gives 0.5 in all three colours.
    if (alpha) rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3];
    for (int c = 0; c < 3; ++c) rgba[i + c] *= gain;
  }
  return files::StageDisplayPicture(path, rgba, image.Width(), image.Height(), {}, colorspace);
}

std::array<ChannelFigures, 4> MeasureChannels(const Image& image, bool half,
                                              long long* overflowed) {
  long long over = 0;
  std::array<ChannelFigures, 4> f;
  for (int y = 0; y < image.Height(); ++y)
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      float v[4] = {p->R, p->G, p->B, p->A};
      for (int c = 0; c < 4; ++c) {
        if (half) {
          const float stored = static_cast<float>(Imath::half(v[c]));
          // Only values that were finite before rounding count: 70000 exceeds half's largest
          // value, 65504, and is counted, while an infinity already in the image is not.
          over += std::isfinite(v[c]) && std::isinf(stored);
          v[c] = stored;
        }
        // NaN and infinities stay out of the sum, where a single one would spoil the mean.
        if (std::isnan(v[c])) {
          ++f[c].nan;
        } else if (std::isinf(v[c])) {
          ++f[c].inf;
        } else {
          f[c].min = std::min(f[c].min, static_cast<double>(v[c]));
          f[c].max = std::max(f[c].max, static_cast<double>(v[c]));
          f[c].sum += v[c];
          ++f[c].finite;
        }
      }
    }
  if (overflowed) *overflowed = over;
  return f;
}

long long PrintStats(std::ostream& out, const Image& image, bool half) {
  long long overflowed = 0;
  const std::array<ChannelFigures, 4> f = MeasureChannels(image, half, &overflowed);
  const char* names[] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c) {
    char line[256];
    // Without finite values min and max still hold their starting infinities and the mean would be
    // 0/0, so dashes are printed.
    if (f[c].finite > 0) {
      std::snprintf(line, sizeof line, "%s\tmin %.9g\tmax %.9g\tmean %.9g\tnan %lld\tinf %lld\n",
                    names[c], f[c].min, f[c].max, f[c].Mean(), f[c].nan, f[c].inf);
    } else {
      std::snprintf(line, sizeof line, "%s\tmin -\tmax -\tmean -\tnan %lld\tinf %lld\n", names[c],
                    f[c].nan, f[c].inf);
    }
    out << line;
  }
  return overflowed;
}

}  // namespace kestrin::cli
