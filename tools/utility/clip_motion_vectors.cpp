// ClipMotionVectors: limits the length of the motion vectors (red, green, blue) of a pass,
// clipping, rescaling or zeroing those at or above the limit.
#include "tools/utility/clip_motion_vectors.h"

namespace kestrin {

namespace {

ClipMode ReadMode(const FuID& button) {
  if (button == "Clip") return ClipMode::Clip;
  if (button == "Devide") return ClipMode::Devide;
  if (button == "Disable") return ClipMode::Disable;
  return ClipMode::Other;
}

}  // namespace

const char* ClipMotionVectors::BuildDate() {
  return __DATE__;
}

ClipMotionVectors::ClipMotionVectors(const Registry* reg, const ScriptVal& table,
                                     const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Clip Motion Vectors", "ClipMotionVectors");
  mMaxLength =
      Slider("Max Vector Length", "MaxLenght", {MinAllowed(0), MaxScale(250), Default(50)});
  mMode = MultiButton("Clip Mode", "ClipMode", {"Clip", "Devide", "Disable"}, "Clip");
  mMultiplier = Slider("Additional Multiplier", "AddMult", {MinAllowed(0), Default(1)});
  mImage = ImageInput("Image", "Image", 1, 1);
  mOutput = MainOutput();
}

void ClipMotionVectors::Process(Request* req) {
  Image* in = GetImage(mImage, req);
  if (!in) return;
  ClipSettings settings;
  settings.multiplier = GetNumber(mMultiplier, req);
  settings.maxLength = GetNumber(mMaxLength, req);
  // Every pixel is written below, so the output is not cleared first.
  NewOutput out(in);
  settings.mode = ReadMode(GetButton(mMode, req));
  Walk(
      out.get(), [&settings](const FltPixel& p) { return ClipMotionVector(p, settings); }, in);
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
