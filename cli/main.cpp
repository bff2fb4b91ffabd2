// kestrin: runs the Kestrin tools on image files.
//
//   kestrin list
//   kestrin info TOOL
//   kestrin run TOOL [ID=VALUE ...] [-o OUT] [--type same|float|half] [--threads N]
//               [--frames RANGES [--chunk K/N] [--jobs N] [--skip-existing] [--verify-existing]]
//               [--preview PNG [--exposure STOPS]] [--stats]
//   kestrin submit TOOL [ID=VALUE ...] -o OUT --frames RANGES [--tasks N] [--cpus-per-task N]
//                  [--partition P] [--time T] [--name NAME] [--requeue] [--dry-run]
//   kestrin submit --status JOB|SCRIPT
//   kestrin layers FILE
//   kestrin demo [DIR]
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/paths.h"
#include "cli/submit.h"
#include "demo/demo.h"
#include "files/temporaries.h"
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
        return cli::List();
      case cli::Command::Info:
        return cli::Info(args.tool);
      case cli::Command::Layers:
        return cli::Layers(args.layersFile);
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
