#include "files/camera_space.h"

#include <cmath>

#include "files/errors.h"
#include "host/front.h"
#include "host/operator.h"

namespace kestrin::files {

using front::Quoted;
using host::FltPixel;
using host::Image;

std::optional<PassSpace> PassSpaceNamed(const std::string& name) {
  if (name == "normals") return PassSpace::Normals;
  if (name == "normals01") return PassSpace::Normals01;
  if (name == "positions") return PassSpace::Positions;
  return std::nullopt;
}

// Positions are computed in double and stored as float.
void ToCameraSpace(Image& image, PassSpace space, const WorldToCamera& m, const std::string& path) {
  if (space == PassSpace::AsIs) return;
  double t[9];  // what multiplies (x, y, z): t[i * 3 + j] takes component i into component j
  if (space == PassSpace::Positions) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i * 3 + j] = m[i * 4 + j];
  } else {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 k = m[10];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    if (det == 0.0 || !std::isfinite(det))
      throw FileError(Quoted(path) + ": the world-to-camera matrix cannot be inverted");
    // (M^-1)^T: the cofactors of M over its determinant.
    const double cof[9] = {e * k - f * h,    -(d * k - f * g), d * h - e * g,
                           -(b * k - c * h), a * k - c * g,    -(a * h - b * g),
                           b * f - c * e,    -(a * f - c * d), a * e - b * d};
    for (int i = 0; i < 9; ++i) t[i] = cof[i] / det;
  }
  const bool point = space == PassSpace::Positions, encoded = space == PassSpace::Normals01;
  host::ForEachChunk(image.Height(), [&](int y) {
    for (FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      const double v[3] = {p->R, p->G, p->B};
      double o[3];
      for (int j = 0; j < 3; ++j) {
        o[j] = v[0] * t[j] + v[1] * t[3 + j] + v[2] * t[6 + j] + (point ? m[12 + j] : 0.0);
        if (encoded) o[j] = o[j] * 0.5 + 0.5;
      }
      p->R = static_cast<float>(o[0]);
      p->G = static_cast<float>(o[1]);
      p->B = static_cast<float>(o[2]);
    }
  });
}

}  // namespace kestrin::files
