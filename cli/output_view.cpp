#include "cli/output_view.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <vector>

#include "cli/image_file.h"
#include "host/front.h"

namespace kestrin::cli {
float DisplayValue(float v) {
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN to 0
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

void WritePreview(const std::string& path, const Image& image, double exposure) {
  const float gain = static_cast<float>(std::exp2(exposure));
  ImageStorage storage;
  storage.type = PixelStorage::UInt8;
  front::ImageRef picture = front::NewImage(image.Width(), image.Height(), storage);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const FltPixel& p = image.Pixel(x, y);
      const float alpha = p.A > 0.0f ? (p.A < 1.0f ? p.A : 1.0f) : 0.0f;  // linear, clipped
      picture->Pixel(x, y) = FltPixel{DisplayValue(p.B * gain), DisplayValue(p.G * gain),
                                      DisplayValue(p.R * gain), alpha};
    }
  WriteImage(path, *picture, OutputType::Same);
}

void PrintStats(std::ostream& out, const Image& image) {
  struct Figures {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    long long finite = 0, nan = 0, inf = 0;
  } f[4];
  for (int y = 0; y < image.Height(); ++y)
    for (const FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      const float v[4] = {p->R, p->G, p->B, p->A};
      for (int c = 0; c < 4; ++c) {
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
  const char* names[] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c) {
    char line[256];
    if (f[c].finite > 0) {
      std::snprintf(line, sizeof line, "%s\tmin %.9g\tmax %.9g\tmean %.9g\tnan %lld\tinf %lld\n",
                    names[c], f[c].min, f[c].max, f[c].sum / static_cast<double>(f[c].finite),
                    f[c].nan, f[c].inf);
    } else {
      std::snprintf(line, sizeof line, "%s\tmin -\tmax -\tmean -\tnan %lld\tinf %lld\n", names[c],
                    f[c].nan, f[c].inf);
    }
    out << line;
  }
}

}  // namespace kestrin::cli
