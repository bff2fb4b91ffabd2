// kestrin: runs the Kestrin tools on image files.
//
//   kestrin list
//   kestrin info TOOL
//   kestrin run TOOL [ID=VALUE ...] [-o OUT] [--type same|float|half] [--threads N]
//               [--frames RANGES [--chunk K/N] [--jobs N] [--skip-existing]]
//               [--preview PNG [--exposure STOPS]] [--stats]
//   kestrin layers FILE
//   kestrin demo [DIR]
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

#include "cli/commands.h"
#include "cli/demo.h"
#include "cli/paths.h"
#include "host/front.h"

int main(int argc, char** argv) {
  using namespace kestrin;
  CLI::App app{"kestrin: runs the Kestrin tools on image files"};
  app.require_subcommand(1);
  CLI::App* list = app.add_subcommand("list", "the tools: registry id, name, category");
  CLI::App* info = app.add_subcommand("info", "a tool's inputs: id, name, shape, default, limits");
  std::string infoTool;
  info->add_option("TOOL", infoTool, "tool id name or registry id")->required();
  CLI::App* run = app.add_subcommand("run", "runs a tool once");
  cli::RunOptions options;
  run->add_option("TOOL", options.tool, "tool id name or registry id")->required();
  run->add_option("ID=VALUE", options.assignments, "input values; images are file paths");
  run->add_option("-o,--output", options.output, "output image file");
  const std::map<std::string, cli::OutputType> types{{"same", cli::OutputType::Same},
                                                     {"float", cli::OutputType::Float},
                                                     {"half", cli::OutputType::Half}};
  run->add_option("--type", options.type,
                  "output pixel type: same (as the image it was made like), float, half")
      ->transform(CLI::CheckedTransformer(types, CLI::ignore_case));
  run->add_option("--threads", options.threads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  run->add_option("--max-pixels", options.limits.maxPixels, "largest image read, in pixels")
      ->check(CLI::PositiveNumber);
  run->add_option("--frames", options.frames, "frames to run: 1001-1100, 1-99x2, 1,5,10-20");
  run->add_option("--chunk", options.chunk, "K/N: only the K-th of N equal parts of the frames");
  run->add_option("--jobs", options.jobs, "frames run at once (default 1)")
      ->check(CLI::PositiveNumber);
  run->add_flag("--skip-existing", options.skipExisting, "leave frames whose output exists");
  run->add_flag("-q,--quiet", options.quiet, "no progress on stderr");
  run->add_option("--views", options.views, "what %V stands for in paths (default left,right)");
  run->add_option("--preview", options.preview, "also write an 8-bit sRGB picture of the output");
  run->add_option("--exposure", options.exposure, "stops applied to the preview before clipping");
  run->add_flag("--stats", options.stats,
                "print each channel's min, max, mean, NaN and Inf counts");
  CLI::App* demo = app.add_subcommand("demo", "renders a scene and runs every tool on it");
  std::string demoDir = "demo";
  demo->add_option("DIR", demoDir, "where the passes, outputs and contact sheet go (default demo)");
  int demoThreads = 0;
  demo->add_option("--threads", demoThreads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  CLI::App* layers =
      app.add_subcommand("layers", "a file's layers: channels, pixel type, pass names");
  std::string layersFile;
  layers->add_option("FILE", layersFile, "image file")->required();

  if (argc > 1 && argv[1][0] != '-') {
    // CLI11 would only say that a subcommand is required; name the word it did not know.
    std::string names;
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->get_name() == argv[1];
    }
    if (!known) {
      std::cerr << "kestrin: \"" << argv[1] << "\": no such command (commands: " << names << ")\n";
      return cli::kRefused;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return cli::kRefused;
  }

  try {
    cli::TemporaryFiles::InstallSignalHandlers();
    front::LoadPlugin((cli::ExecutableDir() / "KestrinTools.plugin").string());
    if (*list) return cli::List();
    if (*info) return cli::Info(infoTool);
    if (*layers) return cli::Layers(layersFile);
    if (*demo) return cli::Demo(demoDir, demoThreads);
    return cli::Run(options);
  } catch (const front::Refused& e) {
    std::cerr << "kestrin: " << e.what() << '\n';
    return cli::kRefused;
  } catch (const cli::FileError& e) {
    std::cerr << "kestrin: " << e.what() << '\n';
    return cli::kRefused;
  } catch (const std::bad_alloc&) {
    std::cerr << "kestrin: out of memory\n";
    return cli::kFailed;
  } catch (const std::exception& e) {
    std::cerr << "kestrin: " << e.what() << '\n';
    return cli::kFailed;
  }
}
