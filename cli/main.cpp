// kestrin: runs the Kestrin tools on image files.
//
//   kestrin list [--json]
//   kestrin info TOOL [--json | --describe | --example]
//   kestrin run TOOL [ID=VALUE ...] [-o OUT] [--type same|float|half] [--threads N]
//               [--frames RANGES [--chunk K/N] [--jobs N] [--skip-existing] [--verify-existing]]
//               [--gone-hosts HOST[,HOST]]
//               [--preview PNG [--exposure STOPS]] [--stats]
//   kestrin submit TOOL [ID=VALUE ...] -o OUT --frames RANGES [--tasks N] [--cpus-per-task N]
//                  [--partition P] [--time T] [--name NAME] [--requeue] [--dry-run]
//                  [--mem SIZE] [--account A] [--qos Q] [--constraint C] [--exclusive]
//                  [--sbatch-arg ARG ...] [--after JOB[,JOB]] [--after-any JOB[,JOB]]
//   kestrin submit --status JOB|SCRIPT
//   kestrin layers FILE [--json]
//   kestrin stats FILE[:PASS] [--json]
//   kestrin help [COMMAND|TOOL]
//   kestrin demo [DIR]
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/describe.h"
#include "cli/exit_codes.h"
#include "cli/paths.h"
#include "cli/submit.h"
#include "demo/demo.h"
#include "files/temporaries.h"
#include "front/tool_help.h"
#include "host/front.h"
#include "host/locations.h"

int main(int argc, char** argv) {
  using namespace kestrin;
  cli::Arguments args;
  if (const auto code = cli::ParseArguments(argc, argv, args)) return *code;

  try {
    cli::TemporaryFiles::InstallSignalHandlers();
    front::LoadDefaultPlugin();
    switch (args.command) {
      case cli::Command::List:
        return cli::ListTools(args.json);
      case cli::Command::Info:
        if (!args.runHelp.empty()) {
          // `run TOOL --help`: the tool, the options, the inputs as `kestrin info` lists them.
          std::cout << cli::ToolHelpText(front::FindToolOrSuggest(args.tool)) << '\n'
                    << args.runHelp << "\nInputs of " << args.tool
                    << " (id, name, shape, default, limits, buttons):\n";
          return cli::Info(args.tool);
        }
        return cli::InfoOfTool(args.tool, args.json, args.describe, args.example);
      case cli::Command::Layers:
        return cli::LayersShown(args.layersFile, args.json, args.verbose);
      case cli::Command::Stats:
        return cli::FileStats(args.statsFile, args.json);
      case cli::Command::Demo:
        return cli::Demo(args.demoDir, args.demoSize[0], args.demoSize[1], args.demoThreads);
      case cli::Command::Run:
        return cli::Run(args.run, args.steps);
      case cli::Command::Submit:
        return cli::Submit(args.submit);
    }
    return cli::kFailed;
  } catch (...) {
    const cli::ExitReason reason = cli::ExitFor(std::current_exception());
    std::cerr << "kestrin: " << reason.message << '\n';
    return reason.code;
  }
}
