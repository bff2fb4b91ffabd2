// Where the command lives: the plug-in and the OpenImageIO module sit beside it.
#pragma once

#include <filesystem>
#include <system_error>

namespace kestrin::cli {

// This program's file (/proc/self/exe), and its folder: the current folder when it cannot be
// told.
std::filesystem::path ExecutablePath(std::error_code& ec);
std::filesystem::path ExecutableDir();

}  // namespace kestrin::cli
