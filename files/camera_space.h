// Passes turned into the camera space the tools work in (x right, y up, the camera looking down
// -z) as they are read, through a world-to-camera matrix.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "host/image.h"

namespace kestrin::files {

using host::Image;

// What a pass holds. Normals01 also encodes the normals 0..1 (n / 2 + 0.5), as SSAO takes them.
enum class PassSpace { AsIs, Normals, Normals01, Positions };

// "normals", "normals01", "positions"; nothing for any other name.
std::optional<PassSpace> PassSpaceNamed(const std::string& name);

// A world-to-camera matrix as OpenEXR keeps it: row vectors, p' = p * M.
using WorldToCamera = std::array<double, 16>;

// World-to-camera matrices from a JSON file, for renderers that write none (Blender): one
// matrix, one per view, or one (or one per view) per frame, each in OpenEXR's order:
//
//   [m00, m01, ..., m33]  or  [[m00, m01, m02, m03], ..., [m30, ..., m33]]
//   {"left": MATRIX, "right": MATRIX}
//   {"frames": {"1001": MATRIX or {"left": ..., "right": ...}, "1002": ...}}
//
// Returns the matrix of `frame` (none for a run without frames) and `view` ("" for none).
// Throws FileError naming `path` when the file is not such JSON, or holds no matrix for the
// frame or the view, or per-frame (per-view) matrices where no frame (view) is asked for.
WorldToCamera MatrixFromFile(const std::string& path, std::optional<int> frame,
                             const std::string& view);

// Positions are points (p * M); normals are directions, transformed by the inverse transpose
// of M's 3x3 part so that they stay perpendicular to the surface. Alpha is left as it is.
// Throws FileError naming `path` when normals meet a matrix that cannot be inverted.
void ToCameraSpace(Image& image, PassSpace space, const WorldToCamera& m, const std::string& path);

}  // namespace kestrin::files
