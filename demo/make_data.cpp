// Writes the demo scene: the passes a 3-D render of a few spheres on a ground plane would give
// (colour, depth, normals, positions, UVs, motion vectors, a stereo pair) plus a checker
// texture, a small blur kernel and a colour image with planted NaN and infinite pixels.
//
//   kestrin_demo_data FOLDER [WIDTH HEIGHT]
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// One EXR channel: its name and one float per pixel, row by row from the top.
struct Plane {
  std::string name;
  std::vector<float> v;
};

// Every plane must hold w * h floats, as nothing here checks it. The planes are taken by value
// because the frame buffer keeps bare pointers into them: they must stay in place until the pixels
// are written. The header needs its channels before the file is opened with it.
void Write(const std::string& path, int w, int h, std::vector<Plane> planes) {
  Imf::Header header(w, h);
  header.compression() = Imf::ZIP_COMPRESSION;
  Imf::FrameBuffer fb;
  for (Plane& p : planes) {
    header.channels().insert(p.name, Imf::Channel(Imf::FLOAT));
    // The two strides are the bytes from one pixel to the next and from one row to the next: 4 and
    // 1280 for a width of 320.
    fb.insert(p.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(p.v.data()), sizeof(float),
                                 sizeof(float) * w));
  }
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(h);
  std::printf("%s\n", path.c_str());
}

struct Sphere {
  double cx, cy, cz, r;
  std::array<float, 3> colour;
};

// A pinhole camera at the origin looking down -Z; ground plane at y = -1.
struct Hit {
  // Tells a miss from the ground, since `id` is -1 for both; otherwise `id` is the index of the
  // sphere hit.
  bool any = false;
  double t = 0;
  double px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 1, u = 0, v = 0;
  std::array<float, 3> colour{0.2f, 0.2f, 0.25f};
  int id = -1;
};

// Takes a direction of any length and scales it to 1, so that `t` is the distance from the camera.
// Keeps the nearest sphere, then lets the ground replace it if that is nearer.
Hit Trace(double dx, double dy, double dz, const std::vector<Sphere>& spheres) {
  Hit best;
  const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
  dx /= len, dy /= len, dz /= len;
  for (size_t i = 0; i < spheres.size(); ++i) {
    const Sphere& s = spheres[i];
    // Half-coefficient form of t*t + 2*b*t + c = 0. Looking along -Z at a sphere of radius 1
    // centred 9 away, b = -9, c = 80 and disc = 1, so t = 9 - 1 = 8, its near side.
    const double b = -(dx * s.cx + dy * s.cy + dz * s.cz);
    const double c = s.cx * s.cx + s.cy * s.cy + s.cz * s.cz - s.r * s.r;
    const double disc = b * b - c;
    if (disc < 0) continue;
    const double t = -b - std::sqrt(disc);
    if (t <= 0 || (best.any && t >= best.t)) continue;
    best.any = true;
    best.t = t;
    best.px = dx * t, best.py = dy * t, best.pz = dz * t;
    best.nx = (best.px - s.cx) / s.r, best.ny = (best.py - s.cy) / s.r,
    best.nz = (best.pz - s.cz) / s.r;
    // `u` is 0.5 where the surface faces +Z, back towards the camera. `v` runs from 0 at the top
    // of the sphere to 1 at the bottom.
    best.u = 0.5 + std::atan2(best.nx, best.nz) / (2 * M_PI);
    best.v = 0.5 - std::asin(best.ny) / M_PI;
    best.colour = s.colour;
    best.id = static_cast<int>(i);
  }
  // Only a ray going down can meet the ground, and the test also keeps the division from meeting
  // zero. With dy = -0.5 the plane is 2 away.
  if (dy < 0) {
    const double t = -1.0 / dy;
    if (!best.any || t < best.t) {
      best.any = true;
      best.t = t;
      best.px = dx * t, best.py = -1.0, best.pz = dz * t;
      best.nx = 0, best.ny = 1, best.nz = 0;
      best.u = std::fmod(std::fabs(best.px) * 0.1, 1.0),
      best.v = std::fmod(std::fabs(best.pz) * 0.1, 1.0);
      // `floor` keeps the squares equal across zero: -0.5 goes to -1 and 0.5 to 0, where a plain
      // cast would put both in square 0.
      const bool check =
          (static_cast<int>(std::floor(best.px)) + static_cast<int>(std::floor(best.pz))) & 1;
      best.colour = check ? std::array<float, 3>{0.7f, 0.7f, 0.65f}
                          : std::array<float, 3>{0.35f, 0.35f, 0.3f};
      // Needed because a sphere behind the ground may have set it already.
      best.id = -1;
    }
  }
  return best;
}

// Computes every pass for one camera, but writes just the colour, with `suffix` in its name,
// unless `allPasses` is set. The other passes have fixed names, so a second view with it set would
// overwrite the first.
void RenderView(const std::string& dir, const std::string& suffix, int w, int h, double eye,
                bool allPasses) {
  const std::vector<Sphere> spheres{{-1.6, -0.2, -6.0, 0.8, {0.9f, 0.3f, 0.2f}},
                                    {0.4, 0.0, -9.0, 1.0, {0.2f, 0.6f, 0.9f}},
                                    {2.2, -0.4, -4.5, 0.6, {0.9f, 0.8f, 0.2f}},
                                    {0.0, 1.5, -16.0, 2.5, {0.5f, 0.9f, 0.4f}}};
  const size_t n = static_cast<size_t>(w) * h;
  // All start at zero, so the branch for a miss sets no UV or motion.
  std::vector<float> R(n), G(n), B(n), A(n), Z(n), NX(n), NY(n), NZ(n), PX(n), PY(n), PZ(n), U(n),
      V(n), UA(n), MX(n), MY(n);
  const double focal = 1.2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      // Samples pixel centres. Both axes are divided by half the height, which keeps pixels
      // square, and `sy` is negated because row 0 is the top. At 320x180 the first pixel gives sx
      // = -1.77 and sy = 0.99.
      const double sx = (x + 0.5 - w / 2.0) / (h / 2.0), sy = -(y + 0.5 - h / 2.0) / (h / 2.0);
      // The two eyes of a stereo pair sit `eye` to either side of the centre camera.
      std::vector<Sphere> shifted = spheres;
      // Moving the spheres by -eye stands in for moving the camera by +eye, as `Trace` starts at
      // the origin. The position pass adds `eye` back.
      for (Sphere& s : shifted) s.cx -= eye;
      Hit hit = Trace(sx, sy, -focal, shifted);
      if (!hit.any) {
        R[i] = 0.05f, G[i] = 0.07f, B[i] = 0.12f, A[i] = 0.0f;
        Z[i] = 1000.0f;
        NZ[i] = 1.0f;
        PZ[i] = -1000.0f;
        continue;
      }
      // Surfaces facing away from the light get 0 here and keep the 0.15 ambient part of `shade`.
      const double light = std::max(0.0, hit.nx * -0.4 + hit.ny * 0.8 + hit.nz * 0.45);
      const float shade = static_cast<float>(0.15 + 0.85 * light);
      R[i] = hit.colour[0] * shade, G[i] = hit.colour[1] * shade, B[i] = hit.colour[2] * shade;
      A[i] = 1.0f;
      Z[i] = static_cast<float>(hit.t);
      NX[i] = static_cast<float>(hit.nx), NY[i] = static_cast<float>(hit.ny),
      NZ[i] = static_cast<float>(hit.nz);
      PX[i] = static_cast<float>(hit.px + eye), PY[i] = static_cast<float>(hit.py),
      PZ[i] = static_cast<float>(hit.pz);
      U[i] = static_cast<float>(hit.u), V[i] = static_cast<float>(hit.v),
      UA[i] = hit.id >= 0 ? 1.0f : 0.0f;
      // Spheres move right by a few pixels per frame, the ground stays.
      MX[i] = hit.id >= 0 ? 3.0f + 6.0f * hit.id : 0.0f;
      // Motion goes by sphere index, not distance: sphere 0 gets (3, 0) and sphere 3 gets (21,
      // -4.5).
      MY[i] = hit.id >= 0 ? -1.5f * hit.id : 0.0f;
    }
  }
  Write(dir + "/colour" + suffix + ".exr", w, h, {{"R", R}, {"G", G}, {"B", B}, {"A", A}});
  if (!allPasses) return;
  Write(dir + "/depth.exr", w, h, {{"Z", Z}});
  Write(dir + "/normals.exr", w, h, {{"R", NX}, {"G", NY}, {"B", NZ}});
  Write(dir + "/position.exr", w, h, {{"R", PX}, {"G", PY}, {"B", PZ}});
  Write(dir + "/uv.exr", w, h, {{"R", U}, {"G", V}, {"A", UA}});
  Write(dir + "/motion.exr", w, h, {{"R", MX}, {"G", MY}});
  // The colour image with planted NaN and infinite pixels, as a broken render would have.
  std::vector<float> r2 = R, g2 = G, b2 = B;
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  // The steps do not divide the usual widths, so the pixels scatter over the columns: at width
  // 320, index 997 is row 3, column 37. Each kind goes into its own channel, and alpha stays as it
  // was.
  for (size_t k = 0; k < n; k += 997) r2[k] = nan;
  for (size_t k = 500; k < n; k += 1499) g2[k] = inf;
  for (size_t k = 900; k < n; k += 2003) b2[k] = -inf;
  Write(dir + "/broken.exr", w, h, {{"R", r2}, {"G", g2}, {"B", b2}, {"A", A}});
}

}  // namespace

// Returns 2 for bad arguments and 1 when a write throws. The folder must exist already, as nothing
// here creates it.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: kestrin_demo_data FOLDER [WIDTH HEIGHT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // `atoi` gives 0 for text that is no number, which the check below then refuses.
  const int w = argc == 4 ? std::atoi(argv[2]) : 320, h = argc == 4 ? std::atoi(argv[3]) : 180;
  if (w <= 0 || h <= 0) {
    std::fprintf(stderr, "kestrin_demo_data: width and height must be positive\n");
    return 2;
  }
  try {
    // The centre view writes all passes; the two eyes, 0.06 apart, add colour_left.exr and
    // colour_right.exr.
    RenderView(dir, "", w, h, 0.0, true);
    RenderView(dir, "_left", w, h, -0.03, false);
    RenderView(dir, "_right", w, h, 0.03, false);
    // A 256x256 checker texture and a 7x7 tent kernel.
    const int t = 256;
    std::vector<float> cr(t * t), cg(t * t), cb(t * t), ca(t * t, 1.0f);
    for (int y = 0; y < t; ++y)
      for (int x = 0; x < t; ++x) {
        // Squares of 32 pixels, 8 to a side. Blue ignores them and ramps from 0 to 255/256 across
        // the width.
        const bool on = ((x / 32) + (y / 32)) & 1;
        cr[y * t + x] = on ? 0.9f : 0.1f;
        cg[y * t + x] = on ? 0.8f : 0.15f;
        cb[y * t + x] = static_cast<float>(x) / t;
      }
    Write(dir + "/checker.exr", t, t, {{"R", cr}, {"G", cg}, {"B", cb}, {"A", ca}});
    const int k = 7;
    // Weights are products of 1 2 3 4 3 2 1 in each direction: 16 in the centre, 1 in the corners,
    // 256 in all. They are stored without normalising, and alpha is 1 throughout.
    std::vector<float> kr(k * k), ka(k * k, 1.0f);
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x)
        kr[y * k + x] = static_cast<float>((4 - std::abs(x - 3)) * (4 - std::abs(y - 3)));
    Write(dir + "/kernel.exr", k, k, {{"R", kr}, {"G", kr}, {"B", kr}, {"A", ka}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrin_demo_data: %s\n", e.what());
    return 1;
  }
  return 0;
}
