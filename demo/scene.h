// The demo scene: a few spheres on a ground plane, ray cast analytically from a pinhole camera
// at the origin looking down -Z, with every pass a compositor gets from a 3-D render.
#pragma once

#include "host/front.h"

namespace kestrin::cli {

struct Scene {
  front::ImageRef colour;       // shaded RGBA, alpha 1 on geometry, 0 on the sky
  front::ImageRef depth;        // distance along the ray in metres (grey)
  front::ImageRef normals;      // camera-space normals, -1..1
  front::ImageRef normals01;    // the same encoded 0..1
  front::ImageRef position;     // camera-space positions in metres
  front::ImageRef uv;           // the spheres' UVs, coverage in alpha
  front::ImageRef motion;       // screen-space motion vectors in pixels
  front::ImageRef left, right;  // the stereo pair
  front::ImageRef broken;       // the colour image with planted NaN and infinite values
  front::ImageRef checker;      // a 256x256 texture
  front::ImageRef kernel;       // a 7x7 tent filter
};

Scene RenderScene(int width, int height);

}  // namespace kestrin::cli
