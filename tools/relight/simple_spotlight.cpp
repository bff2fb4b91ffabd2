// SimpleSpotlight: lights a position pass with a spotlight, the cosine of each pixel's
// direction towards the light against the spot's axis raised to the cone exponent, optionally
// times the facing of a normal pass against that axis.
#include "tools/relight/simple_spotlight.h"

namespace kestrin {
namespace {

__attribute__((target_clones("avx2", "default"))) void SpotRows(int y0, int y1, Image* out,
                                                                Image* position, const Spot& spot) {
  WalkRows(
      y0, y1, out,
      [&](const FltPixel& p) {
        // SpotValue works in double and is narrowed once here. Light at (0, 0, 10), target at the
        // origin: a pixel at (10, 0, 0) has cosine 0.7071, which to the power 8 gives 0.0625 at
        // intensity 1. The position's alpha plays no part.
        const float v = static_cast<float>(SpotValue(p, spot));
        return FltPixel{v, v, v, v};
      },
      position);
}

// Both passes are read at the same pixel, so they must have equal sizes; Process checks this
// before calling.
__attribute__((target_clones("avx2", "default"))) void SpotNormalsRows(int y0, int y1, Image* out,
                                                                       Image* position,
                                                                       Image* normals,
                                                                       const Spot& spot) {
  WalkRows(
      y0, y1, out,
      [&](const FltPixel& p, const FltPixel& n) {
        // The normal is used as stored, without decoding from 0..1. One 60 degrees off the axis
        // halves the spot value, and one facing away or of zero length makes it 0.
        const float v =
            static_cast<float>(SpotValue(p, spot) * static_cast<double>(FacingTerm(n, spot)));
        return FltPixel{v, v, v, v};
      },
      position, normals);
}

}  // namespace

const char* SimpleSpotlight::BuildDate() {
  return __DATE__;
}

SimpleSpotlight::SimpleSpotlight(const Registry* reg, const ScriptVal& table, const TagList& tags)
    : Tool(reg, table, tags) {
  mLabel = SettingsPage("Simple Spotlight (Relighter)", "Spot Relight");
  mRed = ColourChannel("Red", "Red", {ControlGroup(2), ControlChannel(0), Default(0.0)},
                       "Light Position");
  mGreen = ColourChannel("Green", "Green", {ControlGroup(2), ControlChannel(1), Default(0.0)});
  mBlue = ColourChannel("Blue", "Blue", {ControlGroup(2), ControlChannel(2), Default(0.0)});
  // Group 3 keeps the target apart from the light position in group 2. While both points are
  // equal, as by default, the axis is the zero vector, every cosine is 0 and the output is black.
  mRed2 = ColourChannel("Red2", "Red2", {ControlGroup(3), ControlChannel(0), Default(0.0)},
                        "Light Target");
  mGreen2 = ColourChannel("Green2", "Green2", {ControlGroup(3), ControlChannel(1), Default(0.0)});
  mBlue2 = ColourChannel("Blue2", "Blue2", {ControlGroup(3), ControlChannel(2), Default(0.0)});
  // A higher exponent narrows the cone: a cosine of 0.7071 keeps 0.7071 at 1 but only 0.0625 at 8.
  // The minimum of 1 matters because pow(0, 0) is 1, which would light pixels outside the cone.
  mLightConeSize = Slider("Light Cone Size", "LightConeSize",
                          {Integer(), MinAllowed(1.0), MaxScale(100.0), Default(8.0)});
  mLightIntensity = Slider("Light Intensity", "LightIntensity", {Default(1.0)});
  mPosition = ImageInput("Position", "Position", 1, 1);
  mNormals = ImageInput("Normals", "Normals", 2, 0);
  mOutput = MainOutput();
}

void SimpleSpotlight::Process(Request* req) {
  const double lr = GetNumber(mRed, req), lg = GetNumber(mGreen, req), lb = GetNumber(mBlue, req);
  const double tr = GetNumber(mRed2, req), tg = GetNumber(mGreen2, req),
               tb = GetNumber(mBlue2, req);
  const double I = GetNumber(mLightIntensity, req);
  const double k = GetNumber(mLightConeSize, req);
  // Built once and then only read by the rows. The light goes before the target: swapping them
  // would reverse the axis and turn the cone away from the target.
  const Spot spot = MakeSpot(lr, lg, lb, tr, tg, tb, k, I);
  Image* position = GetImage(mPosition, req);
  Image* normals = GetImage(mNormals, req);
  // The normals may be absent, but without positions there is no direction to the light, so no
  // output is made.
  if (!position) return;

  // Every pixel is written unless the normal pass's size differs, so only that case clears.
  NewOutput out(position);
  // Without normals the facing factor is left out, as if every surface faced along the axis.
  if (!normals) {
    OnCallingThread(*position,
                    [&](int y0, int y1) { SpotRows(y0, y1, out.get(), position, spot); });
  } else if (normals->Width() != position->Width() || normals->Height() != position->Height()) {
    // A normal pass of another size is not ignored: the result is all zero, alpha included.
    out->Fill(0, 0, 0, 0);
  } else {
    OnCallingThread(*position, [&](int y0, int y1) {
      SpotNormalsRows(y0, y1, out.get(), position, normals, spot);
    });
  }
  mOutput->Set(req, out.Release());
}

}  // namespace kestrin
