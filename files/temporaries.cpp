#include "files/temporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace kestrin::files {

namespace {

// Fixed slots, so the signal handler touches no allocator or lock. A slot's path is written
// only while the slot is free and read only while it is in use or held by the handler; its
// state, published with release and taken with acquire, orders the two.
constexpr int kSlots = 256;
constexpr size_t kPathMax = 4096;
enum SlotState : int { kFree, kInUse, kHandler };
std::atomic<int> state[kSlots];
char slots[kSlots][kPathMax];
// Add and Remove take it among themselves, so that no Remove compares a path that an Add is
// writing into a slot just freed; the handler never takes it.
std::mutex claims;

// Creations under way on any thread, and whether a signal is ending the process. Other threads
// run on while the handler removes the temporaries: one that is between registering a name and
// creating its file would create it after the handler looked, so the handler waits for those
// to finish and later ones never start.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

void OnSignal(int sig) {
  ending.store(true);
  // Bounded: the creation the handler waits for may be on its own thread, interrupted.
  for (int waited = 0; creating.load() > 0 && waited < 200; ++waited) {
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
  }
  for (int i = 0; i < kSlots; ++i) {
    // The handler takes the slot over, so that it is not freed and reused while being read.
    int expected = kInUse;
    if (state[i].compare_exchange_strong(expected, kHandler, std::memory_order_acquire))
      unlink(slots[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr const char* kMarker = ".kestrin-";

// A host name as it can stand in a file name.
std::string Sanitised(std::string s) {
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  return s;
}

// This host's name, as it can stand in a file name.
const std::string& HostName() {
  static const std::string name = [] {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return std::string("host");
    return Sanitised(buf);
  }();
  return name;
}

// The first line of a file of the system's, or "" when it cannot be read.
std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Which running system and which process-id namespace this process belongs to: a process id
// means a process only within both. "" when either cannot be read; a cleaner that cannot tell
// removes nothing.
const std::string& ProcessScope() {
  static const std::string scope = [] {
    std::string boot;
    for (char c : FirstLine("/proc/sys/kernel/random/boot_id"))
      if (std::isxdigit(static_cast<unsigned char>(c))) boot += c;
    char link[64] = {};
    const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    // "pid:[4026531836]": the namespace's inode.
    std::string ns;
    for (ssize_t i = 0; i < n; ++i)
      if (std::isdigit(static_cast<unsigned char>(link[i]))) ns += link[i];
    return boot.size() == 32 && !ns.empty() ? boot + "-" + ns : std::string();
  }();
  return scope;
}

// Whether a process of this id may still run: only one known to be gone (ESRCH) counts as gone.
bool MayRun(long pid) {
  if (pid <= 0 || pid > INT32_MAX) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string TemporaryFiles::NameFor(const std::filesystem::path& dir, const std::string& filename,
                                    const std::string& ext) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed =
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // splitmix64 of a per-process seed and a counter: distinct names across threads and runs.
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string random;
  for (int i = 0; i < 8; ++i, z /= 36) random += digits[z % 36];
  const std::string scope = ProcessScope().empty() ? "unknown-0" : ProcessScope();
  return (dir / ("." + filename + kMarker + HostName() + "-" + scope + "-" +
                 std::to_string(getpid()) + "-" + random + ext))
      .string();
}

std::string TemporaryFiles::HostInName(const std::string& host) {
  return Sanitised(host);
}

int TemporaryFiles::RemoveStale(const std::filesystem::path& dir,
                                const std::set<std::string>& filenames,
                                const std::set<std::string>& goneHosts) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::set<std::string> gone;
  for (const std::string& h : goneHosts)
    if (!h.empty() && Sanitised(h) != HostName()) gone.insert(Sanitised(h));
  // Without its own system and namespace a process cannot tell a gone writer of its own host
  // from one it does not see.
  if (ProcessScope().empty() && gone.empty()) return removed;
  const std::string mine = ProcessScope().empty() ? "" : HostName() + "-" + ProcessScope();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t marker = name.find(kMarker);
    if (name.empty() || name[0] != '.' || marker == std::string::npos) continue;
    const std::string target = name.substr(1, marker - 1);
    if (!filenames.count(target)) continue;
    // HOST-BOOT-NAMESPACE-PID-RANDOM.EXT after the marker; the extension is the target's own.
    const std::string ext = fs::path(target).extension().string();
    std::string rest = name.substr(marker + std::strlen(kMarker));
    if (rest.size() <= ext.size() || rest.compare(rest.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    rest.resize(rest.size() - ext.size());
    const size_t r = rest.rfind('-');
    if (r == std::string::npos || r == 0) continue;
    const size_t p = rest.rfind('-', r - 1);
    if (p == std::string::npos || p == 0) continue;
    // HOST-BOOT-NAMESPACE before the process id: a host the caller knows to run no writer any
    // more is stale whatever the rest says.
    const size_t n = rest.rfind('-', p - 1);
    const size_t b = n == std::string::npos || n == 0 ? std::string::npos : rest.rfind('-', n - 1);
    if (b != std::string::npos && b > 0 && gone.count(rest.substr(0, b))) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      if (fs::remove(it->path(), ec)) ++removed;
      continue;
    }
    // A writer of another host, system or namespace may run where this process cannot see it.
    if (mine.empty() || rest.substr(0, p) != mine) continue;
    const std::string pid = rest.substr(p + 1, r - p - 1);
    if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (MayRun(std::stol(pid))) continue;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (fs::remove(it->path(), ec)) ++removed;
  }
  return removed;
}

int TemporaryFiles::Create(const std::string& path, int flags, unsigned mode) {
  creating.fetch_add(1);
  if (ending.load()) {
    creating.fetch_sub(1);
    for (;;) pause();  // the handler is ending the process
  }
  Add(path);
  const int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  const int error = errno;
  if (fd < 0) Remove(path);
  creating.fetch_sub(1);
  errno = error;
  return fd;
}

void TemporaryFiles::InstallSignalHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, OnSignal);
}

void TemporaryFiles::Add(const std::string& path) {
  if (path.size() >= kPathMax) return;
  std::lock_guard lock(claims);
  for (int i = 0; i < kSlots; ++i) {
    if (state[i].load(std::memory_order_relaxed) != kFree) continue;
    std::memcpy(slots[i], path.c_str(), path.size() + 1);
    state[i].store(kInUse, std::memory_order_release);
    return;
  }
}

void TemporaryFiles::Remove(const std::string& path) {
  std::lock_guard lock(claims);
  for (int i = 0; i < kSlots; ++i) {
    if (state[i].load(std::memory_order_acquire) == kInUse && path == slots[i]) {
      // A slot the handler holds stays with it: the process is ending.
      int expected = kInUse;
      state[i].compare_exchange_strong(expected, kFree, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace kestrin::files
