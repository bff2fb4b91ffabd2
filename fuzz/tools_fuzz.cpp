// Every tool on small arbitrary images: sizes 0 to 16 in each dimension, each image its own
// size, arbitrary float bits, values within each input's declared limits (now and then outside
// them, or an arbitrary button text, which the front API must refuse). A run must not read or
// write outside an image, and every image the host made must be released afterwards.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/front.h"

namespace {

using namespace kestrin;
using kestrin::host::FltPixel;
using kestrin::host::Image;

double NumberFor(const front::InputInfo& in, fuzz::FuzzInput& f) {
  if (in.shape == front::Shape::Checkbox) {
    const uint8_t b = f.Byte();
    return b < 250 ? b % 2 : static_cast<double>(b);  // now and then a value a checkbox refuses
  }
  double v = in.defaultValue;
  switch (f.Byte() % 6) {
    case 0:
      break;
    case 1:
      v = in.min.value_or(-1e300);
      break;
    case 2:
      v = in.max.value_or(1e300);
      break;
    case 3: {  // anywhere between the limits (or around the default where there are none)
      const double t = f.Bits<uint16_t>() / 65535.0;
      const double lo = in.min.value_or(in.defaultValue - 1000.0);
      const double hi = in.max.value_or(in.defaultValue + 1000.0);
      v = lo + t * (hi - lo);
      break;
    }
    case 4:
      v = f.Bits<double>();  // any bits: refused outside the limits, NaN among them
      break;
    case 5:
      v = static_cast<double>(f.Bits<int16_t>()) / 16.0;
      break;
  }
  if (in.integer && std::isfinite(v) && f.Byte() % 8 != 0) v = std::trunc(v);
  return v;
}

front::ImageRef ImageFor(fuzz::FuzzInput& f) {
  const int w = f.Byte() % 17, h = f.Byte() % 17;
  front::ImageRef image = front::NewImage(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      FltPixel& p = image->Pixel(x, y);
      // Mostly small ordinary values, so that the tools' arithmetic is reached; any bits too.
      float* c[] = {&p.R, &p.G, &p.B, &p.A};
      for (float* v : c) *v = f.Byte() < 192 ? f.Bits<int8_t>() / 8.0f : f.Bits<float>();
    }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<front::ToolEntry> catalogue = [] {
    front::LoadPlugin(KESTRIN_PLUGIN);
    return front::Catalogue();
  }();
  fuzz::FuzzInput f(data, size);
  const front::ToolEntry& entry = catalogue[f.Byte() % catalogue.size()];
  const long live = Image::LiveCount();
  {
    front::Tool tool(*entry.reg);
    for (const front::InputInfo& in : tool.Inputs()) {
      try {
        if (in.IsNumber()) {
          tool.SetNumber(in.id, NumberFor(in, f));
        } else if (in.shape == front::Shape::MultiButton) {
          const uint8_t b = f.Byte();
          if (b < 240 && !in.buttons.empty()) {
            tool.SetButton(in.id, in.buttons[b % in.buttons.size()]);
          } else {
            tool.SetButton(in.id, f.Text(12));
          }
        } else if (in.IsImage() && f.Byte() % 8 != 0) {
          tool.SetImage(in.id, ImageFor(f));
        }
      } catch (const front::Refused&) {
      }
    }
    try {
      tool.Run(1);
    } catch (const front::Refused&) {
    }
  }
  if (Image::LiveCount() != live) {
    std::fprintf(stderr, "%s: %ld images left alive\n", entry.registryId.c_str(),
                 Image::LiveCount() - live);
    abort();
  }
  return 0;
}
