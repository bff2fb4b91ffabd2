// The command line of `kestrin`: which subcommand, with what options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/graph.h"
#include "cli/submit.h"

namespace kestrin::cli {

enum class Command { List, Info, Run, Submit, Layers, Demo, Stats };

struct Arguments {
  Command command = Command::List;
  std::string tool;  // info
  RunOptions run;
  std::vector<Step> steps;  // run: every step, the first one's options also in `run`
  SubmitOptions submit;
  std::string layersFile;
  std::string demoDir = "demo";
  int demoThreads = 0;
  std::vector<int> demoSize{960, 540};
  // What list, info, layers and stats show: JSON (cli/describe.h), the described form of a
  // tool, its example command; the file (and pass) of stats.
  bool json = false;
  bool describe = false;
  bool example = false;
  bool verbose = false;  // layers: the headers' attributes
  std::string statsFile;
  // `run TOOL --help`: the options' help, shown after the tool's own.
  std::string runHelp;
};

// Parses argv into `args`. Returns nothing when the command is to go ahead, or the exit code
// to end with: help was asked for (printed, 0), or the words were refused (reason on stderr, 2).
std::optional<int> ParseArguments(int argc, const char* const* argv, Arguments& args);

}  // namespace kestrin::cli
