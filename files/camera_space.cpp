/*
 * Reads a world-to-camera matrix from a JSON file and applies such a matrix in place to the pixels
 * of a pass. MatrixFromFile parses the file, narrows the JSON by frame and then by view, and
 * leaves it to MatrixOf to decide whether what remains is a matrix. ToCameraSpace builds one 3x3
 * table from its matrix before it touches a pixel, then runs the same loop for positions and
 * normals. The two share no state, and both report failure as a FileError naming the path they
 * were given.
 */
#include "files/camera_space.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "files/errors.h"
#include "host/front.h"
#include "host/operator.h"

namespace kestrin::files {

using front::Quoted;
using host::FltPixel;
using host::Image;

namespace {

// More than any sequence's matrices take (a 10000-frame stereo shot is about 7 MB).
constexpr std::uintmax_t kMaxMatrixFileBytes = 64 << 20;

// A matrix of 16 finite numbers, flat or as four rows of four.
std::optional<WorldToCamera> MatrixOf(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<const nlohmann::json*> numbers;
  // The outer length tells the layouts apart, and both end up in one list in row order: row 1,
  // column 2 is number 1 * 4 + 2 = 6 either way.
  if (j.size() == 16) {
    for (const auto& v : j) numbers.push_back(&v);
  } else if (j.size() == 4) {
    for (const auto& row : j) {
      if (!row.is_array() || row.size() != 4) return std::nullopt;
      for (const auto& v : row) numbers.push_back(&v);
    }
  } else {
    return std::nullopt;
  }
  WorldToCamera m{};
  for (size_t i = 0; i < 16; ++i) {
    if (!numbers[i]->is_number()) return std::nullopt;
    m[i] = numbers[i]->get<double>();
    if (!std::isfinite(m[i])) return std::nullopt;
  }
  return m;
}

std::string Keys(const nlohmann::json& object) {
  std::string keys;
  for (const auto& item : object.items()) keys += (keys.empty() ? "" : ", ") + item.key();
  return keys;
}

}  // namespace

WorldToCamera MatrixFromFile(const std::string& path, std::optional<int> frame,
                             const std::string& view) {
  const std::string named = Quoted(path) + ": ";
  // The overloads taking an error code report through it instead of throwing the library's own
  // exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw FileError(named +
                    (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file"));
  // The size is checked before parsing because the parser builds the whole document in memory.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxMatrixFileBytes)
    throw FileError(named + "larger than a file of camera matrices is (64 MiB)");
  std::ifstream in(path, std::ios::binary);
  // With exceptions off, a syntax error comes back as a discarded value. The stream is tested
  // before that value, so that a failed read is not reported as bad JSON.
  const nlohmann::json top = nlohmann::json::parse(in, nullptr, false);
  if (!in.good() && !in.eof()) throw FileError(named + "cannot be read");
  if (top.is_discarded()) throw FileError(named + "not JSON");
  const std::string shape =
      "; write 16 numbers row by row (p' = p M), {\"VIEW\": MATRIX, ...} or "
      "{\"frames\": {\"FRAME\": ..., ...}}";
  // Moves down at most twice, to the frame's entry and then the view's. A file holding a bare
  // matrix skips both steps and serves whatever frame and view are asked for.
  const nlohmann::json* entry = &top;
  if (top.is_object() && top.contains("frames")) {
    const nlohmann::json& frames = top["frames"];
    if (!frames.is_object()) throw FileError(named + "\"frames\" is not an object" + shape);
    if (!frame)
      throw FileError(named + "holds a matrix per frame, and this run has no frames (--frames)");
    // Frame keys are compared as text without padding: frame 7 finds "7" but not "0007".
    const auto it = frames.find(std::to_string(*frame));
    if (it == frames.end())
      throw FileError(named + "holds no matrix for frame " + std::to_string(*frame) + " (" +
                      std::to_string(frames.size()) + " frames)");
    entry = &*it;
  }
  if (entry->is_object()) {
    if (view.empty())
      throw FileError(named + "holds a matrix per view (" + Keys(*entry) +
                      "), and this run has no views (%V in a path)");
    const auto it = entry->find(view);
    if (it == entry->end())
      throw FileError(named + "holds no matrix for view " + Quoted(view) +
                      (frame ? " at frame " + std::to_string(*frame) : std::string()) +
                      " (views: " + Keys(*entry) + ")");
    entry = &*it;
  }
  const std::optional<WorldToCamera> m = MatrixOf(*entry);
  if (!m)
    throw FileError(named + "not a matrix" +
                    (frame && entry != &top ? " at frame " + std::to_string(*frame) : "") +
                    (view.empty() ? "" : " for view " + Quoted(view)) + shape);
  return *m;
}

// Matching is exact, case included. AsIs has no name here, so it is never returned.
std::optional<PassSpace> PassSpaceNamed(const std::string& name) {
  if (name == "normals") return PassSpace::Normals;
  if (name == "normals01") return PassSpace::Normals01;
  if (name == "positions") return PassSpace::Positions;
  return std::nullopt;
}

// Positions are computed in double and stored as float.
void ToCameraSpace(Image& image, PassSpace space, const WorldToCamera& m, const std::string& path) {
  // Returns before the matrix is looked at, so one without an inverse is no error for such a pass.
  if (space == PassSpace::AsIs) return;
  double t[9];  // what multiplies (x, y, z): t[i * 3 + j] takes component i into component j
  if (space == PassSpace::Positions) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i * 3 + j] = m[i * 4 + j];
  } else {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 k = m[10];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    // Thrown before the pixel loop, so a refused image keeps its pixels.
    if (det == 0.0 || !std::isfinite(det))
      throw FileError(Quoted(path) + ": the world-to-camera matrix cannot be inverted");
    // (M^-1)^T: the cofactors of M over its determinant.
    const double cof[9] = {e * k - f * h,    -(d * k - f * g), d * h - e * g,
                           -(b * k - c * h), a * k - c * g,    -(a * h - b * g),
                           b * f - c * e,    -(a * f - c * d), a * e - b * d};
    // Example: a scale of 2 in x alone has determinant 2 and cofactors 1, 2, 2 on the diagonal,
    // giving 0.5, 1, 1. Normal (1, 1, 0) becomes (0.5, 1, 0), still perpendicular to the tangent
    // (1, -1, 0), which becomes (2, -1, 0).
    for (int i = 0; i < 9; ++i) t[i] = cof[i] / det;
  }
  const bool point = space == PassSpace::Positions, encoded = space == PassSpace::Normals01;
  host::ForEachChunk(image.Height(), [&](int y) {
    for (FltPixel* p = image.Row(y); p != image.Row(y) + image.Width(); ++p) {
      // Copied out first, since each result needs all three components and the pixel is
      // overwritten.
      const double v[3] = {p->R, p->G, p->B};
      double o[3];
      for (int j = 0; j < 3; ++j) {
        // Row vector times matrix: result j sums down column j. The translation in elements 12 to
        // 14 moves points only, as a direction has no place.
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
