/*
 * Renders a scene, feeds its images to each tool run listed in a table, and leaves EXR files plus
 * one labelled PNG contact sheet in a folder. The passes are written first because the printed
 * commands name those files, while the tools here get the same images straight from memory. Each
 * run then goes from tool to printed command, output file and tile, and the sheet is written last,
 * once it holds every tile. A failure throws out of `Demo`, which does not remove the files
 * already written.
 */
#include "demo/demo.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "cli/commands.h"
#include "cli/output_view.h"
#include "cli/paths.h"
#include "cli/submit.h"
#include "demo/scene.h"
#include "files/image_file.h"
#include "host/front.h"

namespace kestrin::cli {

using host::FltPixel;
using host::Image;
using host::Registry;

namespace {

namespace fs = std::filesystem;

// One tool run of the demo. A value "@name" is the scene pass of that name.
struct DemoRun {
  // File name without folder or extension. Passes and outputs share one folder, so it must differ
  // from every pass name, or the output would overwrite a pass the printed commands read.
  const char* output;
  const char* tool;
  // Input ids and values, set on the tool and printed in this order. A value may not be empty,
  // since `Demo` looks at its first character.
  std::vector<std::pair<const char*, const char*>> values;
  double gain;  // the picture shows channels times this
};

// Built at the first call and kept, so the tile count and the loop in `Demo` see the same list.
// Tool names are looked up, and "@" names resolved, when a run starts: a misspelt one throws
// there.
const std::vector<DemoRun>& Runs() {
  static const std::vector<DemoRun> runs = {
      {"zremapper", "ZRemapper", {{"PlaneOfFocus", "6"}, {"Input", "@depth"}}, 0.25},
      {"normalizer", "Normalizer", {{"Input", "@colour"}}, 1},
      {"clip_motion_vectors", "ClipMotionVectors", {{"MaxLenght", "8"}, {"Image", "@motion"}}, 0.1},
      {"convolution",
       "Convolution",
       {{"Sampling", "0"}, {"Image", "@colour"}, {"Kernel", "@kernel"}},
       1},
      {"dirtydof",
       "DirtyDof",
       {{"PlaneOfFocus", "9"}, {"Fstop", "1"}, {"Image", "@colour"}, {"Zdepth", "@depth"}},
       1},
      {"disjoint_over", "DisjointOver", {{"Foreground", "@left"}, {"Background", "@right"}}, 1},
      {"expose_nan_pixels", "ExposeNaNPixels", {{"CheckFor", "NaN"}, {"Image", "@broken"}}, 1},
      {"falloff", "Falloff", {{"Normals", "@normals"}}, 1},
      {"intuitive_relighter",
       "IntuitiveRelighter",
       {{"Red", "-1.2"},
        {"Green", "0.8"},
        {"Blue", "-5"},
        {"LightSize", "4"},
        {"NormalsOrPosition", "@position"}},
       1},
      {"simple_spotlight",
       "SimpleSpotlight",
       {{"Red", "0"},
        {"Green", "4"},
        {"Blue", "-4"},
        {"Red2", "0.4"},
        {"Green2", "-1"},
        {"Blue2", "-9"},
        {"Position", "@position"},
        {"Normals", "@normals"}},
       1},
      {"ssao",
       "SSAO",
       {{"SampleRad", "40"},
        {"Intensity", "3"},
        {"Normals", "@normals01"},
        {"Position", "@position"}},
       1},
      {"stereo_switch",
       "StereoSwitch",
       {{"Input", "Right"}, {"LeftImage", "@left"}, {"RightImage", "@right"}},
       1},
      {"uv_positioner", "UVpositioner", {{"UV", "@uv"}, {"Image", "@checker"}}, 1},
      {"uv_unwrap",
       "UVunwrap",
       {{"InterpolateSamples", "1"},
        {"Interpolate pixel setting", "1"},
        {"Image", "@colour"},
        {"UV", "@uv"}},
       1},
      {"wireless", "Wireless", {{"Input", "@colour"}}, 1},
      {"zdevider", "ZDevider", {{"Zmax", "20"}, {"Input", "@depth"}}, 1},
      {"focalc", "FoCalc", {{"FocalLength", "35"}, {"PlaneOfFocus", "6"}, {"Input", "@colour"}}, 1},
  };
  return runs;
}

// This command as a shell would run it from here: `kestrin` when that is what PATH finds,
// otherwise its path (relative when it lies below the current folder, as build/kestrin does).
std::string CommandName() {
  std::error_code ec;
  const fs::path self = ExecutablePath(ec);
  if (ec) return "kestrin";
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    // `<=` with `end` capped at the length lets the last entry, which has no colon after it, be
    // read too. For "/a:/b" the pieces are 0-2 and 3-5, then `at` is 6 and the loop ends.
    for (size_t at = 0; at <= dirs.size();) {
      const size_t end = std::min(dirs.find(':', at), dirs.size());
      const fs::path dir = dirs.substr(at, end - at);
      at = end + 1;
      if (dir.empty() || !dir.is_absolute()) continue;
      const fs::path found = dir / "kestrin";
      if (access(found.c_str(), X_OK) != 0) continue;
      // Compares the files themselves, not their paths, so a link on PATH that leads to this
      // executable counts as a match.
      if (fs::equivalent(found, self, ec)) return "kestrin";
      break;  // the shell would run another kestrin
    }
  }
  const fs::path here = fs::current_path(ec);
  // Empty when the current folder is unknown, which leads to the full path below. From /p,
  // /p/build/kestrin gives build/kestrin; from /p/src it gives ../build/kestrin, whose leading
  // ".." also selects the full path.
  const fs::path relative = ec ? fs::path() : self.lexically_relative(here);
  const bool below = !relative.empty() && *relative.begin() != "..";
  // A bare name would be looked up on PATH: a file in the current folder is ./kestrin.
  if (below) return ShellQuote((relative.has_parent_path() ? relative : "." / relative).string());
  return ShellQuote(self.string());
}

// The contact sheet: tiles of the outputs, box-filtered down, with a caption strip above each.
class ContactSheet {
 public:
  static constexpr int kColumns = 6, kTileW = 320, kTileH = 180, kCaption = 26, kGap = 4;
  static constexpr float kBackground = 0.007f;  // scene-linear: a dark grey once encoded

  // Rounds the rows up: 18 tiles give (18 + 5) / 6 = 3 rows, so the sheet is 6 * 324 + 4 = 1948
  // wide and 3 * 210 + 4 = 634 high.
  explicit ContactSheet(int tiles)
      : rows_((tiles + kColumns - 1) / kColumns),
        width_(kColumns * (kTileW + kGap) + kGap),
        height_(rows_ * (kTileH + kCaption + kGap) + kGap),
        rgba_(static_cast<size_t>(width_) * height_ * 4, kBackground) {
    // The fill above put the background value into alpha as well; this makes the sheet opaque.
    for (size_t i = 3; i < rgba_.size(); i += 4) rgba_[i] = 1.0f;
  }

  // Places tiles left to right, then down, in call order. An empty image still takes its place and
  // its label. The buffer is sized in the constructor, so there must be no more calls than the
  // tiles announced there.
  void Add(const std::string& label, const Image& image, double gain) {
    const int index = count_++;
    const int x0 = kGap + (index % kColumns) * (kTileW + kGap);
    // `y0` is the top of the picture, below its caption strip. Tile 7 is column 1, row 1: x0 = 4 +
    // 324 = 328, y0 = 4 + 210 + 26 = 240, and its label starts at (332, 217).
    const int y0 = kGap + (index / kColumns) * (kTileH + kCaption + kGap) + kCaption;
    labels_.push_back({x0 + 4, y0 - kCaption + 3, label});
    if (image.Empty()) return;
    for (int ty = 0; ty < kTileH; ++ty)
      for (int tx = 0; tx < kTileW; ++tx) {
        // The mean of the source pixels under this tile pixel; NaN shows as black. Tile rows
        // go down from the top, host rows up from the bottom.
        const int sx0 = tx * image.Width() / kTileW,
                  sx1 = std::max(sx0 + 1, (tx + 1) * image.Width() / kTileW);
        // At least one source row, so small images are enlarged by repetition: at height 90, tile
        // rows 0 and 1 both read row 0. Width and height scale separately, so a shape other than
        // 16:9 is stretched.
        const int sy0 = ty * image.Height() / kTileH,
                  sy1 = std::max(sy0 + 1, (ty + 1) * image.Height() / kTileH);
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int sy = sy0; sy < sy1 && sy < image.Height(); ++sy)
          for (int sx = sx0; sx < sx1 && sx < image.Width(); ++sx, ++n) {
            const FltPixel& p = image.Pixel(sx, image.Height() - 1 - sy);
            const float c[3] = {p.R, p.G, p.B};
            // Gain and clamp come before the mean, so one very bright pixel weighs no more than a
            // white one. Positive infinity counts as 1, negative infinity as 0.
            for (int k = 0; k < 3; ++k)
              sum[k] +=
                  std::isfinite(c[k]) ? std::clamp(c[k] * gain, 0.0, 1.0) : (c[k] > 0 ? 1.0 : 0.0);
          }
        float* o = &rgba_[(static_cast<size_t>(y0 + ty) * width_ + x0 + tx) * 4];
        for (int k = 0; k < 3; ++k) o[k] = static_cast<float>(n ? sum[k] / n : 0.0);
      }
  }

  void Write(const std::string& path) const {
    WriteDisplayPicture(path, rgba_, width_, height_, labels_);
  }

 private:
  // Members are initialised in this order, and the buffer's size is computed from the width and
  // height, so these must stay declared before it.
  int rows_, width_, height_, count_ = 0;
  std::vector<float> rgba_;
  std::vector<OiioLabel> labels_;
};

}  // namespace

int Demo(const std::string& dir, int width, int height, int threads) {
  CheckThreads(threads);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The result of creating the folder is not looked at; what counts is whether a folder is there
  // afterwards. A plain file of that name is refused here.
  if (!fs::is_directory(dir, ec)) throw FileError("\"" + dir + "\": cannot make the folder");
  const Scene scene = RenderScene(width, height);
  // Holds pointers into `scene`, which must therefore outlive the map. The keys serve both as the
  // "@" names of the runs and as file names.
  const std::map<std::string, const front::ImageRef*> passes = {
      {"colour", &scene.colour},       {"depth", &scene.depth},       {"normals", &scene.normals},
      {"normals01", &scene.normals01}, {"position", &scene.position}, {"uv", &scene.uv},
      {"motion", &scene.motion},       {"left", &scene.left},         {"right", &scene.right},
      {"broken", &scene.broken},       {"checker", &scene.checker},   {"kernel", &scene.kernel}};
  auto path = [&](const std::string& name) { return (fs::path(dir) / (name + ".exr")).string(); };
  for (const auto& [name, image] : passes)
    WriteImage(path(name), **image, WriteOptions{OutputType::Float, "", false, {}, {}});
  std::cout << "The scene's passes: " << dir << "/{colour,depth,normals,...}.exr\n\n";

  // One more than the runs, for the scene's own tile, which is added first.
  ContactSheet sheet(static_cast<int>(Runs().size()) + 1);
  sheet.Add("the scene", *scene.colour, 1.0);
  const std::string self = CommandName();
  for (const DemoRun& run : Runs()) {
    const Registry* reg = front::FindTool(run.tool);
    if (!reg) throw std::runtime_error(std::string("the plug-in has no tool ") + run.tool);
    // A new tool for each run, so no value set for one run carries over to the next.
    front::Tool tool(*reg);
    std::string command = self + " run " + std::string(run.tool);
    for (const auto& [id, value] : run.values) {
      const std::string v = value;
      if (v.front() == '@') {
        // The tool takes the image in memory while the command names the file written from it.
        // `at` throws for a name that is no pass.
        tool.SetImage(id, *passes.at(v.substr(1)));
        command += " " + ShellQuote(std::string(id) + "=" + path(v.substr(1)));
      } else {
        tool.SetText(id, v);
        command += " " + ShellQuote(std::string(id) + "=" + v);
      }
    }
    const front::RunResult result = tool.Run(threads);
    command += " -o " + ShellQuote(path(run.output));
    std::cout << command << '\n';
    for (const auto& [id, value] : result.shown)
      std::cout << "  " << id << '=' << front::FormatNumber(value) << '\n';
    // Tested before the output is dereferenced below, for the file and for the tile.
    if (!result.output)
      throw std::runtime_error(std::string(run.tool) + " set no output in the demo");
    WriteImage(path(run.output), *result.output);
    sheet.Add(run.tool, *result.output, run.gain);
  }
  const std::string sheetPath = (fs::path(dir) / "contact_sheet.png").string();
  sheet.Write(sheetPath);
  std::cout << "\nThe contact sheet: " << sheetPath << '\n';
  return 0;
}

}  // namespace kestrin::cli
