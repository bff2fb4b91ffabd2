// Where the command lives (the plug-in and the OpenImageIO module sit beside it) and the
// temporary files it is writing, removed when the run is interrupted.
#pragma once

#include <filesystem>
#include <string>

namespace kestrin::cli {

std::filesystem::path ExecutableDir();

// Temporary output files in flight. On SIGINT, SIGTERM or SIGHUP they are removed before the
// process ends with that signal, so an interrupted run leaves no partial file.
struct TemporaryFiles {
  static void InstallSignalHandlers();
  static void Add(const std::string& path);
  static void Remove(const std::string& path);
};

}  // namespace kestrin::cli
