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

// Positions are points (p * M); normals are directions, transformed by the inverse transpose
// of M's 3x3 part so that they stay perpendicular to the surface. Alpha is left as it is.
// Throws FileError naming `path` when normals meet a matrix that cannot be inverted.
void ToCameraSpace(Image& image, PassSpace space, const WorldToCamera& m, const std::string& path);

}  // namespace kestrin::files
