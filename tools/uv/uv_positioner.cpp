// UVpositioner: places a texture onto a render through its UV pass, sampling the texture at
// whole pixels with an edge mode and weighting each sample by the UV pass's alpha.
#include "tools/uv/uv_positioner.h"

namespace kestrin {

std::optional<EdgeMode> SampleModeOf(const FuID& button) {
  if (button == "Black") return EdgeMode::Black;
  if (button == "Wrap") return EdgeMode::Wrap;
  if (button == "Duplicate") return EdgeMode::Duplicate;
  return std::nullopt;
}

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

  NewOutput out(uv);
  placement.width = texture->Width();
  placement.height = texture->Height();
  const std::optional<EdgeMode> mode = SampleModeOf(GetButton(mSampleMode, req));
  // The walk writes every output pixel, so the output needs no clearing first. A button text
  // that names no mode samples nothing: every pixel is (0, 0, 0, 0).
  if (mode) {
    // The walk is bound by the texture fetches (they land anywhere in the texture), not by
    // arithmetic, so it has no AVX2 copy.
    WithEdgeMode(*mode, [&](auto m) {
      WalkInBlocks(
          out.get(),
          [&](const FltPixel& q) {
            return PositionedPixel<decltype(m)::value>(*texture, q, reading, placement);
          },
          uv);
    });
  } else {
    out->Fill(0, 0, 0, 0);
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
