#include "files/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "files/errors.h"
#include "host/front.h"

namespace kestrin::files {

using front::Quoted;

void CheckSize(long long w, long long h, const std::string& path, const ReadLimits& limits) {
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX)
    throw FileError(Quoted(path) + ": the header gives an impossible size " + std::to_string(w) +
                    "x" + std::to_string(h));
  // An image of no pixels has nothing for a tool to work on, and no file can hold its output.
  if (w == 0 || h == 0)
    throw FileError(Quoted(path) + ": the header gives an empty image, " + std::to_string(w) + "x" +
                    std::to_string(h) + " pixels");
  if (w * h > limits.maxPixels)
    throw FileError(Quoted(path) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                    " pixels is more than the limit of " + std::to_string(limits.maxPixels) +
                    " pixels (raise it with --max-pixels)");
}

// The memory of reading one image, against the bound.
void CheckBytes(long long bytes, const std::string& what, const std::string& path,
                const ReadLimits& limits) {
  if (limits.maxBytes > 0 && bytes > limits.maxBytes)
    throw FileError(Quoted(path) + ": " + what + " takes " + FormatBytes(bytes) +
                    ", more than the memory " + "bound of " + FormatBytes(limits.maxBytes) +
                    " (raise it with --max-memory)");
}

std::string FormatBytes(long long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  return n >= 100'000'000 ? text : std::to_string((n + 999'999) / 1'000'000) + " MB";
}

namespace {

// A number of bytes in a control group's file: "max" and the like are no limit.
long long LimitIn(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word.empty() || word[0] < '0' || word[0] > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && v > 0 ? v : 0;
}

// A field of /proc/self/mountinfo, whose blanks and backslashes come as octal escapes.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Listed(const std::string& list, const std::string& word) {
  std::istringstream in(list);
  for (std::string w; std::getline(in, w, ',');)
    if (w == word) return true;
  return false;
}

// Whether the group `path` is `root` or below it.
bool Below(const std::string& path, const std::string& root) {
  return root == "/" ? !path.empty() && path[0] == '/'
                     : path == root || path.rfind(root + "/", 0) == 0;
}

// The root and mount point of the hierarchy, v2 or v1's memory controller's, "" when unmounted:
// of its mounts, the one whose root holds the group `path` most closely.
std::pair<std::string, std::string> MountOf(const std::string& mountinfo, bool v2,
                                            const std::string& path) {
  std::pair<std::string, std::string> best;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (!(v2 ? type == "cgroup2" : type == "cgroup" && Listed(dash[3], "memory"))) continue;
    const std::string root = Unescaped(f[3]);
    const bool holds = Below(path, root);
    if (best.second.empty() ||
        (holds && (!Below(path, best.first) || root.size() > best.first.size())))
      best = {root, Unescaped(f[4])};
  }
  return best;
}

}  // namespace

GroupMemoryLimit GroupMemoryLimitOf(const std::string& cgroup, const std::string& mountinfo) {
  GroupMemoryLimit tightest;
  auto take = [&](long long v, const std::string& group) {
    if (v > 0 && (tightest.bytes == 0 || v < tightest.bytes)) tightest = {v, group};
  };
  std::istringstream lines(cgroup);
  for (std::string line; std::getline(lines, line);) {
    // "ID:CONTROLLERS:PATH"; v2's is "0::PATH".
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const bool v2 = line.substr(0, a) == "0" && b == a + 1;
    if (!v2 && !Listed(line.substr(a + 1, b - a - 1), "memory")) continue;
    const std::string path = line.substr(b + 1);
    const auto [root, mount] = MountOf(mountinfo, v2, path);
    if (mount.empty()) continue;
    // The group below the mount's root; a group outside it (a container's view) is read at
    // the mount point, the highest group there is to read.
    const std::string top = root == "/" ? "" : root;
    std::string below;
    if (Below(path, root) && path.find("/..") == std::string::npos) below = path.substr(top.size());
    if (below == "/") below.clear();
    for (std::string rel = below;; rel.resize(rel.rfind('/'))) {
      const std::string dir = mount + rel, group = top + rel;
      const std::string name = group.empty() ? "/" : group;
      if (v2) {
        take(LimitIn(dir + "/memory.max"), name);
        take(LimitIn(dir + "/memory.high"), name);
      } else {
        take(LimitIn(dir + "/memory.limit_in_bytes"), name);
      }
      if (rel.empty()) break;
    }
    if (!v2) {
      // v1 gives the tightest limit above too, including groups a container does not show.
      std::ifstream stat(mount + below + "/memory.stat");
      for (std::string key; stat >> key;) {
        long long v = 0;
        if (!(stat >> v)) break;
        if (key == "hierarchical_memory_limit") take(v, (top + below).empty() ? "/" : top + below);
      }
    }
  }
  return tightest;
}

namespace {

struct Bound {
  long long bytes = 0;
  std::string source;
};

const Bound& DefaultBound() {
  static const Bound bound = [] {
    const long long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    const long long machine = pages > 0 && page > 0 ? pages * page : 0;
    auto text = [](const char* file) {
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const GroupMemoryLimit group =
        GroupMemoryLimitOf(text("/proc/self/cgroup"), text("/proc/self/mountinfo"));
    if (group.bytes > 0 && (machine == 0 || group.bytes < machine))
      return Bound{group.bytes / 4 * 3, "three quarters of the " + FormatBytes(group.bytes) +
                                            " memory limit of control group " + group.group};
    if (machine == 0) return Bound{};
    return Bound{machine / 4 * 3, "three quarters of the machine's " + FormatBytes(machine)};
  }();
  return bound;
}

}  // namespace

long long DefaultMemoryBound() {
  return DefaultBound().bytes;
}

std::string DefaultMemoryBoundSource() {
  return DefaultBound().source;
}

}  // namespace kestrin::files
