#include "cli/arguments.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

namespace kestrin::cli {

std::optional<int> ParseArguments(int argc, const char* const* argv, Arguments& args) {
  CLI::App app{"kestrin: runs the Kestrin tools on image files"};
  app.require_subcommand(1);
  CLI::App* list = app.add_subcommand("list", "the tools: registry id, name, category");
  CLI::App* info = app.add_subcommand("info", "a tool's inputs: id, name, shape, default, limits");
  info->add_option("TOOL", args.tool, "tool id name or registry id")->required();
  CLI::App* run = app.add_subcommand("run", "runs a tool once");
  RunOptions& options = args.run;
  run->add_option("TOOL", options.tool, "tool id name or registry id")->required();
  run->add_option("ID=VALUE", options.assignments, "input values; images are file paths");
  run->add_option("-o,--output", options.output, "output image file");
  const std::map<std::string, OutputType> types{
      {"same", OutputType::Same}, {"float", OutputType::Float}, {"half", OutputType::Half}};
  run->add_option("--type", options.type,
                  "output pixel type: same (as the image it was made like), float, half")
      ->transform(CLI::CheckedTransformer(types, CLI::ignore_case));
  run->add_option_function<std::string>(
         "--compression",
         [&options](const std::string& text) { options.compression = CompressionNamed(text); },
         "EXR outputs: none, rle, zips, zip, piz, pxr24, b44, dwaa, dwab, with :LEVEL for zips "
         "and zip (0-9) and dwaa and dwab (45 by default); default: the main input's")
      ->check(CLI::Validator(
          [](std::string& text) {
            try {
              CompressionNamed(text);
              return std::string();
            } catch (const std::invalid_argument& e) {
              return std::string(e.what());
            }
          },
          "NAME[:LEVEL]"));
  run->add_option("--threads", options.threads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  run->add_option("--max-pixels", options.limits.maxPixels, "largest image read, in pixels")
      ->check(CLI::Range(1.0, 1e15));
  run->add_option("--raw", options.raw,
                  "image input ID read as code values, without colour decoding (kernels, data)")
      ->type_name("ID");
  run->add_option("--colorspace", options.colorspaces,
                  "ID=NAME: the colour space of input ID's file, over what its metadata says")
      ->type_name("ID=NAME");
  run->add_option("--camera", options.camera,
                  "ID=normals, ID=normals01 (0..1-encoded) or ID=positions: turn input ID's pass "
                  "into camera space")
      ->type_name("ID=SPACE");
  run->add_option("--world-to-camera", options.worldToCamera,
                  "16 numbers, row vectors (p' = p M) as OpenEXR's worldToCamera; the file's "
                  "own matrix when not given")
      ->type_name("MATRIX");
  run->add_option("--output-colorspace", options.outputColorspace,
                  "the colour space 8- and 16-bit outputs and previews are encoded to "
                  "(default sRGB)")
      ->type_name("NAME");
  run->add_option("--frames", options.frames, "frames to run: 1001-1100, 1-99x2, 1,5,10-20");
  run->add_option("--chunk", options.chunk, "K/N: only the K-th of N equal parts of the frames");
  run->add_option("--jobs", options.jobs, "frames run at once (default: up to 4, by the cores)")
      ->check(CLI::Range(1, 1024));
  run->add_flag("--skip-existing", options.skipExisting, "leave frames whose output exists");
  run->add_flag("-q,--quiet", options.quiet, "no progress on stderr");
  run->add_option("--views", options.views, "what %V stands for in paths (default left,right)");
  run->add_option("--preview", options.preview,
                  "also write an 8-bit picture of the output's colour, opaque, for display");
  run->add_flag("--preview-alpha", options.previewAlpha, "the preview shows alpha as grey");
  run->add_option("--exposure", options.exposure, "stops applied to the preview before clipping");
  run->add_flag("--stats", options.stats,
                "print each channel's min, max, mean, NaN and Inf counts");
  CLI::App* demo = app.add_subcommand("demo", "renders a scene and runs every tool on it");
  demo->add_option("DIR", args.demoDir,
                   "where the passes, outputs and contact sheet go (default demo)");
  demo->add_option("--threads", args.demoThreads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  demo->add_option("--size", args.demoSize, "the scene's width and height (default 960 540)")
      ->expected(2)
      ->check(CLI::Range(1, 16384));
  CLI::App* layers =
      app.add_subcommand("layers", "a file's layers: channels, pixel type, pass names");
  layers->add_option("FILE", args.layersFile, "image file")->required();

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
      return kRefused;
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
    return kRefused;
  }
  args.command = *list     ? Command::List
                 : *info   ? Command::Info
                 : *layers ? Command::Layers
                 : *demo   ? Command::Demo
                           : Command::Run;
  return std::nullopt;
}

}  // namespace kestrin::cli
