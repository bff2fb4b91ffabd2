// Files as renderers and compositing hosts write them, through the real command: images are
// y-up inside (a file's top row is the host image's last row), views the OpenEXR way, passes
// and channels by name, frame patterns as pipelines write them, passes turned into camera space.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using kestrin::test::Channel;
using kestrin::test::ReadExrChannels;
using kestrin::test::RunKestrin;

namespace {

using kestrin::host::FltPixel;

class RendersTest : public testing::Test {
 protected:
  void SetUp() override { dir = kestrin::test::TempDir(); }
  void TearDown() override { fs::remove_all(dir); }
  std::string P(const std::string& name) const { return dir + "/" + name; }

  // Runs Wireless on `input` and returns the output's R, G, B, A at pixel 0.
  std::vector<float> Read(const std::string& input, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"run", "Wireless", "Input=" + input, "-o", P("out.exr")};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunKestrin(args);
    EXPECT_EQ(r.exitCode, 0) << input << ": " << r.err;
    if (r.exitCode != 0) return {};
    const auto c = ReadExrChannels(P("out.exr"));  // A B G R
    return {c[3].values[0], c[2].values[0], c[1].values[0], c[0].values[0]};
  }

  std::string dir;
};

constexpr int kW = 2, kH = 2;

std::vector<float> Const(float v) {
  return std::vector<float>(kW * kH, v);
}

// Channels named `prefix` + each suffix, filled with base, base + 1, ...
std::vector<Channel> Layer(const std::string& prefix, const std::vector<std::string>& suffixes,
                           float base) {
  std::vector<Channel> out;
  for (const std::string& s : suffixes) out.push_back({prefix + s, Const(base++)});
  return out;
}

void Append(std::vector<Channel>& to, const std::vector<Channel>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// One view of a render the way Blender's Cycles names it: `ViewLayer.<pass>[.<view>].<channel>`
// (OpenEXR's multi-view convention puts the view next to last). Values start at `base`.
std::vector<Channel> BlenderView(const std::string& view, float base) {
  const std::string v = view.empty() ? "" : view + ".";
  std::vector<Channel> c;
  Append(c, Layer("ViewLayer.Combined." + v, {"R", "G", "B", "A"}, base + 0));
  Append(c, Layer("ViewLayer.Depth." + v, {"Z"}, base + 10));
  Append(c, Layer("ViewLayer.Mist." + v, {"Z"}, base + 20));
  Append(c, Layer("ViewLayer.Normal." + v, {"X", "Y", "Z"}, base + 30));
  Append(c, Layer("ViewLayer.Position." + v, {"X", "Y", "Z"}, base + 40));
  Append(c, Layer("ViewLayer.UV." + v, {"U", "V", "A"}, base + 50));
  Append(c, Layer("ViewLayer.Vector." + v, {"X", "Y", "Z", "W"}, base + 60));
  return c;
}

// What each pass name reads from a BlenderView, as R, G, B, A offsets from its base (NaN: the
// constant the channel mapping fills in, given in `fill`).
struct PassCase {
  const char* what;
  std::vector<float> rgba;  // offsets from the view's base; values >= 1000 are constants - 1000
};

std::vector<float> Expect(const PassCase& c, float base) {
  std::vector<float> v;
  for (float x : c.rgba) v.push_back(x >= 1000 ? x - 1000 : base + x);
  return v;
}

const std::vector<PassCase>& BlenderPasses() {
  static const std::vector<PassCase> cases = {
      {"rgba", {0, 1, 2, 3}},
      {"Combined", {0, 1, 2, 3}},
      {"depth", {10, 10, 10, 1001}},
      {"Depth", {10, 10, 10, 1001}},
      {"Mist", {20, 20, 20, 1001}},
      {"N", {30, 31, 32, 1001}},
      {"normal", {30, 31, 32, 1001}},
      {"P", {40, 41, 42, 1001}},
      {"uv", {50, 51, 1000, 52}},
      // The current frame's vector only: Z and W (the next frame's) are left out.
      {"motion", {60, 61, 1000, 1001}},
      {"Vector", {60, 61, 1000, 1001}},
      {"ViewLayer.Vector.X,ViewLayer.Vector.Y", {60, 61, 1000, 1001}},
  };
  return cases;
}

TEST_F(RendersTest, BlenderPassesAndViewsByName) {
  kestrin::test::WriteExr(P("mono.exr"), kW, kH, BlenderView("", 100));
  std::vector<Channel> stereo = BlenderView("left", 100);
  Append(stereo, BlenderView("right", 200));
  kestrin::test::WriteExrWith(P("stereo.exr"), kW, kH, stereo, [](Imf::Header& h) {
    Imf::addMultiView(h, {"left", "right"});
  });
  for (const PassCase& c : BlenderPasses()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(P("mono.exr") + ":" + c.what), Expect(c, 100));
    EXPECT_EQ(Read(P("stereo.exr") + ":" + c.what), Expect(c, 100));  // the default view
    if (std::string(c.what).find(',') != std::string::npos) continue;
    EXPECT_EQ(Read(P("stereo.exr") + ":left." + c.what), Expect(c, 100));
    EXPECT_EQ(Read(P("stereo.exr") + ":right." + c.what), Expect(c, 200));
  }
  // One channel as an intensity map; a channel of the other view by its full name.
  EXPECT_EQ(Read(P("mono.exr") + ":ViewLayer.Combined.A"), (std::vector<float>{103, 103, 103, 1}));
  EXPECT_EQ(Read(P("stereo.exr") + ":ViewLayer.Combined.right.A"),
            (std::vector<float>{203, 203, 203, 1}));
  EXPECT_EQ(Read(P("stereo.exr") + ":ViewLayer.Combined.right.B,ViewLayer.Combined.right.R"),
            (std::vector<float>{202, 200, 0, 1}));
  // %V picks each view in turn, pass names inside it.
  const auto r = RunKestrin(
      {"run", "Wireless", "Input=" + P("stereo.exr") + ":%V.depth", "-o", P("depth_%V.exr")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadExrChannels(P("depth_left.exr"))[3].values, Const(110));
  EXPECT_EQ(ReadExrChannels(P("depth_right.exr"))[3].values, Const(210));

  // A bare path to a file without a base layer points at the beauty.
  const auto bare = RunKestrin({"run", "Wireless", "Input=" + P("stereo.exr"), "-o", P("x.exr")});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.err.find("no base layer in view \"left\"; pick one with " + P("stereo.exr") +
                          ":rgba for the beauty"),
            std::string::npos)
      << bare.err;
  // `layers` files each channel under its own view.
  const auto layers = RunKestrin({"layers", P("stereo.exr")});
  ASSERT_EQ(layers.exitCode, 0) << layers.err;
  EXPECT_NE(layers.out.find("left:ViewLayer.Vector\tX Y Z W\tfloat\tmotion\n"), std::string::npos)
      << layers.out;
  EXPECT_NE(layers.out.find("right:ViewLayer.Depth\tZ\tfloat\tdepth\n"), std::string::npos)
      << layers.out;
  // Refusals name what was asked for.
  for (const char* what : {":left.Nothing", ":Combined.R,Nope", ":A,B,C,D,E"}) {
    const auto no = RunKestrin({"run", "Wireless", "Input=" + P("stereo.exr") + what});
    EXPECT_EQ(no.exitCode, 2) << what;
    EXPECT_NE(no.err.find(P("stereo.exr")), std::string::npos) << no.err;
  }
}

TEST_F(RendersTest, DefaultViewUnprefixedAndViewsInParts) {
  // Nuke's layout: the default view's channels unprefixed, the other's prefixed.
  std::vector<Channel> nuke;
  Append(nuke, Layer("", {"R", "G", "B", "A"}, 1));
  Append(nuke, Layer("right.", {"R", "G", "B", "A"}, 11));
  Append(nuke, Layer("depth.left.", {"Z"}, 5));
  Append(nuke, Layer("depth.right.", {"Z"}, 15));
  Append(nuke, Layer("forward.left.", {"u", "v"}, 7));
  Append(nuke, Layer("forward.right.", {"u", "v"}, 17));
  kestrin::test::WriteExrWith(P("nuke.exr"), kW, kH, nuke, [](Imf::Header& h) {
    Imf::addMultiView(h, {"left", "right"});
  });
  struct Case {
    const char* what;
    std::vector<float> rgba;
  };
  for (const Case& c : {Case{"", {1, 2, 3, 4}}, Case{"left", {1, 2, 3, 4}},
                        Case{"right", {11, 12, 13, 14}}, Case{"right.rgba", {11, 12, 13, 14}},
                        Case{"depth", {5, 5, 5, 1}}, Case{"right.depth", {15, 15, 15, 1}},
                        Case{"motion", {7, 8, 0, 1}}, Case{"right.motion", {17, 18, 0, 1}}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(P("nuke.exr") + (*c.what ? std::string(":") + c.what : "")), c.rgba);
  }
}

TEST_F(RendersTest, ArnoldNamesWithTheStandardMatrixGiveCameraSpace) {
  // Arnold's AOV names, and the camera matrix OpenEXR's standard attribute holds: here a
  // camera at (0, 0, 5) turned half a turn about y, so world (x, y, z) is camera
  // (-x, y, 5 - z); a shear-free scale of 2 on top shows that normals are not scaled.
  std::vector<Channel> c;
  Append(c, Layer("", {"R", "G", "B", "A"}, 1));
  Append(c, Layer("", {"Z"}, 5));
  c.push_back({"N.R", Const(0.6f)});
  c.push_back({"N.G", Const(0.0f)});
  c.push_back({"N.B", Const(0.8f)});
  c.push_back({"P.R", Const(1.0f)});
  c.push_back({"P.G", Const(2.0f)});
  c.push_back({"P.B", Const(3.0f)});
  Append(c, Layer("motionvector.", {"R", "G", "B"}, 20));
  const Imath::M44f m(-2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -2, 0, 0, 0, 10, 1);
  kestrin::test::WriteExrWith(P("arnold.exr"), kW, kH, c,
                              [&](Imf::Header& h) { Imf::addWorldToCamera(h, m); });
  EXPECT_EQ(Read(P("arnold.exr") + ":depth"), (std::vector<float>{5, 5, 5, 1}));
  EXPECT_EQ(Read(P("arnold.exr") + ":motion"), (std::vector<float>{20, 21, 0, 1}));
  EXPECT_EQ(Read(P("arnold.exr") + ":N"), (std::vector<float>{0.6f, 0, 0.8f, 1}));
  // p * M = (-2, 4, -6 + 10); n * (M^-1)^T = (-0.3, 0, -0.4).
  EXPECT_EQ(Read(P("arnold.exr") + ":P", {"--camera", "Input=positions"}),
            (std::vector<float>{-2, 4, 4, 1}));
  EXPECT_EQ(Read(P("arnold.exr") + ":N", {"--camera", "Input=normals"}),
            (std::vector<float>{-0.3f, 0, -0.4f, 1}));
  // A matrix on the command line for files without one, and over the file's.
  EXPECT_EQ(Read(P("arnold.exr") + ":P", {"--camera", "Input=positions", "--world-to-camera",
                                          "1,0,0,0, 0,1,0,0, 0,0,1,0, 0.5,0,-1,1"}),
            (std::vector<float>{1.5f, 2, 2, 1}));
  kestrin::test::WriteExr(P("plain.exr"), kW, kH, Layer("N.", {"X", "Y", "Z"}, 1));
  const auto none = RunKestrin({"run", "Wireless", "Input=" + P("plain.exr") + ":N", "--camera",
                                "Input=normals", "-o", P("x.exr")});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("holds no worldToCamera matrix"), std::string::npos) << none.err;
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--camera", "Input=sideways"},
           {"--camera", "Nothing=normals"},
           {"--world-to-camera", "1 2 3"},
           {"--world-to-camera", "0x1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"}}) {
    std::vector<std::string> args = {"run", "Wireless", "Input=" + P("plain.exr") + ":N"};
    args.insert(args.end(), bad.begin(), bad.end());
    EXPECT_EQ(RunKestrin(args).exitCode, 2) << bad[1];
  }
}

TEST_F(RendersTest, FramePatternsAsPipelinesWriteThem) {
  for (const char* name : {"shot_0007.exr", "shot_7.exr", "a.0007.007.exr", "lit#eral.exr"})
    kestrin::test::WriteExr(P(name), kW, kH, Layer("", {"R", "G", "B", "A"}, 1));
  struct Case {
    const char* input;
    const char* output;
    const char* written;
  };
  for (const Case& c :
       {Case{"shot_####.exr", "o_####.exr", "o_0007.exr"},
        Case{"shot_#.exr", "p_#.exr", "p_0007.exr"}, Case{"shot_@.exr", "q_%03d.exr", "q_007.exr"},
        Case{"a.#.@@@.exr", "r.#.#.exr", "r.0007.0007.exr"}}) {
    SCOPED_TRACE(c.input);
    const auto r = RunKestrin(
        {"run", "Wireless", "Input=" + P(c.input), "-o", P(c.output), "--frames", "7", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(P(c.written)));
  }
  // Without --frames a path is what it says, # included.
  const auto literal =
      RunKestrin({"run", "Wireless", "Input=" + P("lit#eral.exr"), "-o", P("out#.exr")});
  ASSERT_EQ(literal.exitCode, 0) << literal.err;
  EXPECT_TRUE(fs::exists(P("out#.exr")));
  const auto missing = RunKestrin({"run", "Wireless", "Input=" + P("shot_####.exr")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("without --frames"), std::string::npos) << missing.err;
}

TEST_F(RendersTest, UnprefixedLayersAreTheDefaultViewsBesideTheOtherViews) {
  // As Nuke and OpenEXR's own tools write one part of two views: the default view's channels
  // without a view, layered ones included (depth.Z beside depth.right.Z). Left holds 1.., right
  // 11..; forward is the left view's alone.
  std::vector<Channel> c;
  Append(c, Layer("", {"R", "G", "B", "A"}, 1));
  Append(c, Layer("right.", {"R", "G", "B", "A"}, 11));
  Append(c, Layer("depth.", {"Z"}, 5));
  Append(c, Layer("depth.right.", {"Z"}, 15));
  Append(c, Layer("N.", {"X", "Y", "Z"}, 6));
  Append(c, Layer("N.right.", {"X", "Y", "Z"}, 16));
  Append(c, Layer("forward.", {"u", "v"}, 7));
  kestrin::test::WriteExrWith(P("stereo.exr"), 4, 4, c, [](Imf::Header& h) {
    Imf::addMultiView(h, {"left", "right"});
  });
  struct Case {
    const char* what;
    std::vector<float> rgba;
  };
  for (const Case& k : {Case{"depth", {5, 5, 5, 1}}, Case{"left.depth", {5, 5, 5, 1}},
                        Case{"right.depth", {15, 15, 15, 1}}, Case{"right.N", {16, 17, 18, 1}},
                        Case{"left.N", {6, 7, 8, 1}}, Case{"right", {11, 12, 13, 14}},
                        Case{"left.motion", {7, 8, 0, 1}}}) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Read(P("stereo.exr") + ":" + k.what), k.rgba);
  }
  const auto both = RunKestrin(
      {"run", "Wireless", "Input=" + P("stereo.exr") + ":%V.depth", "-o", P("depth_%V.exr")});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  EXPECT_EQ(ReadExrChannels(P("depth_left.exr"))[3].values[0], 5);
  EXPECT_EQ(ReadExrChannels(P("depth_right.exr"))[3].values[0], 15);
  // A pass of one view only is refused for the other, which is named.
  for (const char* what : {":right.forward", ":right.motion"}) {
    const auto one = RunKestrin({"run", "Wireless", "Input=" + P("stereo.exr") + what});
    EXPECT_EQ(one.exitCode, 2) << what;
    EXPECT_NE(one.err.find("in view \"right\""), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("only view \"left\" holds it"), std::string::npos) << one.err;
  }
  const auto layers = RunKestrin({"layers", P("stereo.exr")});
  ASSERT_EQ(layers.exitCode, 0) << layers.err;
  for (const char* line : {"left:depth\tZ\t", "right:depth\tZ\t", "left:N\tX Y Z\t",
                           "right:N\tX Y Z\t", "left:forward\tu v\t"})
    EXPECT_NE(layers.out.find(line), std::string::npos) << line << "\n" << layers.out;
  EXPECT_EQ(layers.out.find("\ndepth\t"), std::string::npos) << layers.out;
}

// A layer of no view stays every view's where the default view has its own beside it.
TEST_F(RendersTest, AViewsOwnLayerWinsOverOneOfNoView) {
  std::vector<Channel> c;
  Append(c, Layer("", {"R", "G", "B", "A"}, 1));
  Append(c, Layer("right.", {"R", "G", "B", "A"}, 11));
  Append(c, Layer("depth.", {"Z"}, 3));
  Append(c, Layer("depth.left.", {"Z"}, 5));
  kestrin::test::WriteExrWith(P("shared.exr"), kW, kH, c, [](Imf::Header& h) {
    Imf::addMultiView(h, {"left", "right"});
  });
  EXPECT_EQ(Read(P("shared.exr") + ":left.depth"), (std::vector<float>{5, 5, 5, 1}));
  EXPECT_EQ(Read(P("shared.exr") + ":right.depth"), (std::vector<float>{3, 3, 3, 1}));
  EXPECT_EQ(Read(P("shared.exr") + ":left.depth.Z"), (std::vector<float>{5, 5, 5, 1}));
}

TEST_F(RendersTest, BlendersPerViewFilesAreNamedWhenTheViewsCaseMisses) {
  // Blender writes a view per file with the views' suffixes: name_0001_L.exr, name_0001_R.exr.
  kestrin::test::WriteExr(P("r_0001_L.exr"), kW, kH, BlenderView("", 100));
  kestrin::test::WriteExr(P("r_0001_R.exr"), kW, kH, BlenderView("", 200));
  const auto missed = RunKestrin({"run", "Wireless", "Input=" + P("r_####_%v.exr") + ":depth",
                                  "--frames", "1", "-o", P("d_%V.exr")});
  EXPECT_EQ(missed.exitCode, 2);
  EXPECT_NE(missed.err.find("\"" + P("r_0001_l.exr") + "\": no such file (frame 1, view left); \"" +
                            P("r_0001_L.exr") + "\" is there, which --views L,R reads"),
            std::string::npos)
      << missed.err;
  EXPECT_FALSE(fs::exists(P("d_left.exr")));
  const auto read = RunKestrin({"run", "Wireless", "Input=" + P("r_####_%v.exr") + ":depth",
                                "--frames", "1", "--views", "L,R", "-o", P("d_%V.exr"), "-q"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(ReadExrChannels(P("d_L.exr"))[3].values, Const(110));
  EXPECT_EQ(ReadExrChannels(P("d_R.exr"))[3].values, Const(210));
  // With no sibling there is nothing to point at.
  const auto none = RunKestrin({"run", "Wireless", "Input=" + P("q_####_%v.exr"), "--frames", "1"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err.find("is there"), std::string::npos) << none.err;
}

TEST_F(RendersTest, LuminanceChromaAndDeepOnlyFilesAreRefusedInAClearSentence) {
  {
    // OpenEXR's own luminance/chroma writing: Y full size, RY and BY every second pixel.
    std::vector<Imf::Rgba> px(4 * 4, Imf::Rgba(0.5f, 0.25f, 0.125f, 1.0f));
    Imf::RgbaOutputFile out(P("yc.exr").c_str(), 4, 4, Imf::WRITE_YCA);
    out.setFrameBuffer(px.data(), 1, 4);
    out.writePixels(4);
  }
  {
    Imf::Header h(2, 2);
    h.compression() = Imf::ZIPS_COMPRESSION;
    h.setType(Imf::DEEPSCANLINE);
    h.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    Imf::DeepScanLineOutputFile out(P("deep.exr").c_str(), h);
    std::vector<unsigned> counts(4, 0);
    std::vector<float*> samples(4, nullptr);
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), h.dataWindow()));
    fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()),
                                  sizeof(float*), 2 * sizeof(float*), sizeof(float)));
    out.setFrameBuffer(fb);
    out.writePixels(2);
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c :
       {Case{{"run", "Wireless", "Input=" + P("yc.exr")},
             "a luminance/chroma file (Y, RY, BY), whose chroma is subsampled (BY every 2x2 "
             "pixels, RY every 2x2 pixels); such files are not read"},
        Case{{"run", "Wireless", "Input=" + P("deep.exr")},
             "holds only deep parts (1), which are not read; nothing to read"},
        Case{{"layers", P("deep.exr")},
             "holds only deep parts (1), which are not read; nothing to list"}}) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    if (args.front() == "run") args.insert(args.end(), {"-o", P("o.exr")});
    const auto r = RunKestrin(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(P("o.exr")));
  }
}

TEST_F(RendersTest, OtherRenderersPassNamesFindTheirPasses) {
  // Each file: a beauty (1, 2, 3, 4) and one pass as a renderer names it, values from 20 up.
  struct Case {
    const char* renderer;
    const char* pass;
    std::vector<Channel> channels;
    std::vector<float> rgba;
  };
  const std::vector<Case> cases = {
      {"RenderMan", "depth", {{"z", Const(20)}}, {20, 20, 20, 1}},
      {"RenderMan", "N", Layer("Nn.", {"x", "y", "z"}, 20), {20, 21, 22, 1}},
      {"RenderMan", "P", Layer("__Pworld.", {"x", "y", "z"}, 20), {20, 21, 22, 1}},
      {"V-Ray", "depth", Layer("ZDepth.", {"R", "G", "B"}, 20), {20, 20, 20, 1}},
      {"V-Ray", "depth", Layer("VRayZDepth.", {"Z"}, 20), {20, 20, 20, 1}},
      {"V-Ray", "N", Layer("VRayNormals.", {"X", "Y", "Z"}, 20), {20, 21, 22, 1}},
      {"V-Ray", "P", Layer("WorldPositions.", {"R", "G", "B"}, 20), {20, 21, 22, 1}},
      {"V-Ray", "motion", Layer("velocity.", {"R", "G", "B"}, 20), {20, 21, 0, 1}},
      {"Houdini", "depth", {{"Pz", Const(20)}}, {20, 20, 20, 1}},
      {"Houdini", "N", Layer("N.", {"r", "g", "b"}, 20), {20, 21, 22, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.renderer) + " " + c.channels.front().name);
    std::vector<Channel> file = Layer("", {"R", "G", "B", "A"}, 1);
    Append(file, c.channels);
    kestrin::test::WriteExr(P("r.exr"), kW, kH, file);
    EXPECT_EQ(Read(P("r.exr") + ":" + c.pass), c.rgba);
    EXPECT_EQ(Read(P("r.exr") + ":rgba"), (std::vector<float>{1, 2, 3, 4}));
  }
  // RenderMan's beauty is Ci.
  std::vector<Channel> ci = Layer("Ci.", {"r", "g", "b"}, 5);
  Append(ci, Layer("", {"z"}, 9));
  kestrin::test::WriteExr(P("ci.exr"), kW, kH, ci);
  EXPECT_EQ(Read(P("ci.exr") + ":rgba"), (std::vector<float>{5, 6, 7, 1}));
  // `kestrin info` lists the names a pass is found by.
  const auto info = RunKestrin({"info", "SSAO"});
  ASSERT_EQ(info.exitCode, 0);
  EXPECT_NE(
      info.out.find("PATH:N finds Blender's Normal, Arnold's and Houdini's N, RenderMan's Nn"),
      std::string::npos)
      << info.out;
  const auto motion = RunKestrin({"info", "ClipMotionVectors"});
  EXPECT_NE(motion.out.find("Blender's back to where the pixel was"), std::string::npos)
      << motion.out;
}

// ---- Orientation ----------------------------------------------------------------------------

// Writes RGBA float channels, top row first, from f(x, row) with row 0 the top of the file.
void WriteRgba(const std::string& path, int w, int h,
               const std::function<std::array<float, 4>(int, int)>& f) {
  std::vector<Channel> c = {{"R", {}}, {"G", {}}, {"B", {}}, {"A", {}}};
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) {
      const auto v = f(x, row);
      for (int k = 0; k < 4; ++k) c[k].values.push_back(v[k]);
    }
  kestrin::test::WriteExr(path, w, h, c);
}

// Column `x` of channel R of an RGBA file, top row first.
std::vector<float> ColumnR(const std::string& path, int x) {
  int w = 0, h = 0;
  const auto c = ReadExrChannels(path, &w, &h);  // A B G R
  std::vector<float> out;
  for (int row = 0; row < h; ++row) out.push_back(c[3].values[static_cast<size_t>(row * w + x)]);
  return out;
}

TEST_F(RendersTest, UVPassPlacesTheTexturesBottomRowWhereVIsZero) {
  // A texture one pixel wide: red 10 in its top row, 20 in its bottom row. The UV pass holds
  // V = 0.75 in its top row and 0.25 in its bottom row: V = 0 is the bottom of the texture, so
  // the bottom row of the output takes the texture's bottom row.
  WriteRgba(P("tex.exr"), 1, 2, [](int, int row) {
    return std::array<float, 4>{row == 0 ? 10.0f : 20.0f, 0, 0, 1};
  });
  WriteRgba(P("uv.exr"), 1, 2, [](int, int row) {
    return std::array<float, 4>{0, row == 0 ? 0.75f : 0.25f, 0, 1};
  });
  const auto r = RunKestrin(
      {"run", "UVpositioner", "Image=" + P("tex.exr"), "UV=" + P("uv.exr"), "-o", P("o.exr")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ColumnR(P("o.exr"), 0), (std::vector<float>{10, 20}));
}

TEST_F(RendersTest, ConvolutionsFootprintLiesAboveInAYUpImage) {
  // Output pixel (x, y) takes kernel row ky from source row y + Hk - ky, y counted up from the
  // bottom. A kernel two rows high whose only weight is its bottom row (ky = 0) reads two rows
  // up: rows (bottom first) 40 30 20 10 give 20 10 10 10, the top rows repeating the edge.
  WriteRgba(P("in.exr"), 1, 4, [](int, int row) {
    return std::array<float, 4>{10.0f * static_cast<float>(row + 1), 0, 0, 1};
  });
  WriteRgba(P("k.exr"), 1, 2, [](int, int row) {
    return row == 1 ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 0};
  });
  const auto r = RunKestrin({"run", "Convolution", "Sampling=0", "Image=" + P("in.exr"),
                             "Kernel=" + P("k.exr"), "-o", P("o.exr")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ColumnR(P("o.exr"), 0), (std::vector<float>{10, 10, 10, 20}));  // top row first
}

// A value in [0, 1) from a position, the same on every machine.
float Noise(int x, int y, int k) {
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(k) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<float>(h & 0xffffff) / 16777216.0f;
}

TEST_F(RendersTest, PositionDependentToolsSeeTheFilesBottomRowAsRowZero) {
  // Every tool whose result depends on where a pixel is, on asymmetric inputs: the command on
  // the files against the tool driven directly on y-up host images made from the same pixels.
  constexpr int w = 9, h = 7;
  using Pixel = std::function<std::array<float, 4>(int, int)>;
  const std::map<std::string, Pixel> files = {
      {"colour",
       [](int x, int r) {
         return std::array<float, 4>{Noise(x, r, 0), Noise(x, r, 1), Noise(x, r, 2), 1};
       }},
      {"depth",
       [](int x, int r) {
         const float z = 1 + 9 * Noise(x, r, 3);
         return std::array<float, 4>{z, z, z, 1};
       }},
      {"normals",
       [](int x, int r) {
         return std::array<float, 4>{Noise(x, r, 4), Noise(x, r, 5), Noise(x, r, 6), 1};
       }},
      {"position",
       [](int x, int r) {
         return std::array<float, 4>{Noise(x, r, 7) - 0.5f, Noise(x, r, 8) - 0.5f,
                                     -2 - Noise(x, r, 9), 1};
       }},
      {"uv",
       [](int x, int r) {
         return std::array<float, 4>{Noise(x, r, 10), Noise(x, r, 11), 0, 1};
       }},
      {"kernel",
       [](int x, int r) {
         return std::array<float, 4>{Noise(x, r, 12), Noise(x, r, 13), 1,
                                     x == 0 && r == 0 ? 1.f : 0.f};
       }},
  };
  for (const auto& [name, f] : files)
    WriteRgba(P(name + ".exr"), name == "kernel" ? 3 : w, name == "kernel" ? 2 : h, f);
  auto hostImage = [&](const std::string& name) {
    const int iw = name == "kernel" ? 3 : w, ih = name == "kernel" ? 2 : h;
    return kestrin::test::MakeImage(iw, ih, [&](int x, int y) {
      const auto v = files.at(name)(x, ih - 1 - y);
      return kestrin::test::Px(v[0], v[1], v[2], v[3]);
    });
  };
  struct Case {
    const char* tool;
    std::vector<std::pair<const char*, const char*>> values;  // id, file name or number
  };
  for (const Case& c :
       {Case{"SSAO",
             {{"SampleRad", "4"},
              {"Quality", "2"},
              {"Normals", "@normals"},
              {"Position", "@position"}}},
        Case{"DirtyDof",
             {{"PlaneOfFocus", "3"},
              {"Fstop", "1"},
              {"FocalLength", "80"},
              {"Image", "@colour"},
              {"Zdepth", "@depth"}}},
        Case{"Convolution", {{"Sampling", "0"}, {"Image", "@colour"}, {"Kernel", "@kernel"}}},
        Case{"UVpositioner", {{"Image", "@colour"}, {"UV", "@uv"}}},
        Case{"UVunwrap", {{"Image", "@colour"}, {"UV", "@uv"}}}}) {
    SCOPED_TRACE(c.tool);
    std::vector<std::string> args = {"run", c.tool, "-o", P("o.exr"), "--type", "float"};
    auto tool = kestrin::test::MakeTool(c.tool);
    for (const auto& [id, value] : c.values) {
      if (value[0] == '@') {
        args.push_back(std::string(id) + "=" + P(std::string(value + 1) + ".exr"));
        tool->SetImage(id, hostImage(value + 1));
      } else {
        args.push_back(std::string(id) + "=" + value);
        tool->SetText(id, value);
      }
    }
    const auto r = RunKestrin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto result = tool->Run(1);
    ASSERT_TRUE(result.output);
    int ow = 0, oh = 0;
    const auto out = ReadExrChannels(P("o.exr"), &ow, &oh);  // A B G R
    ASSERT_EQ(ow, result.output->Width());
    ASSERT_EQ(oh, result.output->Height());
    size_t differ = 0;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const FltPixel& p = result.output->Pixel(x, oh - 1 - y);
        const size_t i = static_cast<size_t>(y * ow + x);
        const float file[4] = {out[0].values[i], out[1].values[i], out[2].values[i],
                               out[3].values[i]};
        const float host[4] = {p.A, p.B, p.G, p.R};
        differ += std::memcmp(file, host, sizeof file) != 0;
      }
    EXPECT_EQ(differ, 0u);
  }
}

}  // namespace
