/*
 * Builds an ordered folder list from the environment and the host library's own location, then
 * probes it for the plug-in and loads the first match. Nothing is cached: each lookup rebuilds the
 * list, so a changed KESTRIN_PLUGIN_PATH counts from the next call.
 */
#include "locations.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "front.h"

namespace kestrin::front {

namespace fs = std::filesystem;

fs::path HostLibraryDir() {
  // dladdr maps this function's own address to the binary that contains it.
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&HostLibraryDir), &where) || !where.dli_fname)
    throw std::runtime_error("cannot locate the Kestrin host library");
  // Resolves symbolic links so that the real folder is searched; on failure the path as reported
  // serves.
  std::error_code ec;
  const fs::path library = fs::canonical(where.dli_fname, ec);
  return (ec ? fs::path(where.dli_fname) : library).parent_path();
}

std::vector<fs::path> PluginSearchPath() {
  std::vector<fs::path> folders;
  if (const char* list = std::getenv("KESTRIN_PLUGIN_PATH")) {
    const std::string_view text(list);
    size_t start = 0;
    // For "/a::/b" start goes 0, 3, 4, 7: "/a" is added, the empty entry skipped, "/b" added, and
    // 7 > 6 ends the loop.
    while (start <= text.size()) {
      size_t end = text.find(':', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) folders.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  const fs::path dir = HostLibraryDir();
  folders.push_back(dir);
  folders.push_back(dir / "kestrin");
  return folders;
}

fs::path FindPluginFile(std::string_view name) {
  for (const fs::path& folder : PluginSearchPath()) {
    std::error_code ec;
    const fs::path candidate = folder / name;
    // With ec, a missing or unreadable folder is a miss, not an exception.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

void LoadDefaultPlugin() {
  const fs::path plugin = FindPluginFile(kPluginFile);
  if (plugin.empty()) {
    std::string searched;
    for (const fs::path& folder : PluginSearchPath())
      searched += (searched.empty() ? "" : ", ") + folder.string();
    throw std::runtime_error(std::string(kPluginFile) + " not found (searched " + searched +
                             "; set KESTRIN_PLUGIN_PATH to the folder that holds it)");
  }
  LoadPlugin(plugin.string());
}

}  // namespace kestrin::front
