/*
 * Ray traces a few spheres and a checkered ground plane into in-memory images and derives the
 * demo's other test images from them. `RenderScene` calls `Render` for a centre camera and again
 * for each eye of the stereo pair; `Render` calls `Trace` once per pixel and turns the hit into
 * one pixel of every pass. The broken image is copied from the centre colour, so it has to come
 * after that render, while the checker and the kernel depend on nothing else. Image rows run from
 * the bottom up throughout.
 */
#include "demo/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrin::cli {

using host::FltPixel;

namespace {

struct Sphere {
  double cx, cy, cz, r;
  std::array<float, 3> colour;
};

// The order matters: a sphere's index becomes `Hit::sphere`, which scales its motion vector in
// `Render`.
const std::vector<Sphere> kSpheres{{-1.6, -0.2, -6.0, 0.8, {0.9f, 0.3f, 0.2f}},
                                   {0.4, 0.0, -9.0, 1.0, {0.2f, 0.6f, 0.9f}},
                                   {2.2, -0.4, -4.5, 0.6, {0.9f, 0.8f, 0.2f}},
                                   {0.0, 1.5, -16.0, 2.5, {0.5f, 0.9f, 0.4f}}};

// The point is relative to the eye, not the world. `sphere` is -1 for the ground and for a miss
// alike, so `any` has to be asked first. `Trace` fills this struct by position, so its fields must
// keep their order.
struct Hit {
  bool any = false;
  double t = 0, px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 1, u = 0, v = 0;
  std::array<float, 3> colour{};
  int sphere = -1;
};

// The nearest hit along the unit ray (dx, dy, dz) from (ox, 0, 0).
Hit Trace(double ox, double dx, double dy, double dz) {
  Hit best;
  for (size_t i = 0; i < kSpheres.size(); ++i) {
    const Sphere& s = kSpheres[i];
    // Puts the eye at the origin for the rest of the intersection, which then needs no ray start.
    const double cx = s.cx - ox;
    const double b = -(dx * cx + dy * s.cy + dz * s.cz);
    const double c = cx * cx + s.cy * s.cy + s.cz * s.cz - s.r * s.r;
    const double disc = b * b - c;
    if (disc < 0) continue;
    const double t = -b - std::sqrt(disc);
    // Drops spheres behind the eye, or around it, and those beyond the nearest hit so far.
    if (t <= 0 || (best.any && t >= best.t)) continue;
    best = {true, t, dx * t, dy * t, dz * t, 0, 0, 0, 0, 0, s.colour, static_cast<int>(i)};
    best.nx = (best.px - cx) / s.r, best.ny = (best.py - s.cy) / s.r,
    best.nz = (best.pz - s.cz) / s.r;
    best.u = 0.5 + std::atan2(best.nx, best.nz) / (2 * M_PI);
    // Rounding can push `ny` slightly past 1, for which `asin` would return NaN.
    best.v = 0.5 + std::asin(std::clamp(best.ny, -1.0, 1.0)) / M_PI;  // V = 0 at the bottom
  }
  if (dy < 0) {  // the ground plane y = -1, a checkerboard of one-metre squares
    const double t = -1.0 / dy;
    if (!best.any || t < best.t) {
      // Adding the eye's offset back fixes the squares in the world, so both eyes see the same
      // checkerboard from different places.
      const double gx = dx * t + ox, gz = dz * t;
      const bool odd = (static_cast<long>(std::floor(gx)) + static_cast<long>(std::floor(gz))) & 1;
      best = {
          true,
          t,
          dx * t,
          -1.0,
          gz,
          0,
          1,
          0,
          0,
          0,
          odd ? std::array<float, 3>{0.7f, 0.7f, 0.65f} : std::array<float, 3>{0.35f, 0.35f, 0.3f},
          -1};
    }
  }
  return best;
}

struct View {
  front::ImageRef colour, depth, normals, normals01, position, uv, motion;
};

// All seven images share one size, and each pixel of each is set whether the ray hits or misses.
View Render(int w, int h, double eye) {
  View v;
  for (front::ImageRef* image :
       {&v.colour, &v.depth, &v.normals, &v.normals01, &v.position, &v.uv, &v.motion})
    *image = front::NewImage(w, h);
  const double focal = 1.2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row 0 is the bottom, so `dy` grows with `y` without a sign change. The direction is
      // normalised next because `Trace` relies on a unit ray.
      double dx = (x + 0.5 - w / 2.0) / (h / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0),
             dz = -focal;
      const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
      dx /= len, dy /= len, dz /= len;
      const Hit hit = Trace(eye, dx, dy, dz);
      // Takes red first but fills the pixel blue first, the order in which `FltPixel` stores its
      // channels.
      auto px = [](double r, double g, double b, double a) {
        return FltPixel{static_cast<float>(b), static_cast<float>(g), static_cast<float>(r),
                        static_cast<float>(a)};
      };
      if (!hit.any) {
        // A ray with dy < 0 meets the ground, so `dy` is at least 0 here and the sky brightens
        // upwards from 0.35.
        const double sky = 0.35 + 0.4 * dy;
        v.colour->Pixel(x, y) = px(0.25 * sky, 0.35 * sky, 0.6 * sky, 1);
        // `RenderScene` recognises empty pixels by this distance; change both together.
        v.depth->Pixel(x, y) = px(1000, 1000, 1000, 1);
        v.normals->Pixel(x, y) = px(0, 0, 0, 0);
        v.normals01->Pixel(x, y) = px(0.5, 0.5, 0.5, 0);
        v.position->Pixel(x, y) = px(dx * 1000, dy * 1000, dz * 1000, 0);
        v.uv->Pixel(x, y) = px(0, 0, 0, 0);
        v.motion->Pixel(x, y) = px(0, 0, 0, 1);
        continue;
      }
      // A key light from the upper left and a dim fill.
      const double key = std::max(0.0, hit.nx * -0.45 + hit.ny * 0.75 + hit.nz * 0.48);
      const double shade = 0.12 + 0.88 * key;
      v.colour->Pixel(x, y) =
          px(hit.colour[0] * shade, hit.colour[1] * shade, hit.colour[2] * shade, 1);
      v.depth->Pixel(x, y) = px(hit.t, hit.t, hit.t, 1);
      v.normals->Pixel(x, y) = px(hit.nx, hit.ny, hit.nz, 1);
      // Moves each component from -1..1 to 0..1, so a zero component becomes 0.5.
      v.normals01->Pixel(x, y) = px(hit.nx * 0.5 + 0.5, hit.ny * 0.5 + 0.5, hit.nz * 0.5 + 0.5, 1);
      v.position->Pixel(x, y) = px(hit.px, hit.py, hit.pz, 1);
      const bool onSphere = hit.sphere >= 0;
      v.uv->Pixel(x, y) = onSphere ? px(hit.u, hit.v, 0, 1) : px(0, 0, 0, 0);
      // The spheres move right and up a little per frame, nearer ones faster; the ground stays.
      const double speed = onSphere ? 40.0 / hit.t : 0.0;
      // Sphere 1 seen at distance 8 has speed 5 and moves by (10, 2.5); sphere 0 moves sideways
      // only.
      v.motion->Pixel(x, y) = px(speed * (1 + hit.sphere), 0.5 * speed * hit.sphere, 0, 1);
    }
  return v;
}

}  // namespace

Scene RenderScene(int w, int h) {
  View centre = Render(w, h, 0.0);
  Scene s;
  s.colour = centre.colour;
  s.depth = centre.depth;
  s.normals = centre.normals;
  s.normals01 = centre.normals01;
  s.position = centre.position;
  s.uv = centre.uv;
  s.motion = centre.motion;
  // The eyes see the geometry only (premultiplied, alpha 0 where there is none), as a render
  // layer meant to go over a plate would.
  for (auto [view, eye] : {std::pair{&s.left, -0.065 / 2}, std::pair{&s.right, 0.065 / 2}}) {
    // Renders every pass though just two are used: colour, and depth to find the sky, whose alpha
    // of 1 has to become 0.
    const View v = Render(w, h, eye);
    *view = v.colour;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (v.depth->Pixel(x, y).R >= 1000.0f) (*view)->Pixel(x, y) = FltPixel{0, 0, 0, 0};
  }
  // A broken render: NaN, +Inf and -Inf planted in a spread of pixels.
  s.broken = front::NewImage(w, h);
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      FltPixel p = s.colour->Pixel(x, y);
      const long i = static_cast<long>(y) * w + x;
      if (i % 997 == 0) p.R = nan;
      if (i % 1499 == 500) p.G = inf;
      if (i % 2003 == 900) p.B = -inf;
      // Besides the scattered pixels, a solid block of NaN up to 96 wide and 32 high: at 320x180
      // it covers x 112 to 207 and y 45 to 76. It comes last, so it replaces values planted there
      // before.
      if (x >= w / 2 - 48 && x < w / 2 + 48 && y >= h / 4 && y < h / 4 + 32) p.R = p.G = p.B = nan;
      s.broken->Pixel(x, y) = p;
    }
  const int t = 256;
  s.checker = front::NewImage(t, t);
  for (int y = 0; y < t; ++y)
    for (int x = 0; x < t; ++x) {
      const bool on = ((x / 32) + (y / 32)) & 1;
      // Channels are in blue, green, red order, so the ramp across the width is the blue one.
      s.checker->Pixel(x, y) =
          FltPixel{static_cast<float>(x) / t, on ? 0.8f : 0.15f, on ? 0.9f : 0.1f, 1.0f};
    }
  // Its weights sum to the number of taps, as its alpha does, so it keeps brightness.
  const int k = 7;
  s.kernel = front::NewImage(k, k);
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) {
      // The bare products sum to 16 * 16 = 256; the factor brings that to 49, one per tap of the
      // 7x7 kernel. The centre weight becomes 16 * 49 / 256 = 3.0625.
      const float v =
          static_cast<float>((4 - std::abs(x - 3)) * (4 - std::abs(y - 3))) * 49.0f / 256.0f;
      s.kernel->Pixel(x, y) = FltPixel{v, v, v, 1.0f};
    }
  return s;
}

}  // namespace kestrin::cli
