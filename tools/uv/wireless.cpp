// Wireless: hands the image on its input to its output as the same object, no pixel copied.
#include "tools/uv/wireless.h"

namespace kestrin {

const char* Wireless::BuildDate() {
  return __DATE__;
}

Wireless::Wireless(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Wireless Link", "Wireless");
  mInput = ImageControl("Input", "Input");
  mOutput = MainOutput();
}

void Wireless::Process(Request* req) {
  Image* image = GetImage(mInput, req);
  if (!image) return;
  image->Use();
  mOutput->Set(req, image);
}

}  // namespace kestrin
