/*
 * Resolves the link Linux keeps to the running program; ExecutableDir turns a failed lookup into
 * the current folder.
 */
#include "cli/paths.h"

namespace kestrin::cli {

std::filesystem::path ExecutablePath(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const auto exe = ExecutablePath(ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace kestrin::cli
