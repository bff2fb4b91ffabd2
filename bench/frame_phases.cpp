// One frame in a fresh process, timed by phase: frame_phases TOOL ID=VALUE... -o OUT.exr
// [--type half|float] [--compression NAME] reads
// every image input as `kestrin run` reads it, runs the tool once and writes the output, then
// prints "read_ms tool_ms write_ms". bench/single_frame.py runs it beside `kestrin run` itself.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "files/image_file.h"
#include "files/init.h"
#include "front/tool_notes.h"
#include "host/front.h"

namespace {

double Since(std::chrono::steady_clock::time_point& t) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - t).count();
  t = now;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_phases TOOL ID=VALUE... -o OUT\n");
    return 2;
  }
  try {
    // The plug-in beside the program's folder when there is one (a copy of a build), else
    // the build's own.
    const std::filesystem::path beside =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
        "KestrinTools.plugin";
    std::error_code ec;
    kestrin::front::LoadPlugin(std::filesystem::exists(beside, ec) ? beside.string()
                                                                   : KESTRIN_PLUGIN);
    kestrin::files::Init();
    kestrin::front::Tool tool(kestrin::front::FindToolOrRefuse(argv[1]));
    std::string output;
    kestrin::files::WriteOptions options;
    auto t = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "-o" && i + 1 < argc) {
        output = argv[++i];
        continue;
      }
      if (word == "--type" && i + 1 < argc) {
        const std::string type = argv[++i];
        options.type =
            type == "half" ? kestrin::files::OutputType::Half : kestrin::files::OutputType::Float;
        continue;
      }
      if (word == "--compression" && i + 1 < argc) {
        options.compression = kestrin::files::CompressionNamed(argv[++i]);
        continue;
      }
      const auto eq = word.find('=');
      const std::string id = word.substr(0, eq), value = word.substr(eq + 1);
      if (tool.Find(id).IsImage()) {
        kestrin::files::FileImage read = kestrin::files::ReadImage(value);
        // The output is written like its model's file, as the command writes it.
        if (id == kestrin::front::OutputModel(tool.Op().Reg()->ID().str(), tool.Inputs()))
          options.like = read.record;
        tool.SetImage(id, std::move(read.image));
      } else {
        tool.SetText(id, value);
      }
    }
    const double read = Since(t);
    kestrin::front::RunResult result = tool.Run();
    const double run = Since(t);
    if (!output.empty() && result.output)
      kestrin::files::WriteImage(output, *result.output, options);
    const double write = Since(t);
    std::printf("%.2f %.2f %.2f\n", read, run, write);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame_phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
