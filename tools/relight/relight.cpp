// IntuitiveRelighter: lights a position or normal pass by the distance of each pixel's colour
// from a light value, full light up to "Light Size", none from "Light Intensity" on, with an
// optional map scaling one of the two distances per pixel.
#include "tools/relight/relight.h"

namespace kestrin {

// The texts must match the buttons handed to MultiButton in the constructor. Any other text gives
// None, which leaves both distances unscaled, so a connected map then has no effect on the light.
MapFunction MapFunctionOf(const FuID& button) {
  if (button == "Intensity") return MapFunction::Intensity;
  if (button == "Size") return MapFunction::Size;
  return MapFunction::None;
}

namespace {

// Serves a frame without a map: the distances are the same for every pixel, so the caller computes
// q once. With S = 0 and I = 1, q is -1; a pixel at distance 0.25 gives 1 - (0.25 - 1)(-1) = 0.25,
// turned around to 0.75, times its alpha.
__attribute__((target_clones("avx2", "default"))) void RelightRows(int y0, int y1, Image* out,
                                                                   Image* pass, LightValue h,
                                                                   double I, double q) {
  WalkRows(
      y0, y1, out,
      [&](const FltPixel& p) {
        const float v = RelightValue(p, h, I, q);
        return FltPixel{v, v, v, v};
      },
      pass);
}

__attribute__((target_clones("avx2", "default"))) void RelightMapRows(
    int y0, int y1, Image* out, Image* pass, Image* map, LightValue h, double S, double I,
    MapFunction function, MapChannel channel) {
  WalkRows(
      y0, y1, out,
      [&](const FltPixel& p, const FltPixel& m) {
        const float v = MappedRelightValue(p, m, h, S, I, function, channel);
        return FltPixel{v, v, v, v};
      },
      pass, map);
}

}  // namespace

const char* Relight::BuildDate() {
  return __DATE__;
}

Relight::Relight(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : MapChannelTool(reg, table, tags) {
  mLabel = SettingsPage("Intuitive Relighter", "Relight");
  mRed = ColourChannel("Red", "Red", {ControlGroup(2), ControlChannel(0), Default(0.0)},
                       "Light Position/Direction");
  mGreen = ColourChannel("Green", "Green", {ControlGroup(2), ControlChannel(1), Default(0.0)});
  mBlue = ColourChannel("Blue", "Blue", {ControlGroup(2), ControlChannel(2), Default(0.0)});
  // With the defaults of 1 here and 0 for the size, light falls linearly from full at distance 0
  // to none at distance 1.
  mLightIntensity = Slider("Light Intensity", "LightIntensity", {Default(1.0)});
  mLightSize = Slider("Light Size", "LightSize", {Default(0.0)});
  mMapFunction = MultiButton("Map Function", "Map Fuction", {"Intensity", "Size"}, "Intensity");
  mMapChannel = MultiplyByChannel();
  mPass = ImageInput("NormalsOrPosition", "NormalsOrPosition", 1, 1);
  mMap = ImageInput("Intensity/Size Map", "Intensity/Size Map", 2, 0);
  mOutput = MainOutput();
}

void Relight::Process(Request* req) {
  const LightValue h{GetNumber(mRed, req), GetNumber(mGreen, req), GetNumber(mBlue, req)};
  const double S = GetNumber(mLightSize, req);
  const double I = GetNumber(mLightIntensity, req);
  const MapChannel channel = MapChannelOf(GetButton(mMapChannel, req));
  const MapFunction function = MapFunctionOf(GetButton(mMapFunction, req));
  Image* pass = GetImage(mPass, req);
  Image* map = GetImage(mMap, req);
  // Leaves before an output exists, so without a pass nothing is set on mOutput.
  if (!pass) return;

  // Every pixel is written unless the map's size differs, so only that case clears.
  NewOutput out(pass);
  if (!map) {
    const double q = RampFactor(S, I);
    OnCallingThread(*pass, [&](int y0, int y1) { RelightRows(y0, y1, out.get(), pass, h, I, q); });
  } else if (map->Width() != pass->Width() || map->Height() != pass->Height()) {
    // The map is matched to the pass pixel by pixel and not resized, so a difference in either
    // dimension gives an all-zero image, not an unmapped light.
    out->Fill(0, 0, 0, 0);
  } else {
    OnCallingThread(*pass, [&](int y0, int y1) {
      RelightMapRows(y0, y1, out.get(), pass, map, h, S, I, function, channel);
    });
  }
  // Set comes after the rows are written or cleared, and a size mismatch still delivers its zero
  // image.
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
