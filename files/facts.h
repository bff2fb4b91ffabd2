// What a file is, beyond its layers: per part (and view) its size, windows, pixel types,
// compression, line order or tiles, and its header's attributes. What `kestrin layers` and
// Python's kestrin.layers() show.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrin::files {

struct Window {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive corners, as EXR writes them
  int Width() const { return x1 - x0 + 1; }
  int Height() const { return y1 - y0 + 1; }
};

struct PartFacts {
  std::string name, view;  // "" where the file names none
  Window data, display;
  std::string compression;  // "zip", "piz", ...; "" where the format has none to name
  std::string lineOrder;    // "increasing y", "decreasing y", "random y"
  std::string tiles;        // "64x64, one level"; "" for scan lines
  std::vector<std::pair<std::string, std::string>> channels;    // name, pixel type
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value as text
};

struct FileFacts {
  std::string kind;  // "an EXR file", "a PNG file" ...
  std::vector<PartFacts> parts;
};

// Throws FileError naming `path` when it cannot be read. A file read through OpenImageIO has
// one part, its size and nothing else known here.
FileFacts ReadFacts(const std::string& path);

}  // namespace kestrin::files
