// DisjointOver: the foreground composited over the background with the disjoint-over rule;
// without a foreground the background passes through.
#include "tools/utility/disjoint_over.h"

namespace kestrin {

const char* DisjointOver::BuildDate() {
  return __DATE__;
}

DisjointOver::DisjointOver(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("DisjointOver", "DisjointOver");
  mBackground = ImageInput("Background", "Background", 1, 1);
  mForeground = ImageInput("Foreground", "Foreground", 2, 0);
  mOutput = MainOutput();
}

void DisjointOver::Process(Request* req) {
  Image* bg = GetImage(mBackground, req);
  Image* fg = GetImage(mForeground, req);
  if (!bg) return;
  NewOutput out(bg);
  if (!fg) {
    Walk(
        out.get(), [](const FltPixel& b) { return b; }, bg);
  } else if (fg->Width() == bg->Width() && fg->Height() == bg->Height()) {
    Walk(out.get(), DisjointOverPixel, bg, fg);
  } else {
    out->Fill(0, 0, 0, 0);  // mismatched sizes: transparent black
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
