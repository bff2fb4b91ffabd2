// UVunwrap: unwraps a render into texture space, copying every pixel to the position its UV
// value names; the last pixel written to a position stays, unreached positions stay 0.
#include "tools/uv/uv_unwrap.h"

namespace kestrin {

FltPixel NeighbourMean(const Image& s, int x, int y) {
  const FltPixel& p = s.Pixel(x, y);
  double b = static_cast<double>(p.B);
  double g = static_cast<double>(p.G);
  double r = static_cast<double>(p.R);
  double a = static_cast<double>(p.A);
  int count = 1;
  auto take = [&](int nx, int ny) {
    if (!s.Inside(nx, ny)) return;
    const FltPixel& n = s.Pixel(nx, ny);
    b += static_cast<double>(n.B);
    g += static_cast<double>(n.G);
    r += static_cast<double>(n.R);
    a += static_cast<double>(n.A);
    ++count;
  };
  take(x - 1, y);
  take(x + 1, y);
  take(x, y - 1);
  take(x, y + 1);
  return FltPixel{static_cast<float>(b / count), static_cast<float>(g / count),
                  static_cast<float>(r / count), static_cast<float>(a / count)};
}

namespace {

struct UnwrapOptions {
  UVReading reading;
  bool average = false;  // each source pixel averaged with its neighbours
  bool block = false;    // each pixel also written right, below and diagonally
};

// The walk over the image and its UV pass in step; the output is written by direct access.
// Bound by the scattered writes, not by arithmetic: no AVX2 copy.
void Unwrap(Image* out, Image* source, Image* uv, UnwrapOptions o) {
  const int width = source->Width(), height = source->Height();
  const double W = width, H = height;
  PixPtr s(source), q(uv);
  for (int y = 0; y < height; ++y) {
    s.GotoRow(y);
    q.GotoRow(y);
    for (int x = 0; x < width; ++x) {
      FltPixel p, t;
      s.GetNextPixel(p);
      q.GetNextPixel(t);
      const std::optional<UnwrapPosition> at = UnwrapPositionOf(ReadUV(t, o.reading), W, H);
      if (!at) continue;
      if (o.average) p = NeighbourMean(*source, x, y);
      // The clamp keeps 0 <= cx <= W - 1 and 0 <= cy <= H - 1, so these are inside the output.
      const int col = static_cast<int>(at->x), row = static_cast<int>(at->y);
      out->Pixel(col, row) = p;
      if (o.block) {
        const bool below = at->y + 1 < H, right = at->x + 1 < W;
        if (below) out->Pixel(col, static_cast<int>(at->y + 1)) = p;
        if (right) out->Pixel(static_cast<int>(at->x + 1), row) = p;
        if (right && below) {
          out->Pixel(static_cast<int>(at->x + 1), static_cast<int>(at->y + 1)) = p;
        }
      }
    }
  }
}

}  // namespace

const char* UVunwrap::BuildDate() {
  return __DATE__;
}

UVunwrap::UVunwrap(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Unwrap image by UV", "UVunwrap");
  mSwap = Checkbox("Swap UV", "Swap", 0);
  mFlipX = Checkbox("Flip X", "Flipx", 0);
  mFlipY = Checkbox("Flip Y", "Flipy", 0);
  mAverage = Checkbox("Interpolate samples", "InterpolateSamples", 0);
  mBlock = Checkbox("Interpolate pixel setting", "Interpolate pixel setting", 0);
  mImage = ImageInput("Image", "Image", 1, 1);
  mUV = ImageInput("UV", "UV", 2, 1);
  mOutput = MainOutput();
}

void UVunwrap::Process(Request* req) {
  // A NaN checkbox value counts as on.
  UnwrapOptions options;
  options.reading = {GetNumber(mSwap, req) != 0.0, GetNumber(mFlipX, req) != 0.0,
                     GetNumber(mFlipY, req) != 0.0};
  options.average = GetNumber(mAverage, req) != 0.0;
  options.block = GetNumber(mBlock, req) != 0.0;
  Image* source = GetImage(mImage, req);
  Image* uv = GetImage(mUV, req);
  if (!source || !uv) return;

  Image* out = NewImageLike(source);
  out->Fill(0, 0, 0, 0);
  // A UV pass of another size leaves the output cleared.
  if (uv->Width() == source->Width() && uv->Height() == source->Height()) {
    Unwrap(out, source, uv, options);
  }
  mOutput->Set(req, out);
}

}  // namespace kestrin
