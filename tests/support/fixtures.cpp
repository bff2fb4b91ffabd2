/*
 * Loads the plug-in, makes its tools, and builds and compares the small images the tests feed
 * them. MakeTool loads the plug-in before it looks up an id, so a test may call it first. The
 * image makers all go through MakeImage.
 */
#include "tests/support/fixtures.h"

#include <cstring>
#include <mutex>

namespace kestrin::test {

using host::FltPixel;
using host::Image;
using host::Registry;

void LoadPluginOnce() {
  // If loading throws, the flag stays unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] { front::LoadPlugin(KESTRIN_PLUGIN); });
}

std::unique_ptr<front::Tool> MakeTool(const std::string& id) {
  LoadPluginOnce();
  const Registry* reg = front::FindTool(id);
  if (!reg) throw std::runtime_error("no tool " + id);
  return std::make_unique<front::Tool>(*reg);
}

front::ImageRef MakeImage(int w, int h, const std::function<FltPixel(int, int)>& f) {
  front::ImageRef image = front::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->Pixel(x, y) = f(x, y);
  return image;
}

front::ImageRef Constant(int w, int h, FltPixel p) {
  return MakeImage(w, h, [p](int, int) { return p; });
}

front::ImageRef Pattern(int w, int h) {
  return MakeImage(w, h, [](int x, int y) {
    return Px(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 10 * y),
              static_cast<float>(1 + y));
  });
}

std::vector<front::ImageRef> ConnectAll(front::Tool& tool, int w, int h) {
  std::vector<front::ImageRef> images;
  for (const front::InputInfo& in : tool.Inputs()) {
    if (!in.IsImage()) continue;
    images.push_back(Pattern(w, h));
    tool.SetImage(in.id, images.back());
  }
  return images;
}

bool SamePixel(const FltPixel& a, const FltPixel& b) {
  // Comparing bytes makes a NaN equal to the same NaN, and 0 different from -0, which == on floats
  // would not do.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameImage(const Image& a, const Image& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), sizeof(FltPixel) * a.Width()) != 0) return false;
  return true;
}

}  // namespace kestrin::test
