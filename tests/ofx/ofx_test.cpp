// The OpenFX bundle through the headless test host, against the same tools driven through
// the front API: the same description, the same bits, the edge cases of a real application.
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "host/front.h"
#include "host/operator.h"
#include "ofx/ofxhost/ofx_host.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace {

using kestrin::host::FltPixel;
using kestrin::host::Image;

namespace fs = std::filesystem;
using ofxhost::Frame;
using Rgba = std::array<float, 4>;
using Gen = std::function<Rgba(int x, int y)>;  // the pixel at (x, y), y up

float Bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
uint32_t Word(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = Bits(0x7fc12345u);  // a quiet NaN with a payload

// ----- asymmetric inputs, with NaN, infinities and a negative zero where they show

Rgba Colour(int x, int y) {
  Rgba p{0.1f * x + 0.37f * y, 0.05f * x * y - 0.2f, 0.9f - 0.07f * x + 0.011f * y * y,
         0.5f + 0.03f * x - 0.02f * y};
  if (x == 1 && y == 2) p[0] = kNaN;
  if (x == 3 && y == 0) p[1] = kInf;
  if (x == 0 && y == 3) p[2] = -kInf;
  if (x == 2 && y == 2) p[0] = -0.0f;
  return p;
}
Rgba Depth(int x, int y) {
  float z = 0.5f + 0.3f * x + 0.07f * y * y;
  if (x == 4 && y == 1) z = kInf;
  return {z, z, z, 1.0f};
}
Rgba Normals(int x, int y) {
  const float nx = (x - 6.0f) / 9.0f, ny = (y - 3.0f) / 7.0f;
  return {nx, ny, std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny)), 1.0f};
}
Rgba Position(int x, int y) {
  return {0.5f * x - 3.0f, 0.4f * y - 1.0f, 5.0f + 0.3f * x + 0.1f * y * y, 1.0f};
}
Rgba UV(int x, int y) {
  if (x == 5 && y == 5) return {kNaN, 0.5f, 0.0f, 1.0f};
  return {(x + 0.5f) / 13.0f * 1.1f - 0.05f, (y + 0.5f) / 9.0f + 0.01f * x, 0.0f, 1.0f};
}
Rgba Kernel(int x, int y) {  // 5 x 3, heavier at the top right
  const float k = 1.0f + x + 3.0f * y;
  return {k, 0.5f * k, 0.25f * k, 1.0f};
}
Rgba Motion(int x, int y) {
  return {(x - 6.0f) * 2.3f, (y - 4.0f) * 3.1f, 0.0f, 1.0f};
}

// Smooth passes, so that a picture at half size is close to the full-size one reduced.
Rgba SmoothColour(int x, int y) {
  return {0.5f + 0.4f * std::sin(0.11f * x), 0.5f + 0.4f * std::cos(0.07f * y),
          0.3f + 0.005f * (x + y), 1.0f};
}
Rgba SmoothNormals(int x, int y) {
  const float nx = 0.3f * std::sin(0.05f * x), ny = 0.3f * std::cos(0.06f * y);
  const float nz = std::sqrt(1.0f - nx * nx - ny * ny);
  return {0.5f * nx + 0.5f, 0.5f * ny + 0.5f, 0.5f * nz + 0.5f, 1.0f};
}
Rgba SmoothPosition(int x, int y) {
  return {0.05f * x - 1.6f, 0.05f * y - 1.2f, 5.0f + std::sin(0.09f * x) * std::cos(0.08f * y),
          1.0f};
}
Rgba SmoothUV(int x, int y) {
  return {(x + 0.5f) / 64.0f, 0.8f * (y + 0.5f) / 48.0f + 0.002f * x, 0.0f, 1.0f};
}
Rgba SmoothDepth(int x, int y) {
  const float z = 1.0f + 0.05f * x + 0.02f * y;
  return {z, z, z, 1.0f};
}
Rgba BoxKernel(int, int) {
  return {1.0f, 1.0f, 1.0f, 1.0f};
}

std::shared_ptr<Frame> ToFrame(const Gen& g, OfxRectI bounds, bool topRowFirst = false,
                               int pad = 0) {
  auto f = Frame::Make(bounds, topRowFirst, pad);
  for (int y = bounds.y1; y < bounds.y2; ++y)
    for (int x = bounds.x1; x < bounds.x2; ++x) {
      const Rgba p = g(x - bounds.x1, y - bounds.y1);
      std::memcpy(f->At(x, y), p.data(), sizeof p);
    }
  return f;
}

// Row 0 the bottom row, as the front ends hand images to tools; `reversed` hands the top first.
kestrin::front::ImageRef ToImage(const Gen& g, int w, int h, bool reversed = false) {
  return kestrin::test::MakeImage(w, h, [&](int x, int y) {
    const Rgba p = g(x, reversed ? h - 1 - y : y);
    return kestrin::test::Px(p[0], p[1], p[2], p[3]);
  });
}

// The first difference between an OpenFX output and a host image placed at `origin` (every
// word zero where the image does not reach), compared as 32-bit words; empty when none.
std::string Difference(const Frame& ofx, const Image* image, OfxPointI origin,
                       bool reversed = false) {
  for (int y = ofx.bounds.y1; y < ofx.bounds.y2; ++y)
    for (int x = ofx.bounds.x1; x < ofx.bounds.x2; ++x) {
      const int ix = x - origin.x, iy0 = y - origin.y;
      Rgba want{0, 0, 0, 0};
      if (image && ix >= 0 && iy0 >= 0 && ix < image->Width() && iy0 < image->Height()) {
        const FltPixel& p = image->Pixel(ix, reversed ? image->Height() - 1 - iy0 : iy0);
        want = {p.R, p.G, p.B, p.A};
      }
      const float* got = ofx.At(x, y);
      for (int k = 0; k < 4; ++k)
        if (Word(got[k]) != Word(want[k])) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "(%d, %d) channel %d: %08x, not %08x", x, y, k,
                        Word(got[k]), Word(want[k]));
          return buf;
        }
    }
  return {};
}

std::vector<uint32_t> Words(const Frame& f) {
  std::vector<uint32_t> w;
  for (int y = f.bounds.y1; y < f.bounds.y2; ++y)
    for (int x = f.bounds.x1; x < f.bounds.x2; ++x)
      for (int k = 0; k < 4; ++k) w.push_back(Word(f.At(x, y)[k]));
  return w;
}

// Sets a value on an instance the way a user of the application would, by the input's shape.
void SetParam(ofxhost::Instance& inst, const kestrin::front::InputInfo& info,
              const std::string& text) {
  using kestrin::front::Shape;
  if (info.shape == Shape::MultiButton) {
    const auto it = std::find(info.buttons.begin(), info.buttons.end(), text);
    ASSERT_NE(it, info.buttons.end()) << info.id << "=" << text;
    if (inst.ParamNamed(info.id).type == kOfxParamTypeStrChoice) {
      inst.SetString(info.id, text);
    } else {
      inst.SetInt(info.id, static_cast<int>(it - info.buttons.begin()));
    }
  } else if (info.shape == Shape::Checkbox || info.integer) {
    inst.SetInt(info.id, std::stoi(text));
  } else {
    inst.SetDouble(info.id, std::stod(text));
  }
}

std::string ClipName(const std::string& id) {
  std::string s = id;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return s;
}

struct ImageArg {
  const char* id;
  Gen gen;
  int w, h;
};
struct Case {
  const char* tool;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<ImageArg> images;
  bool rowOrderShows;  // the result depends on which row is the bottom one
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ZRemapper",
       {{"FocalLength", "35"}, {"PlaneOfFocus", "2.5"}},
       {{"Input", Depth, 13, 9}},
       false},
      {"Normalizer", {{"Lum", "1"}}, {{"Input", Colour, 13, 9}}, false},
      {"ClipMotionVectors",
       {{"MaxLenght", "8"}, {"ClipMode", "Devide"}},
       {{"Image", Motion, 13, 9}},
       false},
      {"Convolution",
       {{"Sampling", "0"}},
       {{"Image", Colour, 13, 9}, {"Kernel", Kernel, 5, 3}},
       true},
      {"Convolution",
       {{"Sampling", "1"}, {"Samples", "50"}},
       {{"Image", Colour, 13, 9}, {"Kernel", Kernel, 5, 3}},
       true},
      {"DirtyDof",
       {{"PlaneOfFocus", "1.5"}, {"Fstop", "1"}},
       {{"Image", Colour, 13, 9}, {"Zdepth", Depth, 13, 9}},
       true},
      {"DisjointOver", {}, {{"Background", Colour, 13, 9}, {"Foreground", Position, 13, 9}}, false},
      {"ExposeNaNPixels",
       {{"CheckFor", "NaN"}, {"CopyValidPixels", "1"}},
       {{"Image", Colour, 13, 9}},
       false},
      {"Falloff",
       {{"Intensity", "2"}},
       {{"Normals", Normals, 13, 9}, {"Intensity Map", Colour, 13, 9}},
       false},
      {"IntuitiveRelighter",
       {{"Red", "-1.2"}, {"Green", "0.8"}, {"Blue", "-5"}, {"LightSize", "4"}},
       {{"NormalsOrPosition", Position, 13, 9}, {"Intensity/Size Map", Colour, 13, 9}},
       false},
      {"SimpleSpotlight",
       {{"Red", "0"},
        {"Green", "4"},
        {"Blue", "-4"},
        {"Red2", "0.4"},
        {"Green2", "-1"},
        {"Blue2", "9"}},
       {{"Position", Position, 13, 9}, {"Normals", Normals, 13, 9}},
       false},
      {"SSAO",
       {{"SampleRad", "4"}, {"Intensity", "3"}, {"Quality", "2"}},
       {{"Normals", Normals, 24, 16}, {"Position", Position, 24, 16}},
       true},
      {"StereoSwitch",
       {{"Input", "Right"}},
       {{"LeftImage", Colour, 13, 9}, {"RightImage", Position, 13, 9}},
       false},
      {"UVpositioner",
       {{"SampleMode", "Wrap"}},
       {{"Image", Colour, 13, 9}, {"UV", UV, 13, 9}},
       true},
      {"UVunwrap",
       {{"InterpolateSamples", "1"}},
       {{"Image", Colour, 13, 9}, {"UV", UV, 13, 9}},
       true},
      {"Wireless", {}, {{"Input", Colour, 13, 9}}, false},
      {"ZDevider", {{"Zmax", "20"}}, {{"Input", Depth, 13, 9}}, false},
      {"FoCalc", {{"FocalLength", "35"}}, {{"Input", Colour, 13, 9}}, false},
  };
  return cases;
}

// The front API's run of a case; `reversed` hands every image top row first.
kestrin::front::RunResult FrontRun(const Case& c, bool reversed = false) {
  auto tool = kestrin::test::MakeTool(c.tool);
  for (const auto& [id, value] : c.settings) tool->SetText(id, value);
  for (const ImageArg& a : c.images) tool->SetImage(a.id, ToImage(a.gen, a.w, a.h, reversed));
  return tool->Run();
}

std::unique_ptr<ofxhost::Instance> MakeInstance(ofxhost::Host& host, const Case& c) {
  auto inst = host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
  if (!inst) return nullptr;
  auto model = kestrin::test::MakeTool(c.tool);
  for (const auto& [id, value] : c.settings) SetParam(*inst, model->Find(id), value);
  for (const ImageArg& a : c.images)
    inst->Connect(ClipName(a.id), ToFrame(a.gen, {0, 0, a.w, a.h}));
  return inst;
}

struct Loaded {
  explicit Loaded(ofxhost::Options options = {}) : host(options) {
    EXPECT_TRUE(host.Load(KESTRIN_OFX_BUNDLE)) << host.Error();
  }
  ~Loaded() {
    for (const std::string& v : host.Violations()) ADD_FAILURE() << "violation: " << v;
  }
  ofxhost::Host host;
};

// ---------------------------------------------------------------------------------------------

TEST(OfxRender, EveryToolGivesTheFrontApisBitsAtAnyThreadCount) {
  struct Config {
    const char* name;
    ofxhost::Options options;
  };
  std::vector<Config> configs(3);
  configs[0] = {"1 thread of the host", {}};
  configs[1] = {"8 threads of the host", {}};
  configs[1].options.threads = 8;
  configs[2] = {"the bundle's own threads (no multi-thread suite)", {}};
  configs[2].options.multiThreadSuite = false;

  std::vector<kestrin::front::RunResult> expected;
  for (const Case& c : Cases()) expected.push_back(FrontRun(c));
  std::vector<std::vector<std::vector<uint32_t>>> outputs(configs.size());
  for (size_t k = 0; k < configs.size(); ++k) {
    Loaded loaded(configs[k].options);
    for (size_t i = 0; i < Cases().size(); ++i) {
      const Case& c = Cases()[i];
      SCOPED_TRACE(std::string(c.tool) + ", " + configs[k].name);
      auto inst = MakeInstance(loaded.host, c);
      ASSERT_TRUE(inst);
      const ofxhost::RenderResult r = inst->Render();
      ASSERT_EQ(r.status, kOfxStatOK) << inst->PersistentMessage();
      ASSERT_TRUE(r.output);
      EXPECT_EQ(Difference(*r.output, expected[i].output.get(), {0, 0}), "");
      outputs[k].push_back(Words(*r.output));
    }
    if (configs[k].options.threads == 8) {
      EXPECT_EQ(loaded.host.MostThreadsLaunched(), 8u);
    }
  }
  for (size_t k = 1; k < configs.size(); ++k) EXPECT_EQ(outputs[k], outputs[0]) << configs[k].name;
}

// The table above would pass with any row order for a tool that treats every row alike; it
// catches a face that flips rows for every tool whose result depends on which row is the
// bottom one.
TEST(OfxRender, RowOrderShowsInTheToolsItMatters) {
  Loaded loaded;
  std::set<std::string> shown;
  for (const Case& c : Cases()) {
    if (!c.rowOrderShows) continue;
    auto inst = MakeInstance(loaded.host, c);
    const ofxhost::RenderResult r = inst->Render();
    ASSERT_EQ(r.status, kOfxStatOK);
    const auto flipped = FrontRun(c, /*reversed=*/true);
    if (!Difference(*r.output, flipped.output.get(), {0, 0}, /*reversed=*/true).empty())
      shown.insert(c.tool);
  }
  EXPECT_EQ(shown,
            (std::set<std::string>{"Convolution", "DirtyDof", "SSAO", "UVpositioner", "UVunwrap"}));
}

// ---------------------------------------------------------------------------------------------

std::string Grouping(const std::string& category) {
  std::string g = category;
  std::replace(g.begin(), g.end(), '\\', '/');
  return "Kestrin Tools" + g.substr(std::string("Kestrin_Tools").size());
}

TEST(OfxDescribe, EveryEffectShowsWhatInfoShows) {
  for (const bool strChoice : {false, true}) {
    SCOPED_TRACE(strChoice ? "host with string choices" : "host with index choices");
    ofxhost::Options options;
    options.strChoice = strChoice;
    Loaded loaded(options);
    kestrin::test::LoadPluginOnce();
    const auto catalogue = kestrin::front::Catalogue();
    ASSERT_EQ(loaded.host.Effects().size(), catalogue.size());
    ASSERT_EQ(catalogue.size(), 17u);
    for (size_t t = 0; t < catalogue.size(); ++t) {
      const ofxhost::EffectInfo& e = loaded.host.Effects()[t];
      const kestrin::front::ToolEntry& entry = catalogue[t];
      SCOPED_TRACE(entry.registryId);
      EXPECT_EQ(e.identifier, entry.registryId);
      EXPECT_EQ(e.major, 0u);
      EXPECT_EQ(e.minor, 1u);
      EXPECT_EQ(e.Props().GetString(kOfxPropLabel), entry.name);
      EXPECT_EQ(e.Props().GetString(kOfxImageEffectPluginPropGrouping), Grouping(entry.category));
      EXPECT_EQ(e.Props().Strings(kOfxImageEffectPropSupportedPixelDepths),
                std::vector<std::string>{kOfxBitDepthFloat});

      kestrin::front::Tool tool(*entry.reg);
      std::vector<const kestrin::front::InputInfo*> images, others;
      for (const auto& in : tool.Inputs()) (in.IsImage() ? images : others).push_back(&in);
      EXPECT_EQ(e.contexts.count(kOfxImageEffectContextFilter) == 1, images.size() == 1);
      for (const auto& [context, ctx] : e.contexts) {
        SCOPED_TRACE(context);
        const bool filter = context == kOfxImageEffectContextFilter;
        // Clips: the image inputs in declaration order, then the output.
        ASSERT_EQ(ctx.clips.size(), images.size() + 1);
        for (size_t i = 0; i < images.size(); ++i) {
          const auto& clip = ctx.clips[i];
          EXPECT_EQ(clip.name, filter ? "Source" : ClipName(images[i]->id));
          EXPECT_EQ(clip.props->GetString(kOfxPropLabel), images[i]->name);
          // The filter context's Source is mandatory whatever the input (the standard's rule).
          EXPECT_EQ(clip.props->GetInt(kOfxImageClipPropOptional),
                    filter || images[i]->required ? 0 : 1);
          EXPECT_EQ(clip.props->Strings(kOfxImageEffectPropSupportedComponents),
                    std::vector<std::string>{kOfxImageComponentRGBA});
        }
        EXPECT_EQ(ctx.clips.back().name, "Output");
        // Parameters: every other input in declaration order, groups aside, the page last.
        std::vector<const ofxhost::ParamInfo*> params;
        std::set<std::string> scriptNames;
        for (const auto& p : ctx.params) {
          const std::string script = p.props->GetString(kOfxParamPropScriptName);
          EXPECT_EQ(script.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789_"),
                    std::string::npos)
              << script;
          EXPECT_TRUE(scriptNames.insert(script).second) << script;
          if (p.type != kOfxParamTypeGroup && p.type != kOfxParamTypePage) params.push_back(&p);
        }
        ASSERT_EQ(params.size(), others.size());
        std::vector<std::string> names;
        for (size_t i = 0; i < others.size(); ++i) {
          const auto& in = *others[i];
          const ofxhost::PropertySet& p = *params[i]->props;
          SCOPED_TRACE(in.id);
          names.push_back(in.id);
          EXPECT_EQ(params[i]->name, in.id);
          EXPECT_EQ(p.GetString(kOfxPropLabel), in.name);
          EXPECT_EQ(p.GetString(kOfxParamPropScriptName), ClipName(in.id));
          using kestrin::front::Shape;
          switch (in.shape) {
            case Shape::Label:
              EXPECT_EQ(params[i]->type, kOfxParamTypeString);
              EXPECT_EQ(p.GetString(kOfxParamPropStringMode), kOfxParamStringIsLabel);
              break;
            case Shape::Slider:
            case Shape::ColourChannel:
              if (in.integer) {
                EXPECT_EQ(params[i]->type, kOfxParamTypeInteger);
                EXPECT_EQ(p.GetInt(kOfxParamPropDefault), in.defaultValue);
                EXPECT_EQ(p.GetInt(kOfxParamPropMin), in.min.value_or(INT_MIN));
                EXPECT_EQ(p.GetInt(kOfxParamPropMax), in.max.value_or(INT_MAX));
              } else {
                EXPECT_EQ(params[i]->type, kOfxParamTypeDouble);
                EXPECT_EQ(p.GetDouble(kOfxParamPropDefault), in.defaultValue);
                EXPECT_EQ(p.GetDouble(kOfxParamPropMin), in.min.value_or(-DBL_MAX));
                EXPECT_EQ(p.GetDouble(kOfxParamPropMax), in.max.value_or(DBL_MAX));
                if (in.maxScale) {
                  EXPECT_EQ(p.GetDouble(kOfxParamPropDisplayMax), *in.maxScale);
                }
                EXPECT_LE(p.GetDouble(kOfxParamPropDisplayMin), in.defaultValue);
                EXPECT_GE(p.GetDouble(kOfxParamPropDisplayMax), in.defaultValue);
              }
              EXPECT_EQ(p.GetInt(kOfxParamPropEnabled), 1);
              break;
            case Shape::Checkbox:
              EXPECT_EQ(params[i]->type, kOfxParamTypeBoolean);
              EXPECT_EQ(p.GetInt(kOfxParamPropDefault), in.defaultValue);
              break;
            case Shape::MultiButton: {
              EXPECT_EQ(p.Strings(kOfxParamPropChoiceOption), in.buttons);
              if (strChoice) {
                EXPECT_EQ(params[i]->type, kOfxParamTypeStrChoice);
                EXPECT_EQ(p.Strings(kOfxParamPropChoiceEnum), in.buttons);
                EXPECT_EQ(p.GetString(kOfxParamPropDefault), in.defaultButton);
              } else {
                EXPECT_EQ(params[i]->type, kOfxParamTypeChoice);
                EXPECT_EQ(in.buttons.at(p.GetInt(kOfxParamPropDefault)), in.defaultButton);
              }
              break;
            }
            case Shape::DisplayOnly:
              EXPECT_EQ(params[i]->type, kOfxParamTypeDouble);
              EXPECT_EQ(p.GetDouble(kOfxParamPropDefault), in.defaultValue);
              EXPECT_EQ(p.GetInt(kOfxParamPropEnabled), 0);
              EXPECT_EQ(p.GetInt(kOfxParamPropPersistant), 0);
              EXPECT_EQ(p.GetInt(kOfxParamPropEvaluateOnChange), 0);
              break;
            case Shape::ImageInput:
            case Shape::ImageControl:
              ADD_FAILURE() << "an image as a parameter";
          }
        }
        const ofxhost::ParamInfo& page = ctx.params.back();
        EXPECT_EQ(page.type, kOfxParamTypePage);
        EXPECT_EQ(page.name, "Settings");
        EXPECT_EQ(page.props->Strings(kOfxParamPropPageChild), names);
      }
    }
  }
}

TEST(OfxDescribe, ColourChannelsSitInTheirToolsGroups) {
  Loaded loaded;
  struct Case {
    const char* tool;
    const char* channel;
    const char* caption;  // empty: a single picked value, in no group
  };
  const Case cases[] = {
      {"Tarnvell.IntuitiveRelighter", "Blue", "Light Position/Direction"},
      {"Tarnvell.SimpleSpotlight", "Green", "Light Position"},
      {"Tarnvell.SimpleSpotlight", "Blue2", "Light Target"},
      {"Tarnvell.ZRemapper", "PlaneOfFocus", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.channel);
    const auto& ctx = loaded.host.Find(c.tool)->contexts.at(kOfxImageEffectContextGeneral);
    std::map<std::string, const ofxhost::ParamInfo*> byName;
    for (const auto& p : ctx.params) byName[p.name] = &p;
    ASSERT_TRUE(byName.count(c.channel));
    const std::string parent = byName[c.channel]->props->GetString(kOfxParamPropParent);
    if (!*c.caption) {
      EXPECT_EQ(parent, "");
      continue;
    }
    ASSERT_TRUE(byName.count(parent)) << parent;
    EXPECT_EQ(byName[parent]->type, kOfxParamTypeGroup);
    EXPECT_EQ(byName[parent]->props->GetString(kOfxPropLabel), c.caption);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(OfxEdges, AMissingRequiredClipFailsWithAMessageNamingIt) {
  {
    // The test host itself refuses such a render, as applications may.
    Loaded loaded;
    auto inst = loaded.host.Create("Tarnvell.DisjointOver", kOfxImageEffectContextGeneral);
    inst->Connect("Foreground", ToFrame(Colour, {0, 0, 4, 4}));
    EXPECT_NE(inst->Render().refused, "");
  }
  ofxhost::Options options;
  options.renderUnconnectedRequired = true;
  Loaded loaded(options);
  struct Case {
    const char* tool;
    const char* missing;  // id
    const char* connected;
  };
  for (const Case& c :
       {Case{"Tarnvell.DisjointOver", "Background", "Foreground"},
        Case{"Tarnvell.Wireless", "Input", nullptr},
        Case{"Tarnvell.IntuitiveRelighter", "NormalsOrPosition", "Intensity_Size_Map"}}) {
    SCOPED_TRACE(c.tool);
    auto inst = loaded.host.Create(c.tool, kOfxImageEffectContextGeneral);
    if (c.connected) inst->Connect(c.connected, ToFrame(Colour, {0, 0, 4, 4}));
    const ofxhost::RenderResult r = inst->Render(0.0, OfxRectI{0, 0, 4, 4});
    EXPECT_EQ(r.status, kOfxStatFailed);
    EXPECT_NE(inst->PersistentMessage().find(std::string("\"") + c.missing + "\""),
              std::string::npos)
        << inst->PersistentMessage();
    EXPECT_NE(inst->PersistentMessage().find("required"), std::string::npos);
    // Connected, the same instance renders and the message goes.
    inst->Connect(ClipName(c.missing), ToFrame(Colour, {0, 0, 4, 4}));
    EXPECT_EQ(inst->Render().status, kOfxStatOK);
    EXPECT_EQ(inst->PersistentMessage(), "");
  }
}

TEST(OfxEdges, NoOutputGivesAClearedFrame) {
  // ZRemapper's main input is optional: unconnected, the tool sets no output. (In the filter
  // context Source is mandatory; a host that renders it unconnected all the same.)
  ofxhost::Options options;
  options.renderUnconnectedRequired = true;
  Loaded loaded(options);
  for (const char* context : {kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter}) {
    auto inst = loaded.host.Create("Tarnvell.ZRemapper", context);
    const ofxhost::RenderResult r = inst->Render(0.0, OfxRectI{-3, 2, 5, 6});
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(Difference(*r.output, nullptr, {0, 0}), "") << context;
  }
}

// The image a tool is given for the pixels of `g` held over `held` (frame coordinates, y up),
// placed in `window`: zero wherever `held` has no pixel.
kestrin::front::ImageRef PlacedImage(const Gen& g, OfxRectI held, OfxRectI window) {
  return kestrin::test::MakeImage(window.x2 - window.x1, window.y2 - window.y1, [&](int x, int y) {
    const int fx = window.x1 + x, fy = window.y1 + y;
    if (fx < held.x1 || fx >= held.x2 || fy < held.y1 || fy >= held.y2)
      return kestrin::test::Px(0, 0, 0, 0);
    const Rgba p = g(fx - held.x1, fy - held.y1);
    return kestrin::test::Px(p[0], p[1], p[2], p[3]);
  });
}

// Inputs off the origin, of other sizes and offsets, with rows stored top first and padded,
// into an output stored top first too: placed by their coordinates in the tool's window (the
// main input's, or for DisjointOver the union), zero where they hold no pixels, a kernel or
// texture read whole; the same bits as the front API on inputs so placed. Whether the
// application hands out what the regions of interest ask or whole frames.
TEST(OfxWindows, InputsArePlacedByTheirCoordinates) {
  struct Case {
    const char* tool;
    const char* main;
    Gen mainGen;
    OfxRectI mainBounds;
    const char* second;
    Gen secondGen;
    OfxRectI secondBounds;
    OfxRectI work;  // the window the tool works in; the second is read whole where it is not
    bool secondWhole;
  };
  const Case cases[] = {
      {"Convolution",
       "Image",
       Colour,
       {-7, 5, 6, 14},
       "Kernel",
       Kernel,
       {100, -3, 105, 0},
       {-7, 5, 6, 14},
       true},
      {"UVpositioner",
       "UV",
       UV,
       {-5, -5, 8, 4},
       "Image",
       Colour,
       {1, 1, 30, 22},
       {-5, -5, 8, 4},
       true},
      // A foreground cropped and moved, over a background; one larger than the background and
      // off it.
      {"DisjointOver",
       "Background",
       Colour,
       {-2, -4, 11, 5},
       "Foreground",
       Position,
       {3, 3, 9, 20},
       {-2, -4, 11, 20},
       false},
      {"DisjointOver",
       "Background",
       Colour,
       {0, 0, 8, 6},
       "Foreground",
       Colour,
       {2, 1, 6, 5},
       {0, 0, 8, 6},
       false},
      // Secondary inputs larger on one side and smaller on another; smaller; larger.
      {"DirtyDof",
       "Image",
       Colour,
       {40, -9, 53, 0},
       "Zdepth",
       Depth,
       {36, -12, 50, -2},
       {40, -9, 53, 0},
       false},
      {"SSAO",
       "Normals",
       Normals,
       {0, 0, 8, 6},
       "Position",
       Position,
       {2, 1, 6, 5},
       {0, 0, 8, 6},
       false},
      {"Falloff",
       "Normals",
       Normals,
       {2, 2, 15, 11},
       "Intensity Map",
       Colour,
       {-4, -3, 30, 20},
       {2, 2, 15, 11},
       false},
  };
  for (const bool whole : {false, true}) {
    ofxhost::Options options;
    options.threads = 4;
    options.topRowFirstOutput = true;
    options.wholeImages = whole;
    Loaded loaded(options);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + (whole ? ", whole frames" : ", regions asked"));
      auto inst =
          loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
      inst->Connect(ClipName(c.main),
                    ToFrame(c.mainGen, c.mainBounds, /*topRowFirst=*/true, /*pad=*/3));
      inst->Connect(ClipName(c.second), ToFrame(c.secondGen, c.secondBounds, true));
      const ofxhost::RenderResult r = inst->Render();
      ASSERT_EQ(r.status, kOfxStatOK) << inst->PersistentMessage();
      // Placement mends what differs: nothing to warn of.
      EXPECT_EQ(inst->PersistentMessage(), "");
      EXPECT_EQ(r.rod.x1, c.work.x1);
      EXPECT_EQ(r.rod.y1, c.work.y1);
      EXPECT_EQ(r.rod.x2, c.work.x2);
      EXPECT_EQ(r.rod.y2, c.work.y2);
      const OfxRectD& roi = r.rois.at(ClipName(c.second));
      const OfxRectI asked = c.secondWhole ? c.secondBounds : c.work;
      EXPECT_EQ(roi.x1, asked.x1);
      EXPECT_EQ(roi.y1, asked.y1);
      EXPECT_EQ(roi.x2, asked.x2);
      EXPECT_EQ(roi.y2, asked.y2);
      EXPECT_LT(r.output->rowBytes, 0);

      auto tool = kestrin::test::MakeTool(c.tool);
      tool->SetImage(c.main, PlacedImage(c.mainGen, c.mainBounds, c.work));
      tool->SetImage(c.second, PlacedImage(c.secondGen, c.secondBounds,
                                           c.secondWhole ? c.secondBounds : c.work));
      const auto expected = tool->Run();
      ASSERT_TRUE(expected.output);
      EXPECT_EQ(Difference(*r.output, expected.output.get(), {c.work.x1, c.work.y1}), "");
      // A window inside the output: only its pixels are written, the same ones.
      const OfxRectI window{c.work.x1 + 2, c.work.y1 + 1, c.work.x2 - 1, c.work.y2 - 3};
      const ofxhost::RenderResult part = inst->Render(0.0, window);
      ASSERT_EQ(part.status, kOfxStatOK);
      EXPECT_EQ(part.output->bounds.x1, window.x1);
      EXPECT_EQ(Difference(*part.output, expected.output.get(), {c.work.x1, c.work.y1}), "");
    }
  }
}

// Writes the pixels of `g` held over `held` (frame coordinates, y up) as an EXR file of the
// frame `display` (at the origin): the file's rows run down, so frame row y is file row
// display height - 1 - y.
void WriteWindowed(const std::string& path, const Gen& g, OfxRectI held, OfxRectI display) {
  const int w = held.x2 - held.x1, h = held.y2 - held.y1, top = display.y2 - 1;
  std::vector<kestrin::test::Channel> channels{{"R", {}}, {"G", {}}, {"B", {}}, {"A", {}}};
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      const Rgba p = g(x, h - 1 - r);
      for (int k = 0; k < 4; ++k) channels[static_cast<size_t>(k)].values.push_back(p[k]);
    }
  kestrin::test::WriteExrWith(path, w, h, channels, [&](Imf::Header& header) {
    header.dataWindow() = Imath::Box2i(Imath::V2i(held.x1, top - (held.y2 - 1)),
                                       Imath::V2i(held.x2 - 1, top - held.y1));
    header.displayWindow() =
        Imath::Box2i(Imath::V2i(display.x1, display.y1), Imath::V2i(display.x2 - 1, top));
  });
}

// Cropped, moved and overscan inputs through the command and through the bundle: the same
// window, the same bits.
TEST(OfxWindows, TheCommandAndTheBundleAgreeOnTheSameWindows) {
  Loaded loaded;
  const std::string dir = kestrin::test::TempDir();
  const OfxRectI frame{0, 0, 13, 9};
  struct Case {
    const char* tool;
    const char *main, *second;
    Gen mainGen, secondGen;
    OfxRectI mainHeld, secondHeld;
  };
  const Case cases[] = {
      // A cropped foreground, partly off the frame, over a full plate.
      {"DisjointOver", "Background", "Foreground", Colour, Position, frame, {3, -3, 9, 7}},
      // The plate smaller than the foreground: the union of both.
      {"DisjointOver", "Background", "Foreground", Colour, Colour, {2, 1, 10, 6}, frame},
      // An overscan pass with a full-frame depth, and the other way round.
      {"DirtyDof", "Image", "Zdepth", Colour, Depth, {-2, -1, 15, 10}, frame},
      {"DirtyDof", "Image", "Zdepth", Colour, Depth, frame, {-2, -1, 15, 10}},
      {"SSAO", "Normals", "Position", Normals, Position, frame, {4, 2, 11, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string a = dir + "/a.exr", b = dir + "/b.exr", out = dir + "/out.exr";
    WriteWindowed(a, c.mainGen, c.mainHeld, frame);
    WriteWindowed(b, c.secondGen, c.secondHeld, frame);
    const auto run = kestrin::test::RunKestrin(
        {"run", c.tool, std::string(c.main) + "=" + a, std::string(c.second) + "=" + b, "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    auto inst =
        loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
    inst->Connect(c.main, ToFrame(c.mainGen, c.mainHeld));
    inst->Connect(c.second, ToFrame(c.secondGen, c.secondHeld));
    const ofxhost::RenderResult r = inst->Render();
    ASSERT_EQ(r.status, kOfxStatOK) << inst->PersistentMessage();

    // The file's data window, turned into the frame's coordinates, is the bundle's output.
    const Imath::Box2i dw = Imf::InputFile(out.c_str()).header().dataWindow();
    const int top = frame.y2 - 1;
    EXPECT_EQ(r.output->bounds.x1, dw.min.x);
    EXPECT_EQ(r.output->bounds.x2, dw.max.x + 1);
    EXPECT_EQ(r.output->bounds.y1, top - dw.max.y);
    EXPECT_EQ(r.output->bounds.y2, top - dw.min.y + 1);
    int w = 0, h = 0;
    const auto channels = kestrin::test::ReadExrChannels(out, &w, &h);
    ASSERT_EQ(w, r.output->Width());
    ASSERT_EQ(h, r.output->Height());
    std::string first;
    for (int row = 0; row < h && first.empty(); ++row)
      for (int x = 0; x < w && first.empty(); ++x)
        for (const auto& ch : channels) {
          const int k = ch.name == "R" ? 0 : ch.name == "G" ? 1 : ch.name == "B" ? 2 : 3;
          const float file = ch.values[static_cast<size_t>(row * w + x)];
          const float ofx = r.output->At(dw.min.x + x, top - (dw.min.y + row))[k];
          if (Word(file) != Word(ofx)) {
            first = "file pixel (" + std::to_string(x) + ", " + std::to_string(row) + ") " +
                    ch.name + ": " + std::to_string(file) + " in the file, " + std::to_string(ofx) +
                    " from the bundle";
            break;
          }
        }
    EXPECT_EQ(first, "");
  }
}

// A frame rendered in windows of 1 row, of 100 rows and whole: the same pixels, for the tools
// that read around each pixel, that draw random numbers per row, and that place two inputs.
TEST(OfxWindows, RenderWindowsOfOneRowAHundredRowsAndTheWholeFrameAgree) {
  Loaded loaded;
  struct Case {
    const char* tool;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<std::pair<const char*, OfxRectI>> images;
    Gen gens[2];
  };
  const OfxRectI frame{-3, -10, 37, 120};
  const Case cases[] = {
      {"SSAO",
       {{"SampleRad", "30"}},
       {{"Normals", frame}, {"Position", {0, 0, 30, 100}}},
       {SmoothNormals, SmoothPosition}},
      {"DirtyDof",
       {{"PlaneOfFocus", "1.5"}, {"Fstop", "1"}},
       {{"Image", frame}, {"Zdepth", frame}},
       {SmoothColour, SmoothDepth}},
      {"Convolution", {}, {{"Image", frame}, {"Kernel", {0, 0, 5, 3}}}, {Colour, Kernel}},
      {"DisjointOver",
       {},
       {{"Background", frame}, {"Foreground", {10, 50, 60, 140}}},
       {Colour, Position}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto inst =
        loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
    auto model = kestrin::test::MakeTool(c.tool);
    for (const auto& [id, value] : c.settings) SetParam(*inst, model->Find(id), value);
    for (size_t i = 0; i < c.images.size(); ++i)
      inst->Connect(ClipName(c.images[i].first), ToFrame(c.gens[i], c.images[i].second));
    const ofxhost::RenderResult all = inst->Render();
    ASSERT_EQ(all.status, kOfxStatOK);
    const Frame& whole = *all.output;
    for (const int rows : {1, 100}) {
      SCOPED_TRACE(std::to_string(rows) + " rows at a time");
      auto assembled = Frame::Make(whole.bounds);
      for (int y = whole.bounds.y1; y < whole.bounds.y2; y += rows) {
        const OfxRectI window{whole.bounds.x1, y, whole.bounds.x2,
                              std::min(y + rows, whole.bounds.y2)};
        const ofxhost::RenderResult part = inst->Render(0.0, window);
        ASSERT_EQ(part.status, kOfxStatOK);
        for (int py = window.y1; py < window.y2; ++py)
          std::memcpy(assembled->At(window.x1, py), part.output->At(window.x1, py),
                      16 * static_cast<size_t>(whole.Width()));
      }
      EXPECT_EQ(Words(*assembled), Words(whole));
    }
  }
}

TEST(OfxEdges, PassThroughToolsAreIdentityWithTheSelectedViewsRegion) {
  ofxhost::Options options;
  options.strChoice = true;
  Loaded loaded(options);
  auto stereo = loaded.host.Create("Tarnvell.StereoSwitch", kOfxImageEffectContextGeneral);
  stereo->Connect("LeftImage", ToFrame(Colour, {0, 0, 6, 4}));
  stereo->Connect("RightImage", ToFrame(Position, {10, 20, 13, 29}));
  ofxhost::RenderResult r = stereo->Render();
  EXPECT_EQ(r.identity, "LeftImage");
  EXPECT_EQ(r.rod.x2, 6);
  stereo->SetString("Input", "Right");
  r = stereo->Render();
  EXPECT_EQ(r.identity, "RightImage");
  EXPECT_EQ(r.rod.x1, 10);
  EXPECT_EQ(r.rod.y2, 29);
  // The selected view unconnected: rendered, and cleared.
  stereo->Disconnect("RightImage");
  r = stereo->Render(0.0, OfxRectI{0, 0, 3, 3});
  EXPECT_EQ(r.identity, "");
  ASSERT_EQ(r.status, kOfxStatOK);
  EXPECT_EQ(Difference(*r.output, nullptr, {0, 0}), "");
  // Tools that compute: never identity.
  auto over = loaded.host.Create("Tarnvell.ZDevider", kOfxImageEffectContextFilter);
  over->Connect("Source", ToFrame(Depth, {0, 0, 3, 3}));
  EXPECT_EQ(over->Render().identity, "");
}

TEST(OfxEdges, FiguresFollowTheirInputsWithoutRecursion) {
  Loaded loaded;
  for (const char* id : {"FoCalc", "ZRemapper"}) {
    SCOPED_TRACE(id);
    auto inst = loaded.host.Create(std::string("Tarnvell.") + id, kOfxImageEffectContextGeneral);
    ASSERT_EQ(inst->CreateStatus(), kOfxStatOK);
    auto tool = kestrin::test::MakeTool(id);
    auto same = [&](const char* when) {
      const auto shown = tool->Run().shown;
      ASSERT_FALSE(shown.empty());
      for (const auto& [figure, value] : shown) {
        const double got = inst->GetDouble(figure);
        EXPECT_EQ(std::memcmp(&got, &value, sizeof got), 0)
            << figure << " " << when << ": " << got << ", not " << value;
      }
    };
    same("at creation");
    const int before = inst->InstanceChangedCalls();
    inst->SetDouble("FocalLength", 35.0);
    tool->SetNumber("FocalLength", 35.0);
    same("after a change");
    // One change by the user, and one plug-in edit per figure that moved: no more.
    EXPECT_LE(inst->InstanceChangedCalls() - before,
              1 + static_cast<int>(tool->Run().shown.size()));
    inst->SetDouble("Fstop", 0.0);  // a division by zero: NaN or infinite figures, still no loop
    tool->SetNumber("Fstop", 0.0);
    same("with an Fstop of 0");
    // Rendering does not touch them (the host records any value set during render).
    inst->Connect("Input", ToFrame(Depth, {0, 0, 3, 3}));
    EXPECT_EQ(inst->Render().status, kOfxStatOK);
  }
}

TEST(OfxEdges, ValuesOutsideTheLimitsFailTheRenderNamingTheInput) {
  Loaded loaded;
  auto inst = loaded.host.Create("Tarnvell.SSAO", kOfxImageEffectContextGeneral);
  inst->Connect("Normals", ToFrame(Normals, {0, 0, 4, 4}));
  inst->Connect("Position", ToFrame(Position, {0, 0, 4, 4}));
  inst->SetInt("Quality", 17);  // the application did not clamp
  EXPECT_EQ(inst->Render().status, kOfxStatFailed);
  EXPECT_NE(inst->PersistentMessage().find("\"Quality\""), std::string::npos)
      << inst->PersistentMessage();
  inst->SetInt("Quality", 16);
  EXPECT_EQ(inst->Render().status, kOfxStatOK);
}

// What an application asks before it renders: the filter context's Source clip is mandatory;
// every clip float RGBA; the output premultiplied as the main input is.
TEST(OfxEdges, TheSourceClipIsMandatoryAndClipPreferencesAreFloatRgba) {
  Loaded loaded;
  for (const ofxhost::EffectInfo& e : loaded.host.Effects()) {
    SCOPED_TRACE(e.identifier);
    const auto filter = e.contexts.find(kOfxImageEffectContextFilter);
    if (filter == e.contexts.end()) continue;
    for (const ofxhost::ClipInfo& c : filter->second.clips) {
      if (c.name == kOfxImageEffectSimpleSourceClipName) {
        EXPECT_EQ(c.props->GetInt(kOfxImageClipPropOptional), 0);
      }
    }
  }
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.tool);
    auto inst = MakeInstance(loaded.host, c);
    ASSERT_TRUE(inst);
    for (const ImageArg& a : c.images)
      inst->effect()
          .FindClip(ClipName(a.id))
          ->props.String(kOfxImageEffectPropPreMultiplication, {kOfxImageUnPreMultiplied});
    const ofxhost::RenderResult r = inst->Render();
    for (const auto& clip : inst->effect().clips) {
      EXPECT_EQ(r.clipPreferences.at(kOfxImageClipPropComponents_ + clip->name),
                kOfxImageComponentRGBA);
      EXPECT_EQ(r.clipPreferences.at(kOfxImageClipPropDepth_ + clip->name), kOfxBitDepthFloat);
    }
    EXPECT_EQ(r.clipPreferences.at(kOfxImageEffectPropPreMultiplication), kOfxImageUnPreMultiplied);
  }
}

// The application's cancel: a 4K render of the slow tools stops soon after the abort flag goes
// up, and leaves the output image as it was (the host's marker NaN in every word).
TEST(OfxEdges, AnAbortedRenderStopsSoonAndLeavesTheOutputUntouched) {
  struct Heavy {
    const char* tool;
    std::vector<std::pair<const char*, Gen>> clips;
    std::vector<std::pair<const char*, double>> settings;
  };
  const std::vector<Heavy> heavy = {
      {"SSAO", {{"Normals", Normals}, {"Position", Position}}, {{"Quality", 16}}},
      {"DirtyDof", {{"Image", Colour}, {"Zdepth", Depth}}, {{"cSamples", 500}, {"Fstop", 0.5}}},
      {"Convolution", {{"Image", Colour}, {"Kernel", Kernel}}, {{"Sampling", 0}}},
  };
  const OfxRectI k4{0, 0, 3840, 2160};
  for (const bool suite : {true, false}) {
    ofxhost::Options options;
    options.threads = 4;
    options.multiThreadSuite = suite;
    Loaded loaded(options);
    for (const Heavy& h : heavy) {
      SCOPED_TRACE(std::string(h.tool) + (suite ? ", host threads" : ", own threads"));
      auto inst =
          loaded.host.Create(std::string("Tarnvell.") + h.tool, kOfxImageEffectContextGeneral);
      ASSERT_TRUE(inst);
      for (const auto& [clip, gen] : h.clips)
        inst->Connect(clip,
                      ToFrame(gen, std::string(clip) == "Kernel" ? OfxRectI{0, 0, 65, 65} : k4));
      auto model = kestrin::test::MakeTool(h.tool);
      for (const auto& [id, v] : h.settings)
        SetParam(*inst, model->Find(id), kestrin::front::FormatNumber(v));
      loaded.host.SetAbort(false);
      ofxhost::RenderResult r;
      std::atomic<bool> done{false};
      std::thread render([&] {
        r = inst->Render();
        done = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const bool finishedFirst = done;
      const auto raised = std::chrono::steady_clock::now();
      loaded.host.SetAbort(true);
      render.join();
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - raised).count();
      loaded.host.SetAbort(false);
      ASSERT_FALSE(finishedFirst) << "the render ended before the abort: make it heavier";
      std::printf("%s (%s): returned %.4f s after the abort flag\n", h.tool,
                  suite ? "host threads" : "own threads", took);
      EXPECT_EQ(r.status, kOfxStatFailed);
      EXPECT_LT(took, 1.0);                      // 0.1 s on an idle machine; loose for a loaded one
      EXPECT_EQ(inst->PersistentMessage(), "");  // a cancel is no error to show
      ASSERT_TRUE(r.output);
      const std::vector<uint32_t> words = Words(*r.output);
      EXPECT_EQ(std::count(words.begin(), words.end(), 0x7fa5a5a5u),
                static_cast<ptrdiff_t>(words.size()));
    }
  }
}

// A refused value on the tools with figures: no identity (so that the render runs and its
// message shows), a failed render naming the input, the figures cleared and the refusal shown
// until a valid value comes back.
TEST(OfxEdges, ARefusedValueIsNoIdentityFailsTheRenderAndClearsTheFigures) {
  Loaded loaded;
  for (const char* id : {"FoCalc", "ZRemapper"}) {
    SCOPED_TRACE(id);
    auto inst = loaded.host.Create(std::string("Tarnvell.") + id, kOfxImageEffectContextGeneral);
    ASSERT_EQ(inst->CreateStatus(), kOfxStatOK);
    inst->Connect("Input", ToFrame(Depth, {0, 0, 3, 3}));
    auto tool = kestrin::test::MakeTool(id);
    const auto shown = tool->Run().shown;
    ASSERT_FALSE(shown.empty());
    inst->SetDouble("FocalLength", -1.0);
    for (const auto& [figure, value] : shown)
      EXPECT_TRUE(std::isnan(inst->GetDouble(figure))) << figure << " " << inst->GetDouble(figure);
    EXPECT_NE(inst->PersistentMessage().find("\"FocalLength\""), std::string::npos)
        << inst->PersistentMessage();
    const ofxhost::RenderResult r = inst->Render();
    EXPECT_EQ(r.identity, "");
    EXPECT_EQ(r.status, kOfxStatFailed);
    EXPECT_NE(inst->PersistentMessage().find("\"FocalLength\""), std::string::npos)
        << inst->PersistentMessage();
    // Valid again: the figures are the tool's, the message goes.
    inst->SetDouble("FocalLength", 50.0);
    for (const auto& [figure, value] : shown) {
      const double got = inst->GetDouble(figure);
      EXPECT_EQ(std::memcmp(&got, &value, sizeof got), 0) << figure;
    }
    EXPECT_EQ(inst->PersistentMessage(), "");
    EXPECT_EQ(inst->Render().status, kOfxStatOK);
  }
}

// Hosts that break the interface: refused cleanly, never a crash.
TEST(OfxEdges, AHostThatBreaksTheInterfaceIsRefusedCleanly) {
  {
    ofxhost::Options options;
    options.fetchSuiteNull = true;
    ofxhost::Host host(options);
    EXPECT_TRUE(host.Load(KESTRIN_OFX_BUNDLE));
    EXPECT_TRUE(host.Effects().empty());
  }
  {
    // The load fails for want of a suite; the host describes regardless, and the effects
    // refuse every action instead of calling through the suites they do not have.
    ofxhost::Options options;
    options.withoutSuite = kOfxParameterSuite;
    options.describeAfterFailedLoad = true;
    ofxhost::Host host(options);
    EXPECT_TRUE(host.Load(KESTRIN_OFX_BUNDLE));
    EXPECT_TRUE(host.Effects().empty());
    EXPECT_FALSE(host.Violations().empty());  // the host's own record: describe failed
  }
  {
    // 2^31 CPUs: the face asks for no more threads than a process can use.
    ofxhost::Options options;
    options.threads = 4;
    options.reportedCpus = 1u << 31;
    Loaded loaded(options);
    const Case& c = Cases()[0];
    auto inst = MakeInstance(loaded.host, c);
    ASSERT_TRUE(inst);
    const ofxhost::RenderResult r = inst->Render();
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(Difference(*r.output, FrontRun(c).output.get(), {0, 0}), "");
    EXPECT_GE(loaded.host.MostThreadsAsked(), 1u);
    EXPECT_LE(loaded.host.MostThreadsAsked(), static_cast<unsigned>(kestrin::host::MaxThreads()));
  }
  {
    // String choices whose instances do not say their type: read as the text they were
    // defined as, not as an int.
    ofxhost::Options options;
    options.strChoice = true;
    options.untypedParamInstances = true;
    Loaded loaded(options);
    auto stereo = loaded.host.Create("Tarnvell.StereoSwitch", kOfxImageEffectContextGeneral);
    ASSERT_EQ(stereo->CreateStatus(), kOfxStatOK);
    stereo->Connect("LeftImage", ToFrame(Colour, {0, 0, 6, 4}));
    stereo->Connect("RightImage", ToFrame(Position, {0, 0, 6, 4}));
    stereo->SetString("Input", "Right");
    EXPECT_EQ(stereo->Render().identity, "RightImage");
  }
}

// ---------------------------------------------------------------------------------------------
// Render scale: an application's proxy or preview renders the frame at a fraction of its size.

// Each 2x2 block of `f` averaged into one pixel; `f`'s bounds are even.
std::shared_ptr<Frame> Reduced(const Frame& f) {
  auto half = Frame::Make({f.bounds.x1 / 2, f.bounds.y1 / 2, f.bounds.x2 / 2, f.bounds.y2 / 2});
  for (int y = half->bounds.y1; y < half->bounds.y2; ++y)
    for (int x = half->bounds.x1; x < half->bounds.x2; ++x)
      for (int k = 0; k < 4; ++k)
        half->At(x, y)[k] = 0.25f * (f.At(2 * x, 2 * y)[k] + f.At(2 * x + 1, 2 * y)[k] +
                                     f.At(2 * x, 2 * y + 1)[k] + f.At(2 * x + 1, 2 * y + 1)[k]);
  return half;
}

struct ScaleCase {
  const char* tool;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<ImageArg> images;  // at full size
  bool follows;                  // the tool follows the scale (else it says it does not)
  double meanBound, maxBound;    // of |half-scale render - full-size render reduced|
};

// The half-scale render of each tool with something in pixels, against its full-size render
// reduced by 2, over every channel. The bounds are the differences measured with room to
// spare. With SampleRad not scaled, SSAO differs by a mean of 0.081, four times as much.
// UVunwrap writes each source pixel to one output pixel: where the full-size render covers
// half of a 2x2 block the half-size one covers all or nothing, hence its maximum. DirtyDof
// cannot follow the scale and renders with its full-size values.
TEST(OfxScale, AHalfScaleRenderApproximatesTheFullSizeOneReduced) {
  Loaded loaded;
  const std::vector<ScaleCase> cases = {
      {"SSAO",
       {{"SampleRad", "100"}, {"Intensity", "2"}},
       {{"Normals", SmoothNormals, 64, 48}, {"Position", SmoothPosition, 64, 48}},
       true,
       0.03,
       0.3},
      {"Convolution",
       {{"Sampling", "0"}},
       {{"Image", SmoothColour, 64, 48}, {"Kernel", BoxKernel, 12, 8}},
       true,
       0.01,
       0.03},
      {"Convolution",
       {{"Samples", "250"}},
       {{"Image", SmoothColour, 64, 48}, {"Kernel", BoxKernel, 12, 8}},
       true,
       0.015,
       0.05},
      {"UVpositioner",
       {},
       {{"Image", SmoothColour, 64, 48}, {"UV", SmoothUV, 64, 48}},
       true,
       0.005,
       0.04},
      {"UVunwrap",
       {},
       {{"Image", SmoothColour, 64, 48}, {"UV", SmoothUV, 64, 48}},
       true,
       0.025,
       0.6},
      {"DirtyDof",
       {{"PlaneOfFocus", "1.5"}, {"Fstop", "1"}},
       {{"Image", SmoothColour, 64, 48}, {"Zdepth", SmoothDepth, 64, 48}},
       false,
       0.04,
       0.25},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(std::string(c.tool) +
                 (c.settings.empty() ? "" : std::string(" ") + c.settings[0].first));
    auto full =
        loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
    auto half =
        loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
    auto model = kestrin::test::MakeTool(c.tool);
    for (const auto& [id, value] : c.settings) {
      SetParam(*full, model->Find(id), value);
      SetParam(*half, model->Find(id), value);
    }
    for (const ImageArg& a : c.images) {
      auto frame = ToFrame(a.gen, {0, 0, a.w, a.h});
      full->Connect(ClipName(a.id), frame);
      half->Connect(ClipName(a.id), Reduced(*frame));
    }
    const ofxhost::RenderResult f = full->Render();
    const ofxhost::RenderResult h = half->Render(0.0, std::nullopt, {0.5, 0.5});
    ASSERT_EQ(f.status, kOfxStatOK);
    ASSERT_EQ(h.status, kOfxStatOK) << half->PersistentMessage();
    EXPECT_EQ(half->PersistentMessage().empty(), c.follows) << half->PersistentMessage();
    EXPECT_EQ(h.rod.x2, f.rod.x2);  // canonical coordinates, whatever the scale
    const auto reduced = Reduced(*f.output);
    ASSERT_EQ(h.output->Width(), reduced->Width());
    ASSERT_EQ(h.output->Height(), reduced->Height());
    double sum = 0.0, most = 0.0;
    int n = 0;
    for (int y = 0; y < reduced->Height(); ++y)
      for (int x = 0; x < reduced->Width(); ++x)
        for (int k = 0; k < 4; ++k) {
          const double d = std::abs(double(h.output->At(x, y)[k]) - reduced->At(x, y)[k]);
          sum += d;
          most = std::max(most, d);
          ++n;
        }
    std::printf("%s at half scale: mean difference %.4g, max %.4g\n", c.tool, sum / n, most);
    EXPECT_LE(sum / n, c.meanBound);
    EXPECT_LE(most, c.maxBound);
  }
}

// The scale reaches the tool as its lengths multiplied, bit for bit; at scale 1 nothing
// changes; a tool with something in pixels that no value follows renders with its full-size
// values and says so on the node, until a render it can follow.
TEST(OfxScale, LengthsAreScaledAndWhatCannotBeIsSaid) {
  Loaded loaded;
  auto ssao = loaded.host.Create("Tarnvell.SSAO", kOfxImageEffectContextGeneral);
  ssao->SetDouble("SampleRad", 12.0);
  ssao->Connect("Normals", ToFrame(SmoothNormals, {0, 0, 20, 14}));
  ssao->Connect("Position", ToFrame(SmoothPosition, {0, 0, 20, 14}));
  for (double scale : {0.5, 1.0, 0.25}) {
    SCOPED_TRACE(scale);
    const ofxhost::RenderResult r = ssao->Render(0.0, std::nullopt, {scale, scale});
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(ssao->PersistentMessage(), "");
    auto tool = kestrin::test::MakeTool("SSAO");
    tool->SetNumber("SampleRad", 12.0 * scale);
    tool->SetImage("Normals", ToImage(SmoothNormals, 20, 14));
    tool->SetImage("Position", ToImage(SmoothPosition, 20, 14));
    EXPECT_EQ(Difference(*r.output, tool->Run().output.get(), {0, 0}), "");
  }
  // Different scales across and up: a radius cannot follow both.
  ASSERT_EQ(ssao->Render(0.0, std::nullopt, {0.5, 1.0}).status, kOfxStatOK);
  EXPECT_NE(ssao->PersistentMessage().find("full-size values"), std::string::npos);

  struct Fixed {
    const char* tool;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<ImageArg> images;
    const char* said;  // in the node's message at a scale; null: none
  };
  const Fixed cases[] = {
      {"DirtyDof",
       {{"PlaneOfFocus", "1.5"}},
       {{"Image", SmoothColour, 16, 12}, {"Zdepth", SmoothDepth, 16, 12}},
       "15 pixels"},
      {"UVunwrap",
       {{"Interpolate pixel setting", "1"}},
       {{"Image", SmoothColour, 16, 12}, {"UV", SmoothUV, 16, 12}},
       "\"Interpolate pixel setting\""},
      {"UVunwrap",
       {{"InterpolateSamples", "1"}},
       {{"Image", SmoothColour, 16, 12}, {"UV", SmoothUV, 16, 12}},
       "\"Interpolate samples\""},
      {"UVunwrap", {}, {{"Image", SmoothColour, 16, 12}, {"UV", SmoothUV, 16, 12}}, nullptr},
  };
  for (const Fixed& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.said ? c.said : ""));
    auto inst =
        loaded.host.Create(std::string("Tarnvell.") + c.tool, kOfxImageEffectContextGeneral);
    auto tool = kestrin::test::MakeTool(c.tool);
    for (const auto& [id, value] : c.settings) {
      SetParam(*inst, tool->Find(id), value);
      tool->SetText(id, value);
    }
    for (const ImageArg& a : c.images) {
      inst->Connect(ClipName(a.id), ToFrame(a.gen, {0, 0, a.w, a.h}));
      tool->SetImage(a.id, ToImage(a.gen, a.w, a.h));
    }
    const ofxhost::RenderResult r = inst->Render(0.0, std::nullopt, {0.5, 0.5});
    ASSERT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(Difference(*r.output, tool->Run().output.get(), {0, 0}), "");
    if (!c.said) {
      EXPECT_EQ(inst->PersistentMessage(), "");
      continue;
    }
    EXPECT_EQ(inst->effect().persistentType, kOfxMessageWarning);
    const std::string& said = inst->PersistentMessage();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("render scale 0.5"), std::string::npos) << said;
    ASSERT_EQ(inst->Render().status, kOfxStatOK);
    EXPECT_EQ(inst->PersistentMessage(), "");
  }
}

// ---------------------------------------------------------------------------------------------

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  return out + "\nexit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

TEST(OfxBundle, ExportsTwoSymbolsAndLoadsFromACopiedFolder) {
  const fs::path bundle = KESTRIN_OFX_BUNDLE;
  const fs::path binary = bundle / "Contents/Linux-x86-64/KestrinTools.ofx";
  ASSERT_TRUE(fs::exists(binary));
  const std::string symbols =
      Shell("nm -D --defined-only '" + binary.string() + "' | awk '{print $3}'");
  EXPECT_EQ(symbols, "OfxGetNumberOfPlugins\nOfxGetPlugin\n\nexit 0");
  const std::string needed = Shell("readelf -d '" + binary.string() + "' | grep NEEDED");
  for (const char* lib : {"OpenEXR", "OpenImageIO", "Imath", "kestrin", "tbb"})
    EXPECT_EQ(needed.find(lib), std::string::npos) << lib << " in\n" << needed;
#if defined(KESTRIN_OFX_OLD_GLIBC)
  // No C++ runtime of the machine's: applications bring their own, often older. And no C
  // library newer than 2.29 (pow; README), whatever the build machine's.
  const std::string needs = Shell("objdump -T '" + binary.string() + "'");
  EXPECT_EQ(needs.find("GLIBCXX_"), std::string::npos) << needs;
  EXPECT_EQ(needs.find("CXXABI_"), std::string::npos) << needs;
  for (int minor = 30; minor < 60; ++minor)
    EXPECT_EQ(needs.find("GLIBC_2." + std::to_string(minor)), std::string::npos) << minor;
#endif
  // The host that loads it in the tests brings no oneTBB either, as an application need not.
  const std::string hostNeeded =
      Shell("readelf -d '" + std::string(KESTRIN_OFX_HOST) + "' | grep NEEDED");
  EXPECT_EQ(hostNeeded.find("tbb"), std::string::npos) << hostNeeded;

  // A copy elsewhere, run by a host with nothing of the build tree on its library path.
  const fs::path dir = fs::temp_directory_path() / ("kestrin_ofx_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Plugins");
  fs::copy(bundle, dir / "Plugins/KestrinTools.ofx.bundle", fs::copy_options::recursive);
  const std::string out =
      Shell("env -i PATH=/usr/bin:/bin '" + std::string(KESTRIN_OFX_HOST) + "' '" +
            (dir / "Plugins/KestrinTools.ofx.bundle").string() + "' --render 2>&1");
  fs::remove_all(dir);
  EXPECT_NE(out.find("17 effects\n"), std::string::npos) << out;
  EXPECT_NE(out.find("render Tarnvell.SSAO status 0"), std::string::npos) << out;
  EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
}

TEST(OfxBundle, InstallsUnderLibOfxPlugins) {
  const fs::path prefix =
      fs::temp_directory_path() / ("kestrin_install_" + std::to_string(getpid()));
  const std::string out = Shell("cmake --install '" + std::string(KESTRIN_BUILD_DIR) +
                                "' --prefix '" + prefix.string() + "' 2>&1");
  EXPECT_NE(out.find("\nexit 0"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(prefix / "lib/OFX/Plugins/KestrinTools.ofx.bundle/Contents/Linux-x86-64/"
                                  "KestrinTools.ofx"));
  fs::remove_all(prefix);
}

// The effect's description and each parameter's hint say what the tool and the input do, as
// `kestrin info TOOL` says it.
TEST(OfxDescribe, EffectsAndParametersSayWhatTheyDo) {
  Loaded loaded;
  const auto* dof = loaded.host.Find("Tarnvell.DirtyDof");
  ASSERT_NE(dof, nullptr);
  const std::string description = dof->Props().GetString(kOfxPropPluginDescription);
  EXPECT_EQ(description.rfind("blurs a colour image by depth, as a lens defocuses what lies off "
                              "the plane of focus.\n\nReads a colour image and its depth pass",
                              0),
            0u)
      << description;
  std::map<std::string, std::string> hints;
  for (const auto& p : dof->contexts.at(kOfxImageEffectContextGeneral).params)
    hints[p.name] = p.props->GetString(kOfxParamPropHint);
  EXPECT_EQ(hints["DoBlur"],
            "1: blur; 0: output each pixel's blur diameter in millimetres instead");
  EXPECT_EQ(hints["FocalLength"], "lens focal length in whole millimetres: 4 to 400");
  EXPECT_EQ(hints["DirtyDOF"], "");  // the heading says it all
}

}  // namespace
