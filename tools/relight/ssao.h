#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plugin/kestrin.h"
#include "tools/relight/vec3.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrin {

// Offsets in the image plane and pixel positions: x along a row, y the row. Double.
struct Vec2 {
  double x, y;
};

inline Vec2 operator+(const Vec2& a, const Vec2& b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator*(const Vec2& a, double s) {
  return {a.x * s, a.y * s};
}

// v reflected about m: v - (2m)(v . m).
inline Vec2 Reflected(const Vec2& v, const Vec2& m) {
  const double vm = v.x * m.x + v.y * m.y;
  return {v.x - (2.0 * m.x) * vm, v.y - (2.0 * m.y) * vm};
}

// The span of the jitter's draws: 0.55 - 0.45 as double arithmetic gives it, one ulp-step
// away from the double nearest 0.1.
inline constexpr double kJitterSpan = 0.55 - 0.45;
static_assert(std::bit_cast<uint64_t>(kJitterSpan) == 0x3FB999999999999Cull);

// The per-pixel jitter from two draws in 0..32767, r1 first: a unit vector, or (0, 0) for
// the draws 16384, 16384. Its length is rounded to float before the division.
inline Vec2 JitterVector(int r1, int r2) {
  const double y = (r1 / 32768.0) * kJitterSpan + 0.45;
  const double x = (r2 / 32768.0) * kJitterSpan + 0.45;
  Vec2 j{x * 2.0 - 1.0, y * 2.0 - 1.0};
  const double len = static_cast<double>(static_cast<float>(std::sqrt(j.x * j.x + j.y * j.y)));
  if (len != 0.0) j = {j.x / len, j.y / len};
  return j;
}

// The direction of iteration j of 4 x quality: entry j mod 4 of (1, 0), (-1, 0), (0, 1),
// (0, -1), turned by (pi / 2) floor(j / 4) / quality, so that the iterations past the fourth
// spread over the quarter turn between the table's directions. Iterations 0 to 3 use the
// table entries exactly.
Vec2 IterationDirection(int j, int quality);

// The occlusion settings of one frame.
struct OcclusionSettings {
  double scale = 1.0;
  double intensity = 1.0;
  double bias = 0.0;
};

// The occlusion of the pixel at point p with normal n by the point s it samples: how far s lies
// in front of p's surface, minus the bias and not below 0, weighted by 1 / (scaled distance
// + 1) and times the intensity. A NaN passes through.
inline double OcclusionTerm(const Vec3f& s, const Vec3f& p, const Vec3f& n,
                            const OcclusionSettings& o) {
  Vec3f d = s - p;
  const float len = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
  const float dist = static_cast<float>(static_cast<double>(len) * o.scale);
  if (len != 0.0f) d = {d.x / len, d.y / len, d.z / len};
  const float facing = Dot(n, d);
  double t = static_cast<double>(facing) - o.bias;
  if (t < 0.0) t = 0.0;
  return 1.0 / (static_cast<double>(dist) + 1.0) * t * o.intensity;
}

// OcclusionTerm of four sample points s[0..3] at once, to the bit: every step the same IEEE
// operation in the same order, four floats or two doubles per instruction.
inline void OcclusionTerms4(const float* sx, const float* sy, const float* sz, const Vec3f& p,
                            const Vec3f& n, const OcclusionSettings& o, double* term) {
#if defined(__SSE2__)
  const __m128 dx = _mm_sub_ps(_mm_loadu_ps(sx), _mm_set1_ps(p.x));
  const __m128 dy = _mm_sub_ps(_mm_loadu_ps(sy), _mm_set1_ps(p.y));
  const __m128 dz = _mm_sub_ps(_mm_loadu_ps(sz), _mm_set1_ps(p.z));
  const __m128 len = _mm_sqrt_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
  // Not equal is true for NaN: a NaN length divides, a zero length divides by 1.
  const __m128 nonzero = _mm_cmpneq_ps(len, _mm_setzero_ps());
  const __m128 divisor =
      _mm_or_ps(_mm_and_ps(nonzero, len), _mm_andnot_ps(nonzero, _mm_set1_ps(1.0f)));
  const __m128 facing =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(n.x), _mm_div_ps(dx, divisor)),
                            _mm_mul_ps(_mm_set1_ps(n.y), _mm_div_ps(dy, divisor))),
                 _mm_mul_ps(_mm_set1_ps(n.z), _mm_div_ps(dz, divisor)));
  const __m128d one = _mm_set1_pd(1.0);
  for (int half = 0; half < 2; ++half) {
    const __m128 lenHalf = half == 0 ? len : _mm_movehl_ps(len, len);
    const __m128 facingHalf = half == 0 ? facing : _mm_movehl_ps(facing, facing);
    const __m128d dist =
        _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(lenHalf), _mm_set1_pd(o.scale))));
    __m128d t = _mm_sub_pd(_mm_cvtps_pd(facingHalf), _mm_set1_pd(o.bias));
    t = _mm_andnot_pd(_mm_cmplt_pd(t, _mm_setzero_pd()), t);  // NaN stays
    const __m128d r =
        _mm_mul_pd(_mm_mul_pd(_mm_div_pd(one, _mm_add_pd(dist, one)), t), _mm_set1_pd(o.intensity));
    _mm_storeu_pd(term + 2 * half, r);
  }
#else
  for (int k = 0; k < 4; ++k) term[k] = OcclusionTerm({sx[k], sy[k], sz[k]}, p, n, o);
#endif
}

// The position pass at kCount sample points (x[k], y[k]), through the duplicate-edge sampler:
// red, green and blue into sx, sy and sz. The points are turned into 16.16 fixed point two at
// a time, to the bit as ToFixed16 turns them (a point beyond +-32767 pixels or NaN gives the
// most negative value, which the sampler clamps to the edge): one conversion per point cost
// about 10 ns a sample, more than the fetch itself.
template <int kCount>
inline void FetchPositions(const Image& P, const double* x, const double* y, float* sx, float* sy,
                           float* sz) {
  constexpr int count = kCount;
  int32_t X[kCount], Y[kCount];
  int k = 0;
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(-32769.0), hi = _mm_set1_pd(32768.0);
  const __m128i outside = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
  auto convert2 = [&](const double* p, int32_t* out) {
    const __m128d v = _mm_loadu_pd(p);
    const __m128d inside = _mm_and_pd(_mm_cmpgt_pd(v, lo), _mm_cmplt_pd(v, hi));
    // Truncation toward zero, then i * 65536, exact for |i| <= 32768: i shifted by 16.
    const __m128i fixed = _mm_slli_epi32(_mm_cvttpd_epi32(v), 16);
    const __m128i mask = _mm_shuffle_epi32(_mm_castpd_si128(inside), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i r = _mm_or_si128(_mm_and_si128(mask, fixed), _mm_andnot_si128(mask, outside));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), r);
  };
  for (; k + 2 <= count; k += 2) {
    convert2(x + k, X + k);
    convert2(y + k, Y + k);
  }
#endif
  for (; k < count; ++k) X[k] = ToFixed16(x[k]), Y[k] = ToFixed16(y[k]);
  for (k = 0; k < count; ++k) {
    FltPixel s;
    P.SamplePixelD(X[k], Y[k], s);
    sx[k] = s.R, sy[k] = s.G, sz[k] = s.B;
  }
}

// The normal a 0..1-encoded normal pixel holds: 2c - 1 per channel in float, normalised.
inline Vec3f DecodedNormal(const FltPixel& q) {
  return Normalised({q.R * 2.0f - 1.0f, q.G * 2.0f - 1.0f, q.B * 2.0f - 1.0f});
}

class SSAO : public Tool<SSAO> {
 public:
  SSAO(const Registry* reg, const ScriptVal& table, const TagList& tags);
  void Process(Request* req) override;
  void ProcessChunk(Request* req, int chunk) override;
  static const char* BuildDate();

  // What Process prepares for the chunks of one frame; the chunks only read it.
  struct Frame {
    OcclusionSettings occlusion;
    double radius = 100.0;
    int quality = 1;
    // The 4 x quality iteration directions.
    std::vector<Vec2> directions;
    Image* normals = nullptr;
    Image* position = nullptr;
    Image* out = nullptr;
  };

 private:
  Input* mLabel = nullptr;
  Input* mSampleRad = nullptr;
  Input* mIntensity = nullptr;
  Input* mScale = nullptr;
  Input* mBias = nullptr;
  Input* mQuality = nullptr;
  Input* mNormals = nullptr;
  Input* mPosition = nullptr;
  Output* mOutput = nullptr;
  Frame mFrame;
};

}  // namespace kestrin
