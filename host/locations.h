// Where the plug-in and the modules that come with it are found, whichever front end asks.
//
// The host library is the fixed point: in a build tree the plug-in sits beside it, in a
// Python package too, and in an installed prefix it is in the library folder's kestrin/
// (lib/libkestrin_host.so, lib/kestrin/KestrinTools.plugin). Folders listed in
// $KESTRIN_PLUGIN_PATH (colon-separated) are searched first; empty entries are skipped rather
// than taken as the current folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "export.h"

namespace kestrin::front {

inline constexpr const char* kPluginFile = "KestrinTools.plugin";

// The folder the host library was loaded from.
KESTRIN_HOST_API std::filesystem::path HostLibraryDir();
// The folders searched, in order.
KESTRIN_HOST_API std::vector<std::filesystem::path> PluginSearchPath();
// The first file of that name in the search path; empty when no folder holds one.
KESTRIN_HOST_API std::filesystem::path FindPluginFile(std::string_view name);
// Loads the plug-in found on the search path (LoadPlugin); std::runtime_error naming the
// folders searched when none holds it.
KESTRIN_HOST_API void LoadDefaultPlugin();

}  // namespace kestrin::front
