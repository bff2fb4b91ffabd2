// UVpositioner: places a texture onto a render through its UV pass, sampling the texture at
// whole pixels with an edge mode and weighting each sample by the UV pass's alpha.
#include "tools/uv/uv_positioner.h"

#include <algorithm>

namespace kestrin {

std::optional<EdgeMode> SampleModeOf(const FuID& button) {
  if (button == "Black") return EdgeMode::Black;
  if (button == "Wrap") return EdgeMode::Wrap;
  if (button == "Duplicate") return EdgeMode::Duplicate;
  return std::nullopt;
}

namespace {

// out[x, y] = f(uv[x, y]) for every pixel, in tiles of kTileRows x kTileColumns, tile rows
// bottom to top, each tile's rows in turn.
constexpr int kTileRows = 32, kTileColumns = 128;

template <class F>
void WalkTiles(Image* out, const Image* uv, F&& f) {
  const int width = uv->Width(), height = uv->Height();
  for (int y0 = 0; y0 < height; y0 += kTileRows) {
    const int y1 = std::min(y0 + kTileRows, height);
    for (int x0 = 0; x0 < width; x0 += kTileColumns) {
      const int n = std::min(kTileColumns, width - x0);
      for (int y = y0; y < y1; ++y) {
        const FltPixel* q = uv->Row(y) + x0;
        FltPixel* o = out->Row(y) + x0;
        for (int x = 0; x < n; ++x) o[x] = f(q[x]);
      }
    }
  }
}

}  // namespace

const char* UVpositioner::BuildDate() {
  return __DATE__;
}

UVpositioner::UVpositioner(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Position image by UV", "UVunwrap");
  mSwap = Checkbox("Swap UV", "Swap", 0);
  mFlipX = Checkbox("Flip X", "Flipx", 0);
  mFlipY = Checkbox("Flip Y", "Flipy", 0);
  mSampleMode = MultiButton("Sample Mode", "SampleMode", {"Black", "Wrap", "Duplicate"}, "Black");
  mOffsetX = Slider("X Offset", "Xoffset", {Default(0), MaxAllowed(1), MinAllowed(-1)});
  mOffsetY = Slider("Y Offset", "Yoffset", {Default(0), MaxAllowed(1), MinAllowed(-1)});
  mScaleU = Slider("U Scale", "Uscale", {Default(1), MinAllowed(0)});
  mScaleV = Slider("V Scale", "Vscale", {Default(1), MinAllowed(0)});
  mImage = ImageInput("Image", "Image", 2, 1);
  mUV = ImageInput("UV", "UV", 1, 1);
  mOutput = MainOutput();
}

void UVpositioner::Process(Request* req) {
  // A NaN checkbox value counts as on.
  const UVReading reading{GetNumber(mSwap, req) != 0.0, GetNumber(mFlipX, req) != 0.0,
                          GetNumber(mFlipY, req) != 0.0};
  UVPlacement placement;
  placement.scaleU = GetNumber(mScaleU, req);
  placement.scaleV = GetNumber(mScaleV, req);
  placement.offsetX = GetNumber(mOffsetX, req);
  placement.offsetY = GetNumber(mOffsetY, req);
  Image* texture = GetImage(mImage, req);
  Image* uv = GetImage(mUV, req);
  if (!texture || !uv) return;

  Image* out = NewImageLike(uv);
  placement.width = texture->Width();
  placement.height = texture->Height();
  const std::optional<EdgeMode> mode = SampleModeOf(GetButton(mSampleMode, req));
  // The walk writes every output pixel, so the output needs no clearing first. A button text
  // that names no mode samples nothing: every pixel is (0, 0, 0, 0).
  if (mode) {
    // The walk is bound by the texture fetches (they land anywhere in the texture), not by
    // arithmetic, so it has no AVX2 copy. A UV pass that turns the texture crosses its rows,
    // so a whole output row touches a new texture row (and page) every pixel or two; tiles of
    // the output keep the texture rows they touch in the caches. Each output pixel depends on
    // its UV pixel alone, so the order changes no result.
    WithEdgeMode(*mode, [&](auto m) {
      WalkTiles(out, uv, [&](const FltPixel& q) {
        return PositionedPixel<decltype(m)::value>(*texture, q, reading, placement);
      });
    });
  } else {
    out->Fill(0, 0, 0, 0);
  }
  mOutput->Set(req, out);
}

}  // namespace kestrin
