/*
 * Holds the help texts of the tools and works out what a user meant by a typed name. Lookups by
 * registry id read one constant table; HelpText joins its prose with the inputs the tool itself
 * declares, so defaults and limits come from the tool. Typed names are tried as declared first,
 * then through listed aliases, and input ids also in another case or script form; what still fails
 * is refused with the closest spelling, if one is near. SetTextResolved runs that path for one
 * setting, with the button texts as a further step.
 */
#include "front/tool_help.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kestrin::front {
namespace {

// Shared by the tools that take a film back, so that their help reads the same. The widths pair
// with the heights in kApertureHeight: 0.98 by 0.735 has an aspect of 1.33, and 1.417 by 0.945 one
// of 1.5.
constexpr std::string_view kApertureWidth =
    "film-back width in inches (0.98 for 35 mm motion-picture film, 1.417 for full frame)";
constexpr std::string_view kApertureHeight =
    "film-back height in inches (0.735 for 35 mm motion-picture film, 0.945 for full frame)";
constexpr std::string_view kFstop = "f-number of the lens: 1.4 to 22; lower opens the lens";
// Stands for the six computed figures that ZRemapper lists among its inputs. FoCalc has the same
// six but explains each one on its own.
constexpr std::string_view kFigures =
    "shown, not set: computed from the camera every frame; printed after a run as ID=value";

// One row per tool, in catalogue order.
const std::vector<ToolHelp>& Table() {
  // Built on the first call and not changed after, so references and string views into it hold
  // until the program ends. Each row gives the registry id, summary, long text, example words,
  // input texts, input aliases and button aliases, in that order; an alias pair is the accepted
  // spelling, then the declared one. Ids, inputs and declared buttons are matched by exact text,
  // so spellings such as MaxLenght or Devide must stay as they are: a key spelled otherwise would
  // no longer be found.
  static const std::vector<ToolHelp> table = {
      {"Tarnvell.ZRemapper",
       "turns a depth pass into the distance outside the depth of field, in metres",
       "Reads a depth pass (Z, in scene units) and a camera and writes, per pixel, how far the "
       "depth lies outside the depth of field: the distance to the near limit in front of it, "
       "the distance past the far limit behind it, 0 inside it. Red decides the case; red, green "
       "and blue are each remapped; alpha passes through. Scene Scale converts scene units to "
       "metres (100 for a scene in centimetres). The depth of field, and so how much is 0, is set "
       "by the focal length, focus distance, f-number and film back; the figures are shown as "
       "FoCalc shows them. Feed the result to ZDevider to bring it into 0..1.",
       {"PlaneOfFocus=6", "Input=demo/depth.exr"},
       {{"SceneScale", "scene units per metre: 1 for metres, 100 for centimetres"},
        {"FocalLength", "lens focal length in millimetres: 18 to 200, 50 a normal lens"},
        {"PlaneOfFocus",
         "focus distance in scene units (divided by Scene Scale); pick it from the depth pass"},
        {"ApertureWidth", kApertureWidth},
        {"ApertureHeight", kApertureHeight},
        {"Fstop", kFstop},
        {"FrameAspect", kFigures},
        {"CoC", kFigures},
        {"HyperFocal", kFigures},
        {"DoFN", kFigures},
        {"DoFF", kFigures},
        {"DoFT", kFigures},
        {"Input", "the depth pass: distance from the camera in scene units"}},
       {},
       {}},
      {"Tarnvell.Normalizer",
       "stretches an image's colour so that its darkest and brightest values become 0 and 1",
       "Finds the smallest and largest red, green and blue values of the image, counting only "
       "values inside each channel's window (Min to Max), and stretches each channel so that "
       "they map to 0 and 1; with Normalize By Image Luminance on, one common range for all "
       "three. Values outside the window are stretched too, beyond 0..1. Alpha passes through. "
       "A typical use: a depth or data pass made viewable, windows left at 0..1, or widened to "
       "the pass's range (a depth pass in metres: Max 1000).",
       {"Input=demo/colour.exr"},
       {{"Lum", "1: stretch red, green and blue by one common range; 0: each by its own"},
        {"RTreshMin", "red values below this are ignored when the darkest red is searched"},
        {"RTreshMax", "red values above this are ignored when the brightest red is searched"},
        {"GTreshMin", "green values below this are ignored when the darkest green is searched"},
        {"GTreshMax", "green values above this are ignored when the brightest green is searched"},
        {"BTreshMin", "blue values below this are ignored when the darkest blue is searched"},
        {"BTreshMax", "blue values above this are ignored when the brightest blue is searched"},
        {"Input", "the image to stretch"}},
       {{"RThreshMin", "RTreshMin"},
        {"RThreshMax", "RTreshMax"},
        {"GThreshMin", "GTreshMin"},
        {"GThreshMax", "GTreshMax"},
        {"BThreshMin", "BTreshMin"},
        {"BThreshMax", "BTreshMax"}},
       {}},
      {"Tarnvell.ClipMotionVectors",
       "limits the length of motion vectors",
       "Takes each pixel's red, green and blue as one motion vector (in pixels). A vector "
       "shorter than Max Vector Length passes unchanged; a longer one is scaled down to the "
       "limit (Clip), scaled to the length of the multiplier alone (Devide) or set to zero "
       "(Disable). Additional Multiplier scales the vectors Clip and Devide change. Alpha passes "
       "through. A typical setting: Max Vector Length a little above the longest blur the motion "
       "blur should draw, 8 to 64 pixels.",
       {"MaxLenght=8", "Image=demo/motion.exr"},
       {{"MaxLenght", "the longest vector kept, in pixels (the vector's red, green, blue length)"},
        {"ClipMode",
         "what a vector at or above the limit becomes: Clip to the limit, Devide to the "
         "multiplier's length, Disable to zero"},
        {"AddMult", "factor on the vectors Clip and Devide change: 1 keeps them as computed"},
        {"Image", "the motion-vector pass, x and y in pixels in red and green"}},
       {{"MaxLength", "MaxLenght"}},
       {{"Divide", "Devide"}}},
      {"Tarnvell.Convolution",
       "filters an image with a kernel that is itself an image",
       "Every pixel of the kernel image is a weight per channel; each output pixel is the sum "
       "of the source pixels under the kernel times the weights, divided by the sum of the "
       "kernel's positive alphas, so the kernel's shape sets the blur and its size the reach. "
       "The kernel is laid from the pixel up and to the right, not centred: the result is "
       "shifted by the kernel's size. Fast sampling (the default) takes Samples kernel pixels "
       "chosen by a fixed pseudo-random sequence: quick and grainy for large kernels; exact "
       "sampling visits every kernel pixel (a 64x64 kernel costs 4096 reads a pixel). Read the "
       "kernel with --raw so that its weights are not colour-decoded.",
       {"Sampling=0", "Image=demo/colour.exr", "Kernel=demo/kernel.exr"},
       {{"Sampling", "1: Samples kernel pixels picked at random (fast); 0: every kernel pixel"},
        {"Samples", "kernel pixels read per output pixel with fast sampling: 50 to 2500"},
        {"Image", "the image to filter"},
        {"Kernel", "the kernel: an image of weights, of any size (a bokeh or blur shape)"}},
       {},
       {}},
      {"Tarnvell.DirtyDof",
       "blurs a colour image by depth, as a lens defocuses what lies off the plane of focus",
       "Reads a colour image and its depth pass (metres) and a camera. Each pixel averages up "
       "to Circular Samples random samples from a square of 15 pixels around it, taking those "
       "whose own blur circle reaches it; a pixel at or behind the near limit only takes "
       "samples nearer the camera, so a blurred foreground spills over a sharp background but "
       "not the reverse. The blur radius in pixels is half the thin-lens blur diameter counted "
       "in circles of confusion (the film-back diagonal / 1500): a longer lens, a lower "
       "f-number, a smaller film back or a depth farther from focus blur more; nothing reaches "
       "beyond 15 pixels. With Do Blur at 0 the output is the blur diameter map in millimetres, "
       "the way to see what the camera settings do before blurring. A typical setting: the "
       "shot's lens (FocalLength 35, Fstop 2), Plane Of Focus picked from the depth pass.",
       {"PlaneOfFocus=9", "Fstop=1", "Image=demo/colour.exr", "Zdepth=demo/depth.exr"},
       {{"DoBlur", "1: blur; 0: output each pixel's blur diameter in millimetres instead"},
        {"cSamples", "samples per pixel and batch: 3 to 500; more is smoother and slower"},
        {"BleedThreshold", "kept for saved compositions; it does not change the output"},
        {"PlaneOfFocus", "focus distance in metres; pick it from the depth pass"},
        {"FocalLength", "lens focal length in whole millimetres: 4 to 400"},
        {"Fstop", kFstop},
        {"ApertureWidth", kApertureWidth},
        {"ApertureHeight", kApertureHeight},
        {"Image", "the colour image to blur"},
        {"Zdepth", "the depth pass in metres, the size of Image"}},
       {},
       {}},
      {"Tarnvell.DisjointOver",
       "composites a foreground over a background with the disjoint-over rule",
       "Where the two alphas together stay below 1 the images are added; where they reach 1 "
       "the background is scaled to the coverage the foreground leaves free, so edges of "
       "separately rendered, premultiplied elements that meet do not darken as a plain over "
       "makes them. Without a foreground the background passes through. Both images are "
       "premultiplied and of one size.",
       {"Foreground=demo/left.exr", "Background=demo/right.exr"},
       {{"Background", "the image underneath, premultiplied"},
        {"Foreground", "the image on top, premultiplied, the size of Background"}},
       {},
       {}},
      {"Tarnvell.ExposeNaNPixels",
       "finds infinite or NaN values, as a mask or by replacing them with 0",
       "Looks, channel by channel, for the kind of invalid value Check For names: infinities "
       "(#INF) or NaNs. By default it writes a mask, 1 in every channel that holds such a value "
       "and 0 elsewhere; with Copy Valid Original Pixels on it copies the image and sets those "
       "values to 0, the repair before a blur or filter spreads them. Run it twice to clear "
       "both kinds.",
       {"CheckFor=NaN", "Image=demo/broken.exr"},
       {{"CheckFor", "the invalid values looked for: #INF (infinities) or NaN"},
        {"CopyValidPixels", "1: copy the image with those values set to 0; 0: write a mask"},
        {"Image", "the image to check"}},
       {},
       {}},
      {"Tarnvell.Falloff",
       "a facing mask from a normal pass: 0 facing the camera, 1 at grazing angles",
       "From a camera-space normal pass: a pixel whose normal points along the view axis "
       "becomes 0, one whose normal lies in the image plane 1, with a linear ramp between, "
       "times the pass's alpha; a rim or fresnel mask. Intensity steepens the ramp (2 reaches "
       "1 at 60 degrees from the view axis); an optional Intensity Map scales it per pixel "
       "through one channel.",
       {"Normals=demo/normals.exr"},
       {{"Intensity", "gain of the ramp: 1 linear, above 1 reaches 1 sooner, 0 gives 0"},
        {"Map Channel", "the channel of Intensity Map that scales the gain per pixel"},
        {"Normals", "camera-space normals, -1..1"},
        {"Intensity Map", "optional: scales the gain per pixel, the size of Normals"}},
       {},
       {}},
      {"Tarnvell.IntuitiveRelighter",
       "lights a position or normal pass by the distance to a light value",
       "Each pixel's colour is compared with the light value (Red, Green, Blue): with a "
       "position pass the light is a point in its space and the tool lights a ball around it; "
       "with a normal pass the light is a direction and the tool lights the surfaces facing it. "
       "The light is full up to Light Size from the light and falls linearly to nothing at "
       "Light Intensity (both in the pass's units), times the pass's alpha. Pick the light "
       "value from the pass in a viewer. An optional map scales one of the two distances per "
       "pixel.",
       {"Red=-1.2", "Green=0.8", "Blue=-5", "LightSize=4", "NormalsOrPosition=demo/position.exr"},
       {{"Red", "the light's x (position or direction), in the pass's space"},
        {"Green", "the light's y (position or direction), in the pass's space"},
        {"Blue", "the light's z (position or direction), in the pass's space"},
        {"LightIntensity", "the distance at which the light reaches 0, in the pass's units"},
        {"LightSize", "the distance up to which the light is full, in the pass's units"},
        {"Map Fuction", "the distance the map scales: Intensity or Size"},
        {"Map Channel", "the channel of the map that scales it"},
        {"NormalsOrPosition", "a position pass (a ball of light) or a normal pass (a direction)"},
        {"Intensity/Size Map", "optional: scales one distance per pixel, the size of the pass"}},
       {{"Map Function", "Map Fuction"}},
       {}},
      {"Tarnvell.SimpleSpotlight",
       "lights a position pass with a spotlight from a light position to a target",
       "The light position (Red, Green, Blue) and its target (Red2, Green2, Blue2), points in "
       "the position pass's space, set the spot's axis; each pixel gets the cosine between its "
       "direction to the light and the axis, raised to Light Cone Size and times Light "
       "Intensity: a higher power makes a narrower spot (8 about 45 degrees wide, 100 about "
       "14). An optional normal pass multiplies in how much each surface faces along the axis. "
       "Pick the points from the position pass in a viewer.",
       {"Red=0", "Green=4", "Blue=-4", "Red2=0.4", "Green2=-1", "Blue2=-9",
        "Position=demo/position.exr", "Normals=demo/normals.exr"},
       {{"Red", "light position x, in the position pass's space"},
        {"Green", "light position y, in the position pass's space"},
        {"Blue", "light position z, in the position pass's space"},
        {"Red2", "target x, in the position pass's space"},
        {"Green2", "target y, in the position pass's space"},
        {"Blue2", "target z, in the position pass's space"},
        {"LightConeSize", "power of the cone's cosine, a whole number: 1 wide, 100 narrow"},
        {"LightIntensity", "brightness of the light at its axis"},
        {"Position", "positions, the light and target in their space"},
        {"Normals", "optional: normals in the position pass's space, -1..1"}},
       {},
       {}},
      {"Tarnvell.SSAO",
       "screen-space ambient occlusion from a normal and a position pass",
       "Around every pixel it samples the position pass at 16 points per Quality step and "
       "measures how far each lies in front of the pixel's surface along its normal, weighted "
       "down with distance; the mean is written as grey, 0 where nothing occludes. The reach "
       "in pixels is Sample Radius divided by the pixel's depth (the position pass's blue), "
       "so near surfaces sample farther; Intensity scales the result. "
       "Camera-space passes, the normals 0..1-encoded (--camera Normals=normals01 converts "
       "world-space ones). A typical setting: Sample Radius 40 to 200 for a scene in metres, "
       "Intensity 1 to 3, Quality 1 to 4 (slower in proportion). The result is grey where it "
       "occludes: invert it to multiply a render.",
       {"SampleRad=40", "Intensity=3", "Normals=demo/normals01.exr", "Position=demo/position.exr"},
       {{"SampleRad", "sampling radius in pixels at depth 1: 40 to 200, divided by the depth"},
        {"Intensity", "factor of the occlusion: 1 to 3"},
        {"Scale", "factor of the 3-D distance in the distance falloff: higher fades sooner"},
        {"Bias", "facing below this counts as none: 0 to 0.2 keeps flat surfaces clean"},
        {"Quality", "16 samples per step: 1 to 16, time grows with it"},
        {"Normals", "camera-space normals, 0..1-encoded; the output's size"},
        {"Position", "camera-space positions, the depth in blue"}},
       {},
       {}},
      {"Tarnvell.StereoSwitch",
       "passes the left or the right view of a stereo pair on unchanged",
       "Hands on the image of the chosen view, as it is: no pixel is changed. With a %V "
       "pattern in the paths the command runs it per view.",
       {"Input=Right", "LeftImage=demo/left.exr", "RightImage=demo/right.exr"},
       {{"Input", "the view passed on: Left or Right"},
        {"LeftImage", "the left view"},
        {"RightImage", "the right view"}},
       {},
       {}},
      {"Tarnvell.UVpositioner",
       "places a texture on a render through its UV pass",
       "For every pixel of the UV pass it reads U (red) and V (green), fetches the texture "
       "pixel at (U + X Offset) x U Scale x width, (V + Y Offset) x V Scale x height, at whole "
       "pixels, and writes it weighted by the UV pass's alpha; the output has the UV pass's "
       "size. Sample Mode says what lies outside the texture: black, the texture repeated, or "
       "its edge pixels. UVunwrap does the reverse.",
       {"UV=demo/uv.exr", "Image=demo/checker.exr"},
       {{"Swap", "1: U from green and V from red"},
        {"Flipx", "1: U becomes 1 - U"},
        {"Flipy", "1: V becomes 1 - V"},
        {"SampleMode", "outside the texture: Black, Wrap (repeat) or Duplicate (edge pixels)"},
        {"Xoffset", "added to U before scaling, in texture widths: -1 to 1"},
        {"Yoffset", "added to V before scaling, in texture heights: -1 to 1"},
        {"Uscale", "U scale: 2 repeats the texture twice across (with Wrap)"},
        {"Vscale", "V scale: 2 repeats the texture twice up (with Wrap)"},
        {"Image", "the texture, of any size"},
        {"UV", "the UV pass, U in red, V in green, V = 0 at the bottom"}},
       {},
       {}},
      {"Tarnvell.UVunwrap",
       "unwraps a render into texture space through its UV pass",
       "Copies every pixel of the image to the output position its UV value names (U times "
       "width, V times height); where several land on one position the last stays, positions "
       "none names stay transparent black. Interpolate samples averages each pixel with its "
       "four neighbours first, Interpolate pixel setting writes each into two by two pixels to "
       "close small holes. The output has the image's size. The reverse of UVpositioner.",
       {"InterpolateSamples=1", "Interpolate pixel setting=1", "Image=demo/colour.exr",
        "UV=demo/uv.exr"},
       {{"Swap", "1: U from green and V from red"},
        {"Flipx", "1: U becomes 1 - U"},
        {"Flipy", "1: V becomes 1 - V"},
        {"InterpolateSamples", "1: average each pixel with its four neighbours before writing"},
        {"Interpolate pixel setting", "1: write each pixel into two by two output pixels"},
        {"Image", "the rendered image to unwrap"},
        {"UV", "the UV pass of the same render, the size of Image"}},
       {},
       {}},
      {"Tarnvell.Wireless",
       "passes its image on unchanged",
       "Hands its input on as it is, without copying a pixel: in a flow, a link across it. "
       "On the command line, a way to convert or recompress a file (--type, --compression).",
       {"Input=demo/colour.exr"},
       {{"Input", "the image passed on"}},
       {},
       {}},
      {"Tarnvell.ZDevider",
       "divides a depth pass by a maximum, bringing it into 0..1",
       "Divides red, green and blue by Zmax so that depths up to Zmax land in 0..1 and the pass "
       "holds no superwhites; nothing is clamped. Alpha passes through. Pick Zmax from the "
       "output of ZRemapper (its largest value) or from a depth pass.",
       {"Zmax=20", "Input=demo/depth.exr"},
       {{"Zmax", "the divisor, in the pass's units: its largest value of interest"},
        {"Input", "the depth pass (or ZRemapper's output)"}},
       {},
       {}},
      {"Tarnvell.FoCalc",
       "the depth-of-field figures of a camera",
       "From the focal length, focus distance, film back and f-number it computes the frame "
       "aspect, the circle of confusion (the film-back diagonal / 1500), the hyperfocal "
       "distance and the near and far limits and total depth of field, in metres; a far limit "
       "beyond infinity shows as 0. The command prints them as ID=value; an image given passes "
       "through unchanged. A typical camera: FocalLength 35, PlaneOfFocus 3, Fstop 5.6 gives a "
       "depth of field from 2.34 to 4.17 m.",
       {"FocalLength=35", "PlaneOfFocus=6"},
       {{"FocalLength", "lens focal length in millimetres: 18 to 200, 50 a normal lens"},
        {"PlaneOfFocus", "focus distance in metres"},
        {"ApertureWidth", kApertureWidth},
        {"ApertureHeight", kApertureHeight},
        {"Fstop", kFstop},
        {"FrameAspect", "shown: film-back width / height"},
        {"CoC", "shown: circle of confusion in millimetres, the film-back diagonal / 1500"},
        {"HyperFocal", "shown: hyperfocal distance in metres"},
        {"DoFN", "shown: near limit of the depth of field in metres"},
        {"DoFF", "shown: far limit in metres; 0 when it is infinite"},
        {"DoFT", "shown: total depth of field in metres; 0 when the far limit is infinite"},
        {"Input", "optional: an image passed through unchanged"}},
       {},
       {}},
  };
  return table;
}

// A lower-case copy for comparing, made byte by byte. The cast to unsigned char is needed because
// tolower is undefined for negative values, which bytes above 127 have where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits (insertions, deletions, substitutions and swaps of neighbours) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance from the first i characters of a to the first j of b. The extra row
  // and column stand for the empty prefix, so empty strings need no case of their own.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Reaching an empty string takes i deletions; starting from one, in the next loop, takes j
  // insertions.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of a deletion, an insertion and a substitution, the last one free when the
      // characters agree. The cells read lie above and to the left, and this loop order has
      // already filled them.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in the wrong order cost 1 here, where two substitutions would cost 2:
      // "zmxa" is one edit from "zmax". The tests on i and j come first because the comparison
      // looks two characters back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Tool names that answer for another: the correct spelling of a historic one.
constexpr std::pair<std::string_view, std::string_view> kToolAliases[] = {
    {"ZDivider", "ZDevider"},
};

// The ids a user may give a value for, in the tool's own order. FindInput lists them in its
// refusal and searches them for a suggestion.
std::vector<std::string> Settable(const Tool& tool) {
  std::vector<std::string> ids;
  for (const InputInfo& in : tool.Inputs())
    if (IsSettable(in)) ids.push_back(in.id);
  return ids;
}

// The separator goes in only once s holds text, so a and b give "a, b" and an empty list gives an
// empty string.
std::string Joined(const std::vector<std::string>& words, bool quoted) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : ", ") + (quoted ? Quoted(w) : w);
  return s;
}

// `text` in lines of at most `width` characters, each but the first begun with `indent`.
std::string Wrapped(std::string_view text, size_t indent, size_t width = 78) {
  // out collects the finished lines, line the one being filled, without its indent.
  std::string out, line;
  // Reading word by word turns line breaks and runs of blanks in the text into single spaces.
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    // The indent counts towards the width, on the first line too, where the caller must have
    // written it already. With an indent of 6 and a width of 78 a line holds up to 72 characters.
    // A word longer than that gets a line to itself and runs over, since a break is made only when
    // the line already holds something.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

// Asks whether a limit is present, not what it is, so a minimum of 0 still shows. Limits of 1 and
// 16 in whole numbers give "1..16, whole numbers", a maximum of 10 alone gives "..10", and no
// limits at all give an empty string, which Declared leaves out.
std::string Limits(const InputInfo& in) {
  std::string s;
  if (in.min || in.max)
    s = (in.min ? FormatNumber(*in.min) : "") + ".." + (in.max ? FormatNumber(*in.max) : "");
  if (in.integer) s += (s.empty() ? "" : ", ") + std::string("whole numbers");
  return s;
}

// "slider, default 50, 0.." as the described form shows an input's declaration.
std::string Declared(const InputInfo& in) {
  // Starts with the shape's name and adds what that shape has to tell: a button row its choices
  // and default, a number its default, an image whether it must be given. Other shapes get their
  // name and, where they have them, limits.
  std::string s = ShapeName(in.shape);
  if (in.shape == Shape::MultiButton) {
    std::string buttons;
    // The bar goes between buttons only: Clip, Devide and Disable become Clip|Devide|Disable.
    for (const std::string& b : in.buttons) buttons += (buttons.empty() ? "" : "|") + b;
    s += " " + buttons + ", default " + in.defaultButton;
  } else if (in.IsNumber()) {
    s += ", default " + FormatNumber(in.defaultValue);
  } else if (in.IsImage()) {
    s += in.required ? ", required" : ", optional";
  }
  if (const std::string l = Limits(in); !l.empty()) s += ", " + l;
  return s;
}

}  // namespace

// The shared table itself, not a copy.
const std::vector<ToolHelp>& AllToolHelp() {
  return Table();
}

// Finds the row by exact registry id. An unknown id gives one shared empty entry instead of an
// error, so callers can read its texts and loop over its lists without a check, and simply find
// nothing there.
const ToolHelp& HelpOf(std::string_view registryId) {
  static const ToolHelp none{};
  const auto& table = Table();
  const auto it = std::find_if(table.begin(), table.end(),
                               [&](const ToolHelp& h) { return h.registryId == registryId; });
  return it == table.end() ? none : *it;
}

// Empty both for an unknown tool and for an input the table does not describe. The input must be
// given by its declared id, as aliases are not tried here. The view points into the table and
// needs no copy.
std::string_view InputHelpOf(std::string_view registryId, std::string_view input) {
  for (const InputHelp& h : HelpOf(registryId).inputs)
    if (h.input == input) return h.text;
  return {};
}

// Puts the table's example words into a command line. An id whose IdName is ZDevider gives:
// kestrin run ZDevider Zmax=20 Input=demo/depth.exr -o zdevider.exr.
std::string ExampleCommand(std::string_view registryId) {
  const ToolHelp& help = HelpOf(registryId);
  const std::string name = IdName(registryId);
  std::string command = "kestrin run " + name;
  bool image = false;
  for (std::string_view word : help.example) {
    // A word with a blank, such as Interpolate pixel setting=1, goes in single quotes so that a
    // shell passes it on as one argument. The table's example words must therefore hold no single
    // quote themselves.
    const bool blank = word.find(' ') != std::string_view::npos;
    command += blank ? " '" + std::string(word) + "'" : " " + std::string(word);
    // A word that mentions demo/ counts as an image. FoCalc's example has none, so its command
    // gets no output file.
    image = image || word.find("demo/") != std::string_view::npos;
  }
  // A tool given no image shows its figures only.
  if (image) command += " -o " + Lower(name) + ".exr";
  return command;
}

// The table keeps button aliases per tool and not per input, so those whose declared text is not
// among this input's buttons are dropped. In ClipMotionVectors an input with the button Devide
// yields the pair Divide, Devide, with the alias first; an input without that button yields
// nothing.
std::vector<std::pair<std::string, std::string>> ButtonAliasesOf(std::string_view registryId,
                                                                 const InputInfo& in) {
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const Alias& a : HelpOf(registryId).buttonAliases)
    if (std::find(in.buttons.begin(), in.buttons.end(), a.declared) != in.buttons.end())
      aliases.emplace_back(a.alias, a.declared);
  return aliases;
}

// The other accepted spellings of one input, in table order: MaxLenght of ClipMotionVectors gives
// MaxLength. The input must be named by its declared id, and one without aliases gives an empty
// list.
std::vector<std::string> AliasesOf(std::string_view registryId, std::string_view input) {
  std::vector<std::string> aliases;
  for (const Alias& a : HelpOf(registryId).inputAliases)
    if (a.declared == input) aliases.emplace_back(a.alias);
  return aliases;
}

// Lays out a tool's help page from two sources. The Tool is made here only to read its declared
// inputs, which set the order and the figures in brackets; the table supplies the prose. An input
// with no entry in the table is still listed, with its text left empty.
std::string HelpText(const host::Registry& reg) {
  const std::string id = reg.ID().str();
  const ToolHelp& help = HelpOf(id);
  Tool tool(reg);
  std::ostringstream s;
  // The two spaces before the long text match the indent given to Wrapped, which writes none
  // before its first line.
  s << IdName(id) << " (" << id << "): " << help.summary << "\n\n  " << Wrapped(help.about, 2)
    << "\n\nInputs of " << IdName(id) << ":\n";
  for (const InputInfo& in : tool.Inputs()) {
    // Only labels are left out. Display-only figures stay on the page, although IsSettable turns
    // them down.
    if (in.shape == Shape::Label) continue;
    // An id with a blank in it is quoted so that a reader can see where it ends.
    std::string head = "  " + (in.id.find(' ') != std::string::npos ? Quoted(in.id) : in.id);
    // The display name is added only where it differs from the id, so that nothing is printed
    // twice.
    head += "  (" + (in.name == in.id ? "" : Quoted(in.name) + ", ") + Declared(in) + ")";
    // The head for MaxLenght gains " also MaxLength", and the loop after this one adds ", Divide
    // for Devide" to the input that has that button.
    if (const auto aliases = AliasesOf(id, in.id); !aliases.empty()) {
      head += " also";
      for (const std::string& a : aliases) head += " " + a;
    }
    for (const auto& [alias, button] : ButtonAliasesOf(id, in))
      head += ", " + alias + " for " + button;
    // The six spaces again match Wrapped's indent. The head itself is not wrapped, however long it
    // grows.
    s << head << "\n      " << Wrapped(InputHelpOf(id, in.id), 6) << '\n';
  }
  s << "\nExample, on the passes of `kestrin demo`:\n  " << ExampleCommand(id) << '\n';
  return s.str();
}

// Labels and display-only figures take no value from the user. Settable uses this to choose which
// ids a refusal may name.
bool IsSettable(const InputInfo& in) {
  return in.shape != Shape::Label && in.shape != Shape::DisplayOnly;
}

// Turns an id into a plain identifier: Map Channel becomes Map_Channel, and Intensity/Size Map
// becomes Intensity_Size_Map. Different ids can end up the same, which is why FindInput counts how
// many answer before it accepts one.
std::string ScriptName(std::string_view id) {
  std::string s;
  // c is unsigned because isalnum is undefined for negative values. The loop goes by bytes, so the
  // result is as long as the id before the check below.
  for (unsigned char c : id) s += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
  // An identifier can neither be empty nor start with a digit: 2x becomes _2x, and an empty id a
  // single underscore.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) s.insert(0, "_");
  return s;
}

// Compares without regard to case and returns the candidate in its own spelling, or an empty
// string when none is near enough. DidYouMean and the refusals below take the empty string to mean
// that there is nothing to suggest.
std::string ClosestMatch(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string w = Lower(word);
  // An empty word is one edit away from any one-letter candidate and would match it, so it is
  // turned away first.
  if (w.empty()) return "";
  // Near enough: one edit in a short word, up to a third of a longer one's letters.
  const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, w.size() / 3));
  std::string best;
  // Starting one past the limit lets the single test d < bestDistance enforce the limit as well. A
  // word of 4 letters may be 1 edit off, one of 6 letters 2, and one of 9 or more 3.
  size_t bestDistance = allowed + 1;
  for (const std::string& c : candidates) {
    const std::string lc = Lower(c);
    // The min below keeps an exact match at 0, ahead of the 1 given to a prefix or a part. "inten"
    // is 4 edits from "intensity" with only 1 allowed, so it gets in through the prefix rule
    // alone.
    size_t d = EditDistance(w, lc);
    // The start of a longer word ("Inten" for "Intensity") counts as near, and so does a
    // part of one ("Spotlight" for "SimpleSpotlight").
    if (w.size() >= 3 && lc.compare(0, w.size(), w) == 0) d = std::min<size_t>(d, 1);
    // A part from anywhere in a name must be one letter longer than a prefix, as short runs of
    // letters turn up inside many names.
    if (w.size() >= 4 && lc.find(w) != std::string::npos) d = std::min<size_t>(d, 1);
    // Strictly less, so that of equally near candidates the first in the list is kept.
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

// Begins with a space and is empty when nothing matches, so a caller can add it to the end of a
// message without a test.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string match = ClosestMatch(word, candidates);
  return match.empty() ? "" : " (did you mean " + Quoted(match) + "?)";
}

// Resolves a typed name in steps that grow looser: the exact id, a listed alias in any case, then
// an id in another case or in ScriptName's form. The first step that answers wins, so an alias
// cannot take the place of an input with exactly that id. Throws Refused when no step settles on
// one. The result refers to the tool's inputs and must not be kept longer than the tool.
const InputInfo& FindInput(const Tool& tool, std::string_view id) {
  const std::vector<InputInfo>& inputs = tool.Inputs();
  for (const InputInfo& in : inputs)
    if (in.id == id) return in;
  const std::string registryId = tool.Op().Reg()->ID().str();
  // The alias leads to the declared id, which is then looked up in the tool: for
  // ClipMotionVectors, maxlength ends at MaxLenght.
  for (const Alias& a : HelpOf(registryId).inputAliases)
    if (Lower(a.alias) == Lower(id)) return tool.Find(a.declared);
  // Then in any case, or as an OpenFX host names it, where one input answers.
  const InputInfo* found = nullptr;
  // The script form is compared with its case, so Map_Channel finds Map Channel while map_channel
  // does not and ends in a suggestion. An input that fits both ways is counted once.
  int answers = 0;
  for (const InputInfo& in : inputs) {
    if (in.shape == Shape::Label) continue;
    if (Lower(in.id) == Lower(id) || ScriptName(in.id) == id) {
      found = &in;
      ++answers;
    }
  }
  // With two or more answers the choice would be a guess, so that case goes on to the refusal,
  // just as no answer does.
  if (answers == 1) return *found;
  std::vector<std::string> known = Settable(tool);
  // Aliases join the search, and a hit on one is turned back into its declared id before it is
  // shown. For Normalizer, RThrshMin is 1 edit from the alias RThreshMin but 2 from the declared
  // RTreshMin; the alias is found, and the message suggests RTreshMin.
  std::vector<std::string> spellings = known;
  for (const Alias& a : HelpOf(registryId).inputAliases) spellings.emplace_back(a.alias);
  std::string match = ClosestMatch(id, spellings);
  for (const Alias& a : HelpOf(registryId).inputAliases)
    if (match == a.alias) match = a.declared;
  // The message lists the settable ids as declared and leaves the aliases out.
  throw Refused(Quoted(id) + ": no such input of " + registryId +
                " (inputs: " + Joined(known, false) + ")" +
                (match.empty() ? "" : "; did you mean " + Quoted(match) + "?"));
}

// Turns an alias into the declared button text, but only if this input has that button, since the
// aliases are kept per tool. Divide becomes Devide on such an input; divide in lower case is no
// listed alias and stays as it is.
std::string DeclaredButton(std::string_view registryId, const InputInfo& in,
                           std::string_view text) {
  // Button texts are compared exactly, as the tools compare them; only a listed other
  // spelling stands for one.
  for (const Alias& a : HelpOf(registryId).buttonAliases)
    if (a.alias == text)
      for (const std::string& b : in.buttons)
        if (b == a.declared) return b;
  // Text that is no alias goes back unchanged, valid or not, and SetButton is left to accept or
  // refuse it.
  return std::string(text);
}

// Asks FindTool first, then tries the aliases in any case, and throws Refused with the catalogue's
// names when both fail. An alias is compared with the whole id as typed, whereas the suggestion
// works on its IdName.
const host::Registry& FindToolOrSuggest(std::string_view id) {
  if (const host::Registry* reg = FindTool(id)) return *reg;
  for (const auto& [alias, declared] : kToolAliases)
    if (Lower(alias) == Lower(id)) return FindToolOrRefuse(declared);
  std::vector<std::string> names;
  for (const ToolEntry& e : Catalogue()) names.push_back(e.idName);
  // Kept apart from names because the message must list only the catalogue's own names, while the
  // search may also hit an alias.
  std::vector<std::string> spellings = names;
  for (const auto& [alias, declared] : kToolAliases) spellings.emplace_back(alias);
  // ZDivder is 1 edit from the alias ZDivider and 2 from ZDevider. The alias is therefore found,
  // and the loop below replaces it with the catalogue's name.
  std::string match = ClosestMatch(IdName(id), spellings);
  for (const auto& [alias, declared] : kToolAliases)
    if (match == alias) match = declared;
  throw Refused(Quoted(id) + ": no such tool (tools: " + Joined(names, false) + ")" +
                (match.empty() ? "" : "; did you mean " + Quoted(match) + "?"));
}

// Sets one input from text as a user typed it, with the id resolved by FindInput, which throws if
// it finds none. A button row also gets its aliases resolved and a suggestion when the text is
// refused; other shapes hand the text straight to SetText.
void SetTextResolved(Tool& tool, std::string_view id, std::string_view text) {
  const InputInfo& in = FindInput(tool, id);
  // From here on in.id is passed and not id, which may be an alias or another spelling that only
  // FindInput understands.
  if (in.shape != Shape::MultiButton) return tool.SetText(in.id, text);
  const std::string button = DeclaredButton(tool.Op().Reg()->ID().str(), in, text);
  // Refused is caught only to be thrown again with a suggestion after its message; other
  // exceptions pass through untouched.
  try {
    tool.SetButton(in.id, button);
  } catch (const Refused& e) {
    // Compares the text as typed with this input's own buttons. Case is ignored here though not in
    // DeclaredButton, so clip brings up Clip as the spelling to use.
    const std::string match = ClosestMatch(text, in.buttons);
    throw Refused(std::string(e.what()) +
                  (match.empty() ? "" : "; did you mean " + Quoted(match) + "?"));
  }
}

}  // namespace kestrin::front
