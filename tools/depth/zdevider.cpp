// ZDevider: divides the colour channels of a depth pass by a picked maximum, so that depths
// up to it map into 0 to 1. Nothing is clamped.
#include "tools/depth/zdevider.h"

namespace kestrin {

FltPixel DivideDepth(const FltPixel& p, double zmax) {
  auto divide = [zmax](float c) { return static_cast<float>(static_cast<double>(c) / zmax); };
  return FltPixel{divide(p.B), divide(p.G), divide(p.R), p.A};
}

const char* ZDevider::BuildDate() {
  return __DATE__;
}

ZDevider::ZDevider(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Devides Zdepth values to supress superwhites", "ICI");
  // Meant to be picked off the remapped depth pass.
  mZmax = ColourChannel("Pick Zmax from Remapped Z depth", "Zmax",
                        {Default(1.0), ControlGroup(1), ControlChannel(0)});
  mInput = ImageInput("Input", "Input", 1);
  mOutput = MainOutput();
}

void ZDevider::Process(Request* req) {
  const double zmax = GetNumber(mZmax, req);
  Image* in = GetImage(mInput, req);
  if (!in) return;
  NewOutput out(in);
  Walk(
      out.get(), [zmax](const FltPixel& p) { return DivideDepth(p, zmax); }, in);
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
