// Small images and a loaded plug-in for the tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/front.h"

namespace kestrin::test {

using host::FltPixel;
using host::Image;

// The plug-in, loaded once per test process; its tools are then in ClassRegistry.
void LoadPluginOnce();

// A new tool by id, the plug-in loaded.
std::unique_ptr<front::Tool> MakeTool(const std::string& id);

inline FltPixel Px(float r, float g, float b, float a) {
  return FltPixel{b, g, r, a};
}

// A w x h image whose pixel (x, y) is f(x, y).
front::ImageRef MakeImage(int w, int h, const std::function<FltPixel(int, int)>& f);
// A w x h image of one colour.
front::ImageRef Constant(int w, int h, FltPixel p);
// A w x h image with distinct pixels: (x, y, x + 10 y, 1 + y).
front::ImageRef Pattern(int w, int h);
// Connects every image input of `tool` to its own w x h Pattern; returns the images.
std::vector<front::ImageRef> ConnectAll(front::Tool& tool, int w, int h);

bool SamePixel(const FltPixel& a, const FltPixel& b);  // bit for bit
bool SameImage(const Image& a, const Image& b);        // size and every pixel bit for bit

}  // namespace kestrin::test
