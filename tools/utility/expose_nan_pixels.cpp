// ExposeNaNPixels: a mask of the infinite or NaN channel values of an image, or the image with
// those values replaced by 0.
#include "tools/utility/expose_nan_pixels.h"

namespace kestrin {

namespace {

InvalidKind ReadKind(const FuID& button) {
  if (button == "#INF") return InvalidKind::Infinite;
  if (button == "NaN") return InvalidKind::NaN;
  return InvalidKind::Other;
}

// Each channel judged by its own value only, red, green, blue, alpha.
template <float (*F)(float, InvalidKind)>
void ExposeWalk(Image* out, Image* in, InvalidKind kind) {
  Walk(
      out,
      [kind](const FltPixel& p) {
        FltPixel o;
        o.R = F(p.R, kind);
        o.G = F(p.G, kind);
        o.B = F(p.B, kind);
        o.A = F(p.A, kind);
        return o;
      },
      in);
}

}  // namespace

const char* ExposeNaNPixels::BuildDate() {
  return __DATE__;
}

ExposeNaNPixels::ExposeNaNPixels(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Expose NaN Pixels", "Expose NaN Pixels");
  mCheckFor = MultiButton("Check For", "CheckFor", {"#INF", "NaN"}, "#INF");
  mCopyValid = Checkbox("Copy Valid Original Pixels", "CopyValidPixels", 0);
  mImage = ImageInput("Image", "Image", 1, 1);
  mOutput = MainOutput();
}

void ExposeNaNPixels::Process(Request* req) {
  Image* in = GetImage(mImage, req);
  if (!in) return;
  // Every pixel is written below, so the output is not cleared first.
  NewOutput out(in);
  const InvalidKind kind = ReadKind(GetButton(mCheckFor, req));
  const bool repair = GetNumber(mCopyValid, req) == 1.0;
  if (repair) {
    ExposeWalk<RepairInvalid>(out.get(), in, kind);
  } else {
    ExposeWalk<InvalidMask>(out.get(), in, kind);
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
