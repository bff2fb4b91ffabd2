// Reading an image file and mapping its channels, from arbitrary bytes. The last byte picks
// the layer asked for, so that a seed is an image file with one byte appended. Files of every
// format are read: EXR through OpenEXR, the rest through the OpenImageIO module.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "files/image_file.h"
#include "files/passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrin;
  if (size == 0) return 0;
  static const std::string path = "/dev/shm/kestrin-fuzz-" + std::to_string(getpid()) + ".exr";
  static const char* const layers[] = {"", "N", "P", "Z", "R", "left", "right", "diffuse", "uv"};
  const std::string layer = layers[data[size - 1] % std::size(layers)];
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size - 1, f);
    std::fclose(f);
  }
  files::ReadOptions options;
  options.limits.maxPixels = 1 << 16;
  options.limits.maxBytes = 256 << 20;
  try {
    files::ReadImage(layer.empty() ? path : path + ":" + layer, options);
  } catch (const files::FileError&) {
  }
  try {
    files::Summarise(files::ReadLayout(path));
  } catch (const files::FileError&) {
  }
  return 0;
}
