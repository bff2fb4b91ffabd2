// StereoSwitch: hands the selected view of a stereo pair to its output as the same object.
#include "tools/uv/stereo_switch.h"

namespace kestrin {

const char* StereoSwitch::BuildDate() {
  return __DATE__;
}

StereoSwitch::StereoSwitch(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Stereo Input Switch", "StereoSwitch");
  mView = MultiButton("Input", "Input", {"Left", "Right"}, "Left", /*external=*/true);
  mLeft = ImageInput("Left Image", "LeftImage", 1, 0);
  mRight = ImageInput("Right Image", "RightImage", 2, 0);
  mOutput = MainOutput();
}

void StereoSwitch::Process(Request* req) {
  const FuID view = GetButton(mView, req);
  // Only the selected view is read; an unconnected view sets no output, with no fallback to
  // the other one.
  Input* selected = nullptr;
  if (view == "Left") {
    selected = mLeft;
  } else if (view == "Right") {
    selected = mRight;
  }
  if (!selected) return;
  Image* image = GetImage(selected, req);
  if (!image) return;
  image->Use();
  mOutput->Set(req, image);
}

}  // namespace kestrin
