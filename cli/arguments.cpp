#include "cli/arguments.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>

#include "host/version.h"

namespace kestrin::cli {
namespace {

// A memory size as --max-memory takes it: a number, whole or decimal, and a unit, K, M, G, T, P
// or E in powers of 1000 or Ki, Mi, Gi, ... in powers of 1024, in either case and with or
// without a B; bytes without one. Empty unless it is at least a byte and fits in 63 bits.
std::optional<long long> MemorySize(const std::string& text) {
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
  std::string unit = CLI::detail::to_lower(CLI::detail::trim_copy(std::string(rest, end)));
  if (!unit.empty() && unit.back() == 'b') unit.pop_back();
  const bool binary = unit.size() == 2 && unit[1] == 'i';
  if (unit.size() > (binary ? 2u : 1u)) return std::nullopt;
  const std::string steps = "kmgtpe";
  const size_t step = unit.empty() ? 0 : steps.find(unit[0]) + 1;
  if (step == 0 && !unit.empty()) return std::nullopt;
  const double bytes = number * std::pow(binary ? 1024.0 : 1000.0, static_cast<double>(step));
  if (!(bytes >= 1) || bytes >= 0x1p63) return std::nullopt;
  return static_cast<long long>(bytes);
}

// What run and submit both take: the tool, its inputs, the output and the frames, which submit
// rewrites for its tasks (paths made absolute). Returns the TOOL positional.
CLI::Option* AddToolOptions(CLI::App* app, RunOptions& options) {
  CLI::Option* tool = app->add_option("TOOL", options.tool, "tool id name or registry id");
  app->add_option("ID=VALUE", options.assignments, "input values; images are file paths");
  // An empty path names no file; refused rather than taken as "nothing to write".
  const CLI::Validator notEmpty(
      [](const std::string& s) { return s.empty() ? std::string("an empty path") : std::string(); },
      "PATH");
  app->add_option("-o,--output", options.output, "output image file")->check(notEmpty);
  app->add_option("--frames", options.frames, "frames to run: 1001-1100, 1-99x2, 1,5,10-20");
  app->add_option("--preview", options.preview,
                  "also write an 8-bit picture of the output's colour, opaque, for display")
      ->check(notEmpty);
  return tool;
}

// The rest of what run and submit both take; submit hands these to its tasks' runs as given.
std::vector<CLI::Option*> AddPassedOnOptions(CLI::App* app, RunOptions& options) {
  // The type keeps its text as given, so that the words handed on read as the user wrote them.
  const auto type = [&options](const std::string& text) {
    const std::string t = CLI::detail::to_lower(text);
    options.type = t == "float"  ? OutputType::Float
                   : t == "half" ? OutputType::Half
                                 : OutputType::Same;
  };
  return {
      app->add_option_function<std::string>(
             "--type", type,
             "output pixel type: same (as the image it was made like), float or half")
          ->check(CLI::IsMember({"same", "float", "half"}, CLI::ignore_case).description(""))
          ->type_name("TYPE"),
      app->add_option_function<std::string>(
             "--compression",
             [&options](const std::string& text) { options.compression = CompressionNamed(text); },
             "EXR outputs: none, rle, zips, zip, piz, pxr24, b44, dwaa, dwab, with :LEVEL for "
             "zips and zip (0-9) and dwaa and dwab (45 by default); default: the main input's")
          ->check(CLI::Validator(
              [](std::string& text) {
                try {
                  CompressionNamed(text);
                  return std::string();
                } catch (const std::invalid_argument& e) {
                  return std::string(e.what());
                }
              },
              "NAME[:LEVEL]")),
      app->add_option("--max-pixels", options.limits.maxPixels, "largest image read, in pixels")
          ->check(CLI::Range(1.0, 1e15)),
      app->add_option_function<std::string>(
             "--max-memory",
             [&options](const std::string& text) { options.maxMemory = *MemorySize(text); },
             "memory the run may take at once, as 8G, 1.5G or 512M (default: three quarters "
             "of the machine's or its control group's memory); fewer frames run at once when "
             "frames are large")
          ->check(CLI::Validator(
              [](std::string& text) {
                return MemorySize(text) ? std::string()
                                        : "\"" + text +
                                              "\": a size of at least a byte and under 9.2 EB, "
                                              "as 512M, 1.5G or 8GiB (K, M, G, T count in 1000s, "
                                              "Ki, Mi, Gi, Ti in 1024s)";
              },
              "SIZE")),
      app->add_option("--raw", options.raw,
                      "image input ID read as code values, without colour decoding (kernels, "
                      "data)")
          ->type_name("ID"),
      app->add_option("--colorspace", options.colorspaces,
                      "ID=NAME: the colour space of input ID's file, over what its metadata says")
          ->type_name("ID=NAME"),
      app->add_option("--camera", options.camera,
                      "ID=normals, ID=normals01 (0..1-encoded) or ID=positions: turn input ID's "
                      "pass into camera space")
          ->type_name("ID=SPACE"),
      app->add_option("--world-to-camera", options.worldToCamera,
                      "16 numbers, row vectors (p' = p M) as OpenEXR's worldToCamera; the "
                      "file's own matrix when not given")
          ->type_name("MATRIX"),
      app->add_option("--output-colorspace", options.outputColorspace,
                      "the colour space 8- and 16-bit outputs and previews are encoded to "
                      "(default sRGB)")
          ->type_name("NAME"),
      app->add_flag("--preview-alpha", options.previewAlpha, "the preview shows alpha as grey"),
      app->add_option("--views", options.views, "what %V stands for in paths (default left,right)"),
      app->add_option("--exposure", options.exposure,
                      "stops applied to the preview before clipping"),
      app->add_flag("--stats", options.stats,
                    "print each channel's min, max, mean, NaN and Inf counts"),
      app->add_flag("--verify-existing", options.verifyExisting,
                    "--skip-existing, decoding every pixel of each existing output first"),
  };
}

// The words that give `options` to a run again, as the parser holds them.
std::vector<std::string> WordsOf(const std::vector<CLI::Option*>& options) {
  std::vector<std::string> words;
  for (const CLI::Option* o : options) {
    if (o->count() == 0) continue;
    const std::string name = "--" + o->get_lnames().front();
    if (o->get_expected_max() == 0) {  // a flag
      if (o->as<bool>()) words.push_back(name);
    } else if (o->get_type_size_min() > 1 || o->get_expected_min() > 1) {
      words.push_back(name);  // several values at once
      for (const std::string& r : o->results()) words.push_back(r);
    } else {
      for (const std::string& r : o->results()) words.insert(words.end(), {name, r});
    }
  }
  return words;
}

// The subcommands, one function each; each returns its CLI11 subcommand.
CLI::App* AddList(CLI::App& app) {
  return app.add_subcommand("list", "the tools: registry id, name, category");
}

CLI::App* AddInfo(CLI::App& app, std::string& tool) {
  CLI::App* info = app.add_subcommand("info", "a tool's inputs: id, name, shape, default, limits");
  info->add_option("TOOL", tool, "tool id name or registry id")->required();
  return info;
}

CLI::App* AddRun(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "runs a tool once");
  AddToolOptions(run, options)->required();
  AddPassedOnOptions(run, options);
  run->add_option("--threads", options.threads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  run->add_option("--chunk", options.chunk, "K/N: only the K-th of N equal parts of the frames");
  run->add_option("--jobs", options.jobs, "frames run at once (default: up to 4, by the cores)")
      ->check(CLI::Range(1, 1024));
  run->add_flag("--skip-existing", options.skipExisting,
                "leave frames whose output is a complete image");
  run->add_flag("--keep-going", options.keepGoing,
                "try every frame, list the failures at the end (exit non-zero if any)");
  run->add_option("--sync", options.sync,
                  "disk: each output synced before it is renamed into place, so a finished frame "
                  "survives a power loss (default); none: left to the system, for scratch outputs")
      ->check(CLI::IsMember({"disk", "none"}));
  run->add_flag("--strict", options.strict,
                "refuse inputs of different sizes where the tool needs one size (otherwise a "
                "warning: the tool leaves its output cleared)");
  run->add_flag("-q,--quiet", options.quiet, "no progress on stderr");
  return run;
}

// The same tool, inputs and frames as run, as an array job of a farm's scheduler; each task
// sets its own chunk, threads and jobs. `passedOn` gets the options handed on to every task.
CLI::App* AddSubmit(CLI::App& app, SubmitOptions& job, std::vector<CLI::Option*>& passedOn) {
  CLI::App* submit = app.add_subcommand(
      "submit", "runs a tool over frames as an array job on a render farm (Slurm)");
  CLI::Option* tool = AddToolOptions(submit, job.run);
  passedOn = AddPassedOnOptions(submit, job.run);
  submit
      ->add_option("--tasks", job.tasks,
                   "tasks of the array (default: one per " + std::to_string(kFramesPerTask) +
                       " frames, at most " + std::to_string(kMaxTasks) + ")")
      ->check(CLI::Range(1, kMaxTasks));
  submit->add_option("--cpus-per-task", job.cpusPerTask, "cores, and threads, of each task")
      ->check(CLI::Range(1, 4096));
  submit->add_option("--partition", job.partition, "the scheduler's partition (queue)");
  submit->add_option("--time", job.time, "each task's time limit, as the scheduler writes it");
  submit->add_option("--name", job.name, "the job's name (default kestrin-TOOL)");
  submit->add_flag("--requeue", job.requeue, "the scheduler may requeue a task; it resumes");
  submit->add_flag("--dry-run", job.dryRun, "print the job script; write and submit nothing");
  submit->add_option("--scheduler", job.scheduler, "the farm's scheduler (default slurm)");
  submit
      ->add_option("--status", job.status,
                   "a job id or job script: its frames done, by the outputs written")
      ->excludes(tool);
  return submit;
}

CLI::App* AddDemo(CLI::App& app, Arguments& args) {
  CLI::App* demo = app.add_subcommand("demo", "renders a scene and runs every tool on it");
  demo->add_option("DIR", args.demoDir,
                   "where the passes, outputs and contact sheet go (default demo)");
  demo->add_option("--threads", args.demoThreads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  demo->add_option("--size", args.demoSize, "the scene's width and height (default 960 540)")
      ->expected(2)
      ->allow_extra_args(false)  // so that a folder after the two numbers is the folder
      ->check(CLI::Range(1, 16384));
  return demo;
}

CLI::App* AddLayers(CLI::App& app, std::string& file) {
  CLI::App* layers =
      app.add_subcommand("layers", "a file's layers: channels, pixel type, pass names");
  layers->add_option("FILE", file, "image file")->required();
  return layers;
}

}  // namespace

std::optional<int> ParseArguments(int argc, const char* const* argv, Arguments& args) {
  CLI::App app{"kestrin: runs the Kestrin tools on image files"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("kestrin ") + KESTRIN_VERSION);
  CLI::App* list = AddList(app);
  CLI::App* info = AddInfo(app, args.tool);
  CLI::App* run = AddRun(app, args.run);
  std::vector<CLI::Option*> passedOn;
  CLI::App* submit = AddSubmit(app, args.submit, passedOn);
  CLI::App* demo = AddDemo(app, args);
  CLI::App* layers = AddLayers(app, args.layersFile);
  const RunOptions& options = args.run;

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
    const int code = app.exit(e);
    // `run TOOL --help`: the tool's inputs follow, as `kestrin info TOOL` lists them.
    if (code != 0 || options.tool.empty() || !run->parsed()) return code;
    std::cout << "\nInputs of " << options.tool
              << " (id, name, shape, default, limits, buttons):\n";
    args.command = Command::Info;
    args.tool = options.tool;
    return std::nullopt;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kRefused;
  }
  if (*submit) args.submit.passedOn = WordsOf(passedOn);
  args.command = *list     ? Command::List
                 : *info   ? Command::Info
                 : *layers ? Command::Layers
                 : *demo   ? Command::Demo
                 : *submit ? Command::Submit
                           : Command::Run;
  return std::nullopt;
}

}  // namespace kestrin::cli
