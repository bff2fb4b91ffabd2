// Falloff: a facing mask from a normal pass, 0 where the normal points along the viewing axis
// and 1 where it lies in the image plane, scaled per pixel by a gain and an optional map.
#include "tools/relight/fallof.h"

namespace kestrin {

MapChannel MapChannelOf(const FuID& button) {
  if (button == "Red") return MapChannel::Red;
  if (button == "Green") return MapChannel::Green;
  if (button == "Blue") return MapChannel::Blue;
  if (button == "Alpha") return MapChannel::Alpha;
  if (button == "Luminance") return MapChannel::Luminance;
  return MapChannel::None;
}

namespace {

__attribute__((target_clones("avx2", "default"))) void FalloffRows(int y0, int y1, Image* out,
                                                                   Image* normals, double k) {
  WalkRows(
      y0, y1, out,
      [k](const FltPixel& n) {
        const float v = FalloffValue(n, k);
        return FltPixel{v, v, v, v};
      },
      normals);
}

__attribute__((target_clones("avx2", "default"))) void FalloffMapRows(int y0, int y1, Image* out,
                                                                      Image* normals, Image* map,
                                                                      double k,
                                                                      MapChannel channel) {
  WalkRows(
      y0, y1, out,
      [k, channel](const FltPixel& n, const FltPixel& m) {
        const float v = FalloffValue(n, ScaledByChannel(k, m, channel));
        return FltPixel{v, v, v, v};
      },
      normals, map);
}

}  // namespace

const char* Fallof::BuildDate() {
  return __DATE__;
}

Fallof::Fallof(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : MapChannelTool(reg, table, tags) {
  mLabel = SettingsPage("Falloff", "Falloff");
  mIntensity = Slider("Intensity", "Intensity", {Default(1.0)});
  mMapChannel = MultiplyByChannel();
  mNormals = ImageInput("Normals", "Normals", 1, 1);
  mIntensityMap = ImageInput("Intensity Map", "Intensity Map", 2, 0);
  mOutput = MainOutput();
}

void Fallof::Process(Request* req) {
  const double k = GetNumber(mIntensity, req);
  const MapChannel channel = MapChannelOf(GetButton(mMapChannel, req));
  Image* normals = GetImage(mNormals, req);
  Image* map = GetImage(mIntensityMap, req);
  if (!normals) return;

  // Every pixel is written unless the map's size differs, so only that case clears.
  NewOutput out(normals);
  if (!map) {
    OnCallingThread(*normals, [&](int y0, int y1) { FalloffRows(y0, y1, out.get(), normals, k); });
  } else if (map->Width() != normals->Width() || map->Height() != normals->Height()) {
    out->Fill(0, 0, 0, 0);
  } else {
    OnCallingThread(*normals, [&](int y0, int y1) {
      FalloffMapRows(y0, y1, out.get(), normals, map, k, channel);
    });
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
