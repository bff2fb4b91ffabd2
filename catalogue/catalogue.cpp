// The tool catalogue: the seventeen registrations, in catalogue order. They live in this one
// file so that C++ constructs them in this order at load and destroys them in the reverse at
// unload. Nothing else of the plug-in runs at load.
#include "plugin/registration.h"
#include "tools/depth/dirtydof.h"
#include "tools/depth/focalc.h"
#include "tools/depth/zdevider.h"
#include "tools/depth/zremapper.h"
#include "tools/relight/fallof.h"
#include "tools/relight/relight.h"
#include "tools/relight/simple_spotlight.h"
#include "tools/relight/ssao.h"
#include "tools/utility/clip_motion_vectors.h"
#include "tools/utility/convolution.h"
#include "tools/utility/disjoint_over.h"
#include "tools/utility/expose_nan_pixels.h"
#include "tools/utility/normalizer.h"
#include "tools/uv/stereo_switch.h"
#include "tools/uv/uv_positioner.h"
#include "tools/uv/uv_unwrap.h"
#include "tools/uv/wireless.h"

namespace kestrin {
namespace {

// The three icon paths are shared by the rows of the table. The brightness tile goes to the depth
// tools ZRemapper, ZDevider and FoCalc and to Normalizer, the blur tile to Convolution and
// DirtyDof, and the dissolve tile to the other rows.
constexpr const char* kBrightness = ":/ToolIcons/IDB_TILE_BRIGHTNESS";
constexpr const char* kDissolve = ":/ToolIcons/IDB_TILE_DISSOLVE";
constexpr const char* kBlur = ":/ToolIcons/IDB_TILE_BLUR";

// clang-format off
//                                      id name              name                  short name           description                          category                         icon        03 17 19
const CatalogueEntry kZRemapper        {"ZRemapper",         "ZRemapper",          "ZRemap",            "Z Depth Remap Tool",                "Kestrin_Tools\\DofTools",       kBrightness, 1, 1, 1};
// The last three columns mix {} with 0 and 1. {} initialises the field from empty braces instead
// of giving it a number, and the table uses both {} and 0 in the same columns, so do not swap one
// for the other while tidying.
const CatalogueEntry kNormalizer       {"Normalizer",        "Normalizer",         "Normalizer",        "Channel Normalizer",                "Kestrin_Tools\\ColorTools",     kBrightness, {}, {}, 1};
// The category is a path of two levels. The doubled backslash is a C++ escape for one character,
// so the text held here is Kestrin_Tools\Misc.
const CatalogueEntry kClipMotionVectors{"ClipMotionVectors", "ClipMotionVectors",  "ClipMotionVectors", "ClipMotionVectors",                 "Kestrin_Tools\\Misc",           kDissolve,  {}, {}, 1};
const CatalogueEntry kConvolution      {"Convolution",       "Convolution",        "Convolution",       "Convolution",                       "Kestrin_Tools\\Blur",           kBlur,       0, 0, 1};
// The id name and the display name differ in case: DirtyDof against DirtyDOF. Code that looks a
// tool up by one of them cannot take the other with an exact comparison.
const CatalogueEntry kDirtyDof         {"DirtyDof",          "DirtyDOF",           "DirtyDOF",          "DirtyDOF",                          "Kestrin_Tools\\Blur",           kBlur,       0, 0, 1};
const CatalogueEntry kDisjointOver     {"DisjointOver",      "DisjointOver",       "DisjointOver",      "DisjointOver",                      "Kestrin_Tools\\Composite",      kDissolve,   0, 0, 1};
const CatalogueEntry kExposeNaNPixels  {"ExposeNaNPixels",   "ExposeNaNPixels",    "ExposeNaNPix",      "ExposeNaNPix",                      "Kestrin_Tools\\Misc",           kDissolve,  {}, {}, 1};
const CatalogueEntry kFalloff          {"Falloff",           "Falloff",            "Falloff",           "Falloff Mask",                      "Kestrin_Tools\\RelightTools",   kDissolve,   0, 0, 1};
// The id, the short name and the C++ class all differ here: IntuitiveRelighter, IntuitiveRelight
// and Relight. The variable follows the class, the strings follow what is registered.
const CatalogueEntry kRelight          {"IntuitiveRelighter","IntuitiveRelighter", "IntuitiveRelight",  "Intuitive Relighter",               "Kestrin_Tools\\RelightTools",   kDissolve,   0, 0, 1};
const CatalogueEntry kSimpleSpotlight  {"SimpleSpotlight",   "SimpleSpotlight",    "SimpleSpotlight",   "Spot Relighter",                    "Kestrin_Tools\\RelightTools",   kDissolve,   0, 0, 1};
// This is the one row whose three last columns read 0, 1, 1; the others that start with 0 keep 0
// in the middle column as well.
const CatalogueEntry kSSAO             {"SSAO",              "SSAO",               "SSAO",              "Screen Space Ambient Occlusion",    "Kestrin_Tools\\RelightTools",   kDissolve,   0, 1, 1};
const CatalogueEntry kStereoSwitch     {"StereoSwitch",      "StereoSwitch",       "StereoSwitch",      "StereoSwitch",                      "Kestrin_Tools\\Stereo",         kDissolve,   1, 1, 1};
const CatalogueEntry kUVpositioner     {"UVpositioner",      "UVpositioner",       "UVpositioner",      "UV positioner",                     "Kestrin_Tools\\UVTools",        kDissolve,   1, 1, 1};
const CatalogueEntry kUVunwrap         {"UVunwrap",          "UVunwrap",           "UVunwrap",          "UV unwrapper",                      "Kestrin_Tools\\UVTools",        kDissolve,   1, 1, 1};
const CatalogueEntry kWireless         {"Wireless",          "Wireless",           "Wireless",          "Wireless Link",                     "Kestrin_Tools\\Misc",           kDissolve,   1, 1, 1};
const CatalogueEntry kZDevider         {"ZDevider",          "ZDevider",           "ZDevider",          "Z Depth Devider Tool",              "Kestrin_Tools\\DofTools",       kBrightness, 1, 1, 1};
const CatalogueEntry kFoCalc           {"FoCalc",            "FoCalc",             "FoCalc",            "Depth Of Field Calculator Tool",    "Kestrin_Tools\\DofTools",       kBrightness, 1, 1, 1};
// clang-format on

// Registrations, in catalogue order.
Registration<ZRemapper> zRemapper{kZRemapper};
// The entries stand above the registrations that take them, so within this file each entry is
// initialised before its registration and outlives it at unload. Nothing refers to these objects
// by name afterwards: their effect lies in being constructed and destroyed, so an unused name here
// is no reason to remove one.
Registration<Normalizer> normalizer{kNormalizer};
Registration<ClipMotionVectors> clipMotionVectors{kClipMotionVectors};
Registration<Convolution> convolution{kConvolution};
Registration<DirtyDof> dirtyDof{kDirtyDof};
Registration<DisjointOver> disjointOver{kDisjointOver};
Registration<ExposeNaNPixels> exposeNaNPixels{kExposeNaNPixels};
// The class is spelled Fallof while the entry's strings say Falloff; the template argument has to
// match the class as its header declares it.
Registration<Fallof> falloff{kFalloff};
Registration<Relight> relight{kRelight};
Registration<SimpleSpotlight> simpleSpotlight{kSimpleSpotlight};
Registration<SSAO> ssao{kSSAO};
Registration<StereoSwitch> stereoSwitch{kStereoSwitch};
Registration<UVpositioner> uvPositioner{kUVpositioner};
Registration<UVunwrap> uvUnwrap{kUVunwrap};
Registration<Wireless> wireless{kWireless};
Registration<ZDevider> zDevider{kZDevider};
// A new tool needs its header, a row in the table and a registration here. The place of the
// registration, not that of the row, sets when it is constructed relative to the others.
Registration<FoCalc> foCalc{kFoCalc};

}  // namespace
}  // namespace kestrin
