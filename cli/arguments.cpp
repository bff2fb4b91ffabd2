/*
 * Turns the command line of kestrin into an Arguments value that names one command and holds its
 * options. ParseArguments builds every subcommand on one CLI11 app, answers the help and version
 * forms it handles itself, and then lets CLI11 parse the rest. For run, the words are first split
 * at --then; the first step is parsed with the main app, and each later step, or each step of a
 * graph file, with a fresh app that has the same run options. Options of the whole run are
 * gathered in args.run, while args.steps holds one entry per step. Through these functions an
 * empty optional means go on, and a value is the exit code to stop with. The option objects belong
 * to the app, so what is needed from them is copied out before it goes away.
 */
#include "cli/arguments.h"

#include <OpenEXR/OpenEXRConfig.h>
#include <oneapi/tbb/version.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "cli/graph.h"
#include "files/oiio_module.h"
#include "front/tool_help.h"
#include "host/version.h"

namespace kestrin::cli {
namespace {

// A memory size as --max-memory takes it: a number, whole or decimal, and a unit, K, M, G, T, P
// or E in powers of 1000 or Ki, Mi, Gi, ... in powers of 1024, in either case and with or
// without a B; bytes without one. Empty unless it is at least a byte and fits in 63 bits.
std::optional<long long> MemorySize(const std::string& text) {
  // from_chars reads the longest number at the front and leaves the rest as the unit. In "1e3" the
  // e belongs to the number, giving 1000 bytes, while in "8E" no digits follow it, so it stays
  // behind as the unit for 1000 to the power 6.
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, number);
  // from_chars also accepts the words inf and nan, which are no sizes, so a successful parse is
  // not enough.
  if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
  std::string unit = CLI::detail::to_lower(CLI::detail::trim_copy(std::string(rest, end)));
  // One trailing b is dropped, so "gb" becomes "g", "gib" becomes "gi" and a lone "b" becomes the
  // empty unit, meaning bytes. A second b would remain and fail the lookup below.
  if (!unit.empty() && unit.back() == 'b') unit.pop_back();
  const bool binary = unit.size() == 2 && unit[1] == 'i';
  // A unit is now one letter, or two when the second is i. Anything longer, such as "gx" or "meg",
  // is refused here.
  if (unit.size() > (binary ? 2u : 1u)) return std::nullopt;
  const std::string steps = "kmgtpe";
  // The position in the string plus one is the power: "8G" finds g at 2, so step 3 and 8 * 1000^3
  // = 8000000000, and "1.5Gi" gives 1.5 * 1024^3 = 1610612736. An unknown letter gives npos, and
  // npos + 1 wraps to 0, which the next line tells apart from an empty unit.
  const size_t step = unit.empty() ? 0 : steps.find(unit[0]) + 1;
  if (step == 0 && !unit.empty()) return std::nullopt;
  const double bytes = number * std::pow(binary ? 1024.0 : 1000.0, static_cast<double>(step));
  // Written as a negated comparison, so zero, negative numbers and fractions of a byte are all
  // refused. The upper bound has to be tested before the cast, because converting a double of 2^63
  // or more to long long is undefined.
  if (!(bytes >= 1) || bytes >= 0x1p63) return std::nullopt;
  return static_cast<long long>(bytes);
}

// What run and submit both take: the tool, its inputs, the output and the frames, which submit
// rewrites for its tasks (paths made absolute). Returns the TOOL positional.
CLI::Option* AddToolOptions(CLI::App* app, RunOptions& options) {
  // TOOL is left optional here because the callers differ: run marks it required and
  // AddGraphOptions lifts that again, while submit has to accept --status without a tool.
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
    // The check on the option has already limited the text to the three names in any case, so the
    // final branch stands for "same" and needs no error path.
    const std::string t = CLI::detail::to_lower(text);
    options.type = t == "float"  ? OutputType::Float
                   : t == "half" ? OutputType::Half
                                 : OutputType::Same;
  };
  // The pointers are returned in the order of the options below, and WordsOf later writes the
  // words in that order. An option added to this list is therefore passed on to submit's tasks as
  // well; one that should not be belongs in AddRun. The callbacks hold `options` by reference, so
  // it must outlive the parse.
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
                // The check runs before the callback, so a bad name is reported here with
                // CompressionNamed's own message as a normal parse error. The callback then parses
                // the same text again to store the value.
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
                // This check is what lets the callback above dereference MemorySize without a
                // test: text that gives an empty optional is refused before the callback runs.
                // Keep the two on the same function.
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
                      "16 numbers, row vectors (p' = p M) as OpenEXR's worldToCamera, or a "
                      "FILE.json of them per frame and view; the file's own matrix when not "
                      "given")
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
      app->add_option_function<std::string>(
             "--window",
             [&options](const std::string& text) { options.window = front::WindowRuleNamed(text); },
             "the window the tool works in: main (the main input's data window), union (of the "
             "inputs' data windows) or display (the main input's frame); default: the tool's")
          ->check(CLI::IsMember({"main", "union", "display"}).description(""))
          ->type_name("WINDOW"),
      app->add_flag("--no-metadata", options.noMetadata,
                    "write no header attributes of the main input (camera matrices, renderer "
                    "and custom attributes) to the output"),
  };
}

// The words that give `options` to a run again, as the parser holds them.
std::vector<std::string> WordsOf(const std::vector<CLI::Option*>& options) {
  // Each option needs at least one long name, since the first one is what is written out. GivenIn
  // filters for this, and each option of AddPassedOnOptions has one.
  std::vector<std::string> words;
  for (const CLI::Option* o : options) {
    if (o->count() == 0) continue;
    const std::string name = "--" + o->get_lnames().front();
    // A flag takes no value, so its name alone is written, and only when it reads as true: a flag
    // switched off, as by --stats=false, counts as given but yields no word.
    if (o->get_expected_max() == 0) {  // a flag
      if (o->as<bool>()) words.push_back(name);
    } else if (o->get_type_size_min() > 1 || o->get_expected_min() > 1) {
      // An option that needs two or more values in one go gets its name once and all values behind
      // it; repeating the name for each value would leave every use short of values.
      words.push_back(name);  // several values at once
      for (const std::string& r : o->results()) words.push_back(r);
    } else {
      // The name is repeated for each result, so two values of --raw come out as --raw A --raw B.
      // Each value stays tied to its option, and a word that follows cannot be taken for another
      // value.
      for (const std::string& r : o->results()) words.insert(words.end(), {name, r});
    }
  }
  return words;
}

// The subcommands, one function each; each returns its CLI11 subcommand.
CLI::App* AddList(CLI::App& app) {
  return app.add_subcommand("list", "the tools: registry id, name, category");
}

// `tool` is bound by reference, as are the targets in the other Add functions: CLI11 writes to it
// during the parse, so it has to live longer than the app.
CLI::App* AddInfo(CLI::App& app, std::string& tool) {
  CLI::App* info = app.add_subcommand("info", "a tool's inputs: id, name, shape, default, limits");
  info->add_option("TOOL", tool, "tool id name or registry id")->required();
  return info;
}

// Used for the main command line and again by ParseStep for each later step, so an option added
// here is accepted in every step. Whether it then counts for the whole run or for its step is
// decided by PerRun.
CLI::App* AddRun(CLI::App& app, RunOptions& options) {
  CLI::App* run = app.add_subcommand("run", "runs a tool once");
  AddToolOptions(run, options)->required();
  AddPassedOnOptions(run, options);
  // Zero passes this check, while --jobs below starts at 1.
  run->add_option("--threads", options.threads, "worker threads (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  run->add_option("--chunk", options.chunk, "K/N: only the K-th of N equal parts of the frames");
  run->add_option("--jobs", options.jobs, "frames run at once (default: up to 4, by the cores)")
      ->check(CLI::Range(1, 1024));
  run->add_flag("--skip-existing", options.skipExisting,
                "leave frames whose output is a complete image");
  // Hosts are separated by commas inside one word. With extra arguments disallowed, each use takes
  // just that word, so a TOOL or ID=VALUE written after it is still read as a positional.
  run->add_option("--gone-hosts", options.goneHosts,
                  "HOST[,HOST]: hosts that run no writer of these outputs any more; temporaries "
                  "they left beside them are removed (farm tasks are given the nodes that run "
                  "no task of their job)")
      ->delimiter(',')
      ->allow_extra_args(false);
  run->add_flag("--keep-going", options.keepGoing,
                "try every frame, list the failures at the end (exit non-zero if any)");
  run->add_option("--sync", options.sync,
                  "disk: each output synced before it is renamed into place, so a finished frame "
                  "survives a power loss (default); none: left to the system, for scratch outputs")
      ->check(CLI::IsMember({"disk", "none"}));
  run->add_flag("--strict", options.strict,
                "refuse inputs in different frames (display windows) or of different pixel "
                "aspects (otherwise a warning: they are placed by their data windows, pixel for "
                "pixel)");
  run->add_flag("-q,--quiet", options.quiet, "no progress on stderr");
  return run;
}

// Several steps in one run (graph.h): `--then` between steps, a graph file to run or to save.
void AddGraphOptions(CLI::App* run, RunOptions& options) {
  // Lifting the requirement moves the duty to this file's own checks: ParseStep refuses a step
  // without a tool, and ParseSteps refuses a run that ends up with no steps at all.
  run->get_option("TOOL")->required(false);  // a graph file names the tools instead
  run->add_option("--graph", options.graph,
                  "run the steps of a graph file (JSON) instead of TOOL and its inputs")
      ->type_name("FILE");
  run->add_flag("--parts", options.parts,
                "outputs that name a layer or a view of an EXR file (-o comp.exr:dof, "
                "-o comp.exr:%V): one part per layer and view, where one part with the "
                "multiView attribute is the default");
  run->add_option("--save-graph", options.saveGraph,
                  "write the graph this run means to FILE (JSON), to run again with --graph")
      ->type_name("FILE");
  run->footer(
      "Chains: several tools in one run, steps separated by --then. -o @NAME keeps a step's "
      "output in memory for later steps, which take it as an image input: ID=@NAME, or "
      "ID=@NAME:CHANNELS to pick channels as from a file of the image's R, G, B and A (ID=@NAME:A, "
      "ID=@NAME:R,G). "
      "A name used before it is made, or made twice, is refused before any work. Options of "
      "the run (--frames, --chunk, --views, --jobs, --threads, --max-memory, --skip-existing, "
      "--verify-existing, --keep-going, --quiet, --graph, --save-graph) stand once, in any "
      "step; every other option belongs to the step it is written in, --type, --compression, "
      "--preview and --stats to that step's -o. Each frame runs every step in order, its "
      "in-memory images released after their last use, and all of its files renamed into "
      "place only once every one is written. Figures (FoCalc, ZRemapper) of a chain are "
      "printed as TOOL, frame N: ID=VALUE. An EXR output may name a layer and a view of its file "
      "(-o comp.exr:dof, -o comp.exr:%V, -o comp.exr:%V.dof): every output of a frame that "
      "names one file is written as one EXR, views in one part with the multiView attribute "
      "or, with --parts, one part per view and layer.\n\n"
      "  kestrin run ZRemapper Input=r.####.exr:depth PlaneOfFocus=6 -o @focus --then "
      "DirtyDof Image=r.####.exr:rgba Zdepth=@focus -o dof.####.exr --frames 1001-1100\n\n"
      "Graph files: the same steps as JSON, {\"frames\": \"1001-1100\", \"steps\": [{\"tool\": "
      "\"ZRemapper\", \"inputs\": {\"Input\": \"r.####.exr:depth\", \"PlaneOfFocus\": \"6\"}, "
      "\"output\": \"@focus\"}, {\"tool\": \"DirtyDof\", ..., \"options\": [\"--type\", "
      "\"half\"]}]}. --save-graph FILE on any run writes the file its command line means; "
      "kestrin run --graph FILE [--frames ...] runs it, the command line's --frames and "
      "--views over the file's.");
}

// The options that say what a run shows: its figures as JSON, and what it read and wrote.
void AddRunShowing(CLI::App* run, RunOptions& options) {
  // This flag sets the run's own `json`, apart from the `json` of Arguments that list, info,
  // layers and stats share.
  run->add_flag("--json", options.json,
                "figures and --stats as one JSON object a frame on stdout (for scripts)");
  run->add_flag("-v,--verbose", options.verbose,
                "say what each frame read (input, file and layer, size, pixel type) and wrote");
}

// The options that belong to the whole run, not to a step: given once, in any step.
const std::map<std::string, std::function<void(RunOptions&, const RunOptions&)>>& PerRun() {
  // The keys are the options' first long names without dashes, as GivenIn looks them up. Each
  // function copies one field from a later step's options into the run's. An option missing from
  // this map is treated as belonging to its step, so a new run-wide option needs an entry here as
  // well as its add_option.
  static const std::map<std::string, std::function<void(RunOptions&, const RunOptions&)>> fields{
      {"frames", [](RunOptions& to, const RunOptions& from) { to.frames = from.frames; }},
      {"chunk", [](RunOptions& to, const RunOptions& from) { to.chunk = from.chunk; }},
      {"views",
       [](RunOptions& to, const RunOptions& from) {
         // The flag goes along with the value, so that a graph file's views do not replace views
         // that were given on the command line.
         to.views = from.views;
         to.viewsGiven = true;
       }},
      {"jobs", [](RunOptions& to, const RunOptions& from) { to.jobs = from.jobs; }},
      {"threads", [](RunOptions& to, const RunOptions& from) { to.threads = from.threads; }},
      {"max-memory", [](RunOptions& to, const RunOptions& from) { to.maxMemory = from.maxMemory; }},
      {"skip-existing",
       [](RunOptions& to, const RunOptions& from) { to.skipExisting = from.skipExisting; }},
      {"verify-existing",
       [](RunOptions& to, const RunOptions& from) { to.verifyExisting = from.verifyExisting; }},
      {"keep-going", [](RunOptions& to, const RunOptions& from) { to.keepGoing = from.keepGoing; }},
      {"quiet", [](RunOptions& to, const RunOptions& from) { to.quiet = from.quiet; }},
      {"json", [](RunOptions& to, const RunOptions& from) { to.json = from.json; }},
      {"sync", [](RunOptions& to, const RunOptions& from) { to.sync = from.sync; }},
      {"verbose", [](RunOptions& to, const RunOptions& from) { to.verbose = from.verbose; }},
      {"gone-hosts", [](RunOptions& to, const RunOptions& from) { to.goneHosts = from.goneHosts; }},
      {"graph", [](RunOptions& to, const RunOptions& from) { to.graph = from.graph; }},
      {"save-graph", [](RunOptions& to, const RunOptions& from) { to.saveGraph = from.saveGraph; }},
  };
  return fields;
}

// What one step of a run gave: its per-run options by name, and its other options as words.
struct StepGiven {
  // A set, so the names come out sorted: when several are wrong at once, the messages name the
  // alphabetically first one.
  std::set<std::string> perRun;
  std::vector<std::string> words;
};
// Sorts what the parser saw in one step into the two groups. It must run after the parse, since it
// depends on the counts, and it reads the option objects without changing them.
StepGiven GivenIn(CLI::App* run) {
  StepGiven given;
  std::vector<CLI::Option*> own;
  for (CLI::Option* o : run->get_options()) {
    if (o->count() == 0 || o->get_lnames().empty()) continue;  // positionals: tool and inputs
    const std::string& name = o->get_lnames().front();
    // The output is left out of the words because the step's RunOptions already holds it as a
    // field of its own; help is a request to the parser and no part of a step.
    if (PerRun().count(name))
      given.perRun.insert(name);
    else if (name != "output" && name != "help")
      own.push_back(o);
  }
  given.words = WordsOf(own);
  return given;
}

// The words of `kestrin run` split at each --then: the first step's in `first` (with the words
// before them), the later steps' in `later`.
void SplitSteps(std::vector<const char*>& first, std::vector<std::vector<std::string>>& later) {
  // For `kestrin run A x --then B y --then C` this leaves `kestrin run A x` in `first` and puts
  // {B, y} and {C} in `later`. Without any --then the iterator is the end, so the loop and the
  // erase do nothing.
  const auto then = std::find_if(first.begin(), first.end(),
                                 [](const char* w) { return std::string(w) == "--then"; });
  for (auto it = then; it != first.end(); ++it) {
    // The loop starts on a --then, so `later` has an entry before the first push_back to its back.
    // A --then with nothing after it leaves an empty step, which ParseStep refuses for having no
    // TOOL.
    if (std::string(*it) == "--then")
      later.emplace_back();
    else
      later.back().push_back(*it);
  }
  // Erasing comes last because the loop above still reads these elements; the words of the later
  // steps have been copied into strings by then.
  first.erase(then, first.end());
}

// One later step of a chain or a graph file's step, parsed as `kestrin run` parses its words.
std::optional<int> ParseStep(const std::vector<std::string>& words, const std::string& where,
                             RunOptions& step, StepGiven& given) {
  // A fresh app for each step keeps counts and values from one step out of the next. The three Add
  // calls must match those ParseArguments makes for run, or a step would accept other options than
  // the first one does.
  CLI::App app{"kestrin"};
  CLI::App* run = AddRun(app, step);
  AddGraphOptions(run, step);
  AddRunShowing(run, step);
  std::vector<const char*> argv{"kestrin", "run"};
  // The pointers refer to the strings in `words`, which the caller keeps alive through the parse.
  for (const std::string& w : words) argv.push_back(w.c_str());
  try {
    // CallForHelp is itself a ParseError, so it has to be caught first; otherwise --help in a step
    // would be reported as a refusal.
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kestrin: " << where << ": " << e.what() << '\n';
    return kRefused;
  }
  // TOOL is not required by the parser, so its absence is caught here, where the message can say
  // which step it concerns.
  if (step.tool.empty()) {
    std::cerr << "kestrin: " << where << ": a step begins with its TOOL\n";
    return kRefused;
  }
  given = GivenIn(run);
  return std::nullopt;
}

// The steps of a run from its words (after --then) or its graph file, the options of the run
// gathered in `args.run`.
std::optional<int> ParseSteps(CLI::App* run, const std::vector<std::vector<std::string>>& later,
                              Arguments& args) {
  // A reference to args.run, which already holds the first step's options. The run-wide options of
  // later steps are copied into the same object.
  RunOptions& options = args.run;
  StepGiven first = GivenIn(run);
  options.viewsGiven = first.perRun.count("views") > 0;
  // Seeded with the first step, so a repeat in any later step can name where the option stood
  // before: in `run A --frames 1-10 --then B --frames 5` step 2 is refused because --frames was
  // given in step 1.
  std::map<std::string, std::string> perRunIn;  // where each per-run option was given
  for (const std::string& name : first.perRun) perRunIn[name] = "step 1";
  args.steps.clear();
  // The first step is not in `later`, hence the plus one; the limit is tested before any of the
  // later steps is parsed.
  if (later.size() + 1 > kMaxSteps) {
    std::cerr << "kestrin: " << later.size() + 1 << " steps: a run takes at most " << kMaxSteps
              << '\n';
    return kRefused;
  }
  if (options.tool.empty() && !later.empty()) {
    std::cerr << "kestrin: step 1: a step begins with its TOOL\n";
    return kRefused;
  }
  // This is a copy taken before the later steps are merged, so run-wide values given in them reach
  // args.run but not this entry. Read options such as frames, jobs or views from args.run, not
  // from a step.
  if (!options.tool.empty()) args.steps.push_back({options, first.words});
  for (size_t i = 0; i < later.size(); ++i) {
    const std::string where = "step " + std::to_string(i + 2);
    Step step;
    StepGiven given;
    // The value passed up may be a success code, when the step asked for help, as well as a
    // refusal; either way the run ends here.
    if (const auto code = ParseStep(later[i], where + " (after --then)", step.options, given))
      return code;
    for (const std::string& name : given.perRun) {
      // The name is recorded only after this test, so one option cannot be taken from two steps,
      // even when both give the same value.
      if (const auto it = perRunIn.find(name); it != perRunIn.end()) {
        std::cerr << "kestrin: " << where << ": --" << name << " is given in " << it->second
                  << " already; options of the whole run stand once\n";
        return kRefused;
      }
      perRunIn[name] = where;
      // at() is sure to find the name, because GivenIn puts a name in this set only if PerRun has
      // it.
      PerRun().at(name)(options, step.options);
    }
    step.words = std::move(given.words);
    args.steps.push_back(std::move(step));
  }
  // Tested after the merge, so a --graph written in a later step is seen too. Such a step has a
  // TOOL, so it is then refused like a TOOL in the first step; a graph file is read only when the
  // command line named no steps.
  if (!options.graph.empty()) {
    if (!args.steps.empty()) {
      std::cerr << "kestrin: --graph \"" << options.graph
                << "\": the graph file names the tools; give TOOL or --graph, not both\n";
      return kRefused;
    }
    GraphFile graph;
    try {
      // Reading and parsing problems arrive as exceptions, and their text goes to the user with
      // the code for a refusal.
      graph = ReadGraph(options.graph);
    } catch (const std::exception& e) {
      std::cerr << "kestrin: " << e.what() << '\n';
      return kRefused;
    }
    for (size_t i = 0; i < graph.steps.size(); ++i) {
      // The first word of a graph step is read without a test, so ReadGraph must give every step
      // at least one word.
      const std::string where = "\"" + options.graph + "\" step " + std::to_string(i + 1) + " (" +
                                graph.steps[i][0] + ")";
      Step step;
      StepGiven given;
      // A graph step goes through the same parser as a step after --then, so its options are
      // checked by the same rules and come back split in the same way.
      if (const auto code = ParseStep(graph.steps[i], where, step.options, given)) return code;
      // Run-wide options are refused inside a graph step and not merged: the file carries frames
      // and views beside its steps, and the others come from the command line.
      if (!given.perRun.empty()) {
        std::cerr << "kestrin: " << where << ": --" << *given.perRun.begin()
                  << " is an option of the whole run, given on the command line\n";
        return kRefused;
      }
      step.words = std::move(given.words);
      args.steps.push_back(std::move(step));
    }
    // The command line wins over the file. An empty string is enough to tell that --frames was not
    // given, while views relies on the separate viewsGiven flag.
    if (options.frames.empty()) options.frames = graph.frames;
    if (!options.viewsGiven && !graph.views.empty()) {
      options.views = graph.views;
      options.viewsGiven = true;
    }
  }
  // Stands in for the requirement on TOOL that AddGraphOptions lifted: it is reached with no steps
  // when neither TOOL nor --graph was given, or when the graph file held none.
  if (args.steps.empty()) {
    std::cerr << "kestrin: run: TOOL is required (or --graph FILE)\n";
    return kRefused;
  }
  return std::nullopt;
}

// The same tool, inputs and frames as run, as an array job of a farm's scheduler; each task
// sets its own chunk, threads and jobs. `passedOn` gets the options handed on to every task.
CLI::App* AddSubmit(CLI::App& app, SubmitOptions& job, std::vector<CLI::Option*>& passedOn) {
  CLI::App* submit = app.add_subcommand(
      "submit", "runs a tool over frames as an array job on a render farm (Slurm)");
  // Bound to job.run and not to args.run, so the options of submit and run never mix although both
  // subcommands exist on the same app. The returned option is kept for the exclusion with --status
  // below.
  CLI::Option* tool = AddToolOptions(submit, job.run);
  // These point to options the app owns; they are turned into words after the parse, while the app
  // still exists.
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
  submit->add_option("--mem", job.memory,
                     "each task's memory (8G; none: ask for none); default: the estimate of "
                     "its largest frame's peak, a quarter more and 64 MiB");
  submit->add_option("--account", job.account, "the account the job is charged to");
  submit->add_option("--qos", job.qos, "the job's quality of service");
  submit->add_option("--constraint", job.constraint, "the features a node must have");
  submit->add_flag("--exclusive", job.exclusive, "each task has its node to itself");
  // One value for each use, so a TOOL written after --sbatch-arg stays the TOOL. The same setting
  // on --after and --after-any serves the same end.
  submit
      ->add_option("--sbatch-arg", job.schedulerArgs,
                   "another option for the scheduler, as --name=value (repeatable)")
      ->allow_extra_args(false);
  submit
      ->add_option("--after,--after-ok", job.afterOk,
                   "JOB[,JOB]: start once these jobs have ended well; inputs that are their "
                   "outputs need not exist yet")
      ->allow_extra_args(false);
  submit
      ->add_option("--after-any", job.afterAny,
                   "JOB[,JOB]: start once these jobs have ended, however they ended")
      ->allow_extra_args(false);
  submit->add_flag("--dry-run", job.dryRun, "print the job script; write and submit nothing");
  submit->add_option("--scheduler", job.scheduler, "the farm's scheduler (default slurm)");
  // A status query names its job and no tool. This works because TOOL is not required for submit;
  // giving both is a parse error.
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

// What list, info and layers show besides their plain tables.
void AddShowing(CLI::App* list, CLI::App* info, CLI::App* layers, Arguments& args) {
  // Several subcommands bind their --json to the same field. That is sound because exactly one
  // subcommand is accepted in a command line, so at most one of them writes it.
  list->add_flag("--json", args.json, "the tools as JSON, each with its summary");
  info->add_flag("--json", args.json,
                 "the tool and its inputs as JSON, with their descriptions and aliases");
  info->add_flag("--describe", args.describe,
                 "what the tool and each input do, in words (the form a terminal gets)");
  info->add_flag("--example", args.example,
                 "a command that runs the tool on the passes `kestrin demo` writes");
  layers->add_flag("--json", args.json, "the layers and parts as JSON, attributes included");
  layers->add_flag("-v,--verbose", args.verbose, "each part's header attributes too");
}

CLI::App* AddStats(CLI::App& app, Arguments& args) {
  CLI::App* stats = app.add_subcommand(
      "stats", "a file's figures, as --stats prints an output's: min, max, mean, NaN, Inf");
  stats->add_option("FILE", args.statsFile, "image file, or FILE:PASS for one layer or pass")
      ->required();
  stats->add_flag("--json", args.json, "the figures as one JSON object");
  return stats;
}

CLI::App* AddHelp(CLI::App& app) {
  CLI::App* help =
      app.add_subcommand("help", "the usage, of the command or of one command or tool");
  // The word is bound to no variable: Usage reads it from argv before the parser runs. The option
  // is here so that the help text shows it.
  help->add_option("COMMAND", "a command (run, info, ...) or a tool");
  return help;
}

// "kestrin 0.9" and, with `libraries`, the versions of the libraries the command was built on.
std::string VersionText(bool libraries) {
  std::string text = std::string("kestrin ") + KESTRIN_VERSION;
  if (!libraries) return text;
  // The small function is called on the spot, and only on this path, so a plain --version does not
  // ask for the OpenImageIO module. An empty version is shown as a module that cannot be loaded.
  return text + "\nOpenEXR " + OPENEXR_VERSION_STRING + "\noneTBB " + TBB_runtime_version() +
         "\nCLI11 " + CLI11_VERSION + "\nOpenImageIO " + [] {
           const std::string v = files::OiioVersion();
           return v.empty() ? std::string("(its module cannot be loaded)") : v;
         }();
}

// The words the parser was not given to: their closest option of the command, if any.
int RefuseExtras(const CLI::App& app, const CLI::ExtrasError& e) {
  std::vector<std::string> options;
  // Falls back to the app itself when no subcommand was parsed, so that suggestions come from the
  // options that apply where the word was written.
  const CLI::App* command = &app;
  for (const CLI::App* sub : app.get_subcommands())
    if (sub->parsed()) command = sub;
  for (const CLI::Option* o : command->get_options()) {
    for (const std::string& n : o->get_lnames()) options.push_back("--" + n);
    for (const std::string& n : o->get_snames()) options.push_back("-" + n);
  }
  std::string hint;
  for (const std::string& word : command->remaining()) {
    // Words without a leading dash are surplus positionals, for which an option name would be no
    // useful hint.
    if (word.empty() || word[0] != '-') continue;
    // The value is cut off before the comparison: "--frame=1-10" is looked up as "--frame", as the
    // value would spoil the match with a plain name. The search stops at the first word that
    // yields a hint.
    const std::string bare = word.substr(0, word.find('='));
    hint = front::DidYouMean(bare, options);
    if (!hint.empty()) break;
  }
  std::cerr << e.what() << hint << "\nRun with --help for more information.\n";
  return kRefused;
}

// `kestrin` alone and `kestrin help [COMMAND]`: the usage. A word after help that is no
// command names a tool: its description is shown by `info --describe`.
std::optional<int> Usage(CLI::App& app, int argc, const char* const* argv, Arguments& args) {
  // The three outcomes are an empty optional to let the parser go on, kDone once the usage is
  // printed, and -1 when `args` is filled in and parsing should be skipped. The name is set by
  // hand because the help is printed here without a parse.
  app.name("kestrin");
  if (argc == 1) {
    std::cout << app.help();
    return kDone;
  }
  if (std::string(argv[1]) != "help") return std::nullopt;
  if (argc == 2) {
    std::cout << app.help();
    return kDone;
  }
  if (argv[2][0] == '-') return std::nullopt;  // help's own options
  // The filter that accepts everything is needed to list the subcommands defined on the app;
  // without a filter CLI11 returns those that were parsed, and nothing has been parsed yet.
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (sub->get_name() == argv[2]) {
      std::cout << sub->help();
      return kDone;
    }
  // No check is made that the word is a tool: it is handed on as `info --describe` would have it,
  // and looked up later.
  args.command = Command::Info;
  args.describe = true;
  args.tool = argv[2];
  // Not an exit code; ParseArguments turns the negative value into its own empty optional.
  return -1;  // go ahead: the tool's description
}

}  // namespace

// On an empty return, args.command says what to run and its options are filled in; on a value the
// caller has only to exit with it, the text having been printed. All subcommands are added before
// anything is answered, since the usage and the list of known commands are read from the app.
std::optional<int> ParseArguments(int argc, const char* const* argv, Arguments& args) {
  CLI::App app{"kestrin: runs the Kestrin tools on image files"};
  // Exactly one subcommand, which the choice of the command at the end and the shared fields of
  // AddShowing rely on.
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText(false),
                       "the version; with -v the libraries' versions too");
  CLI::App* list = AddList(app);
  CLI::App* info = AddInfo(app, args.tool);
  CLI::App* run = AddRun(app, args.run);
  AddGraphOptions(run, args.run);
  std::vector<CLI::Option*> passedOn;
  CLI::App* submit = AddSubmit(app, args.submit, passedOn);
  CLI::App* demo = AddDemo(app, args);
  CLI::App* layers = AddLayers(app, args.layersFile);
  AddShowing(list, info, layers, args);
  AddRunShowing(run, args.run);
  CLI::App* stats = AddStats(app, args);
  AddHelp(app);
  const RunOptions& options = args.run;
  // A negative code means the arguments are complete without a parse, as for `kestrin help` with a
  // tool's name, so it becomes the empty optional that lets the caller go on.
  if (const auto code = Usage(app, argc, argv, args)) return *code < 0 ? std::nullopt : code;
  // Handled ahead of the parser, whose version flag carries the short text fixed above. The match
  // is on these two words alone and in this order.
  if (argc == 3 && std::string(argv[1]) == "--version" &&
      (std::string(argv[2]) == "-v" || std::string(argv[2]) == "--verbose")) {
    std::cout << VersionText(true) << '\n';
    return kDone;
  }

  if (argc > 1 && argv[1][0] != '-') {
    // CLI11 would only say that a subcommand is required; name the word it did not know.
    std::string names;
    bool known = false;
    // The names are gathered along with the test, as the message lists all of them. A first word
    // that begins with a dash skips this block and is left to the parser.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      known = known || sub->get_name() == argv[1];
    }
    if (!known) {
      std::vector<std::string> commands;
      for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        commands.push_back(sub->get_name());
      std::cerr << "kestrin: \"" << argv[1] << "\": no such command (commands: " << names << ")"
                << front::DidYouMean(argv[1], commands) << "\n";
      return kRefused;
    }
  }
  // A copy of the pointers, so that SplitSteps can cut the later steps off while argv stays whole
  // for args.run.words.
  std::vector<const char*> words(argv, argv + argc);
  std::vector<std::vector<std::string>> later;  // the steps after --then
  // The split is made for run alone; in another command --then stays in place as an ordinary word
  // for the parser to judge.
  if (argc > 1 && std::string(argv[1]) == "run") SplitSteps(words, later);
  try {
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::CallForHelp& e) {
    // `run TOOL --help`: the tool first, the options after, and the tool's inputs as
    // `kestrin info TOOL` lists them (cli/main.cpp, once the tools are loaded).
    if (!options.tool.empty() && run->parsed()) {
      // Keeps the usage text of run beside the tool's name, and switches the command to Info so
      // that the caller goes on instead of exiting.
      args.runHelp = run->help();
      args.command = Command::Info;
      args.tool = options.tool;
      return std::nullopt;
    }
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // This catch and the ones above have to stay before the one for ParseError, their common base,
    // which would otherwise take help and version requests for errors.
    return RefuseExtras(app, e);
  } catch (const CLI::ParseError& e) {
    // exit() is called for the message it prints; its own number is dropped, so a parse error ends
    // with the same kRefused as the checks made in this file.
    app.exit(e);
    return kRefused;
  }
  if (*submit) {
    // Done here because the options live in `app`, which ends with this function; SubmitOptions
    // keeps plain strings.
    args.submit.passedOn = WordsOf(passedOn);
    args.submit.invokedAs = argc > 0 ? argv[0] : "";
  }
  if (*run) {
    // Runs after the main parse, since it needs the first step's options and counts. A code from
    // it is returned before args.command is set.
    if (const auto code = ParseSteps(run, later, args)) return code;
    // The full original command line, with the --then steps that were cut from `words`.
    args.run.words.assign(argv, argv + argc);
  }
  // A subcommand converts to true when it was parsed. Run is the fall-through, so a new command
  // needs its own line above it or it would be carried out as a run.
  args.command = *list     ? Command::List
                 : *info   ? Command::Info
                 : *layers ? Command::Layers
                 : *stats  ? Command::Stats
                 : *demo   ? Command::Demo
                 : *submit ? Command::Submit
                           : Command::Run;
  return std::nullopt;
}

}  // namespace kestrin::cli
