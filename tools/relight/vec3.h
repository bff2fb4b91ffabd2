// Single-precision 3-vectors for the relighting tools' points, normals and directions.
#pragma once

#include <cmath>

namespace kestrin {

struct Vec3f {
  float x, y, z;
};

inline Vec3f operator-(const Vec3f& a, const Vec3f& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline float Dot(const Vec3f& a, const Vec3f& b) {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// The vector over its float length sqrt((x x + y y) + z z); the zero vector stays as it is,
// and a NaN length counts as not 0.
inline Vec3f Normalised(Vec3f v) {
  const float len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  if (len != 0.0f) return {v.x / len, v.y / len, v.z / len};
  return v;
}

}  // namespace kestrin
