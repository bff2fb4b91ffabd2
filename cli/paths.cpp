#include "cli/paths.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kestrin::cli {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

namespace {

// Fixed slots, so the signal handler touches no allocator or lock.
constexpr int kSlots = 256;
constexpr size_t kPathMax = 4096;
std::atomic<bool> used[kSlots];
char slots[kSlots][kPathMax];

void OnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (used[i].load()) unlink(slots[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void TemporaryFiles::InstallSignalHandlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, OnSignal);
}

void TemporaryFiles::Add(const std::string& path) {
  if (path.size() >= kPathMax) return;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    // Claim a free slot: write the path while the slot still reads as free to the handler.
    if (!used[i].load() && !slots[i][0]) {
      std::memcpy(slots[i], path.c_str(), path.size() + 1);
      if (used[i].compare_exchange_strong(expected, true)) return;
    }
  }
}

void TemporaryFiles::Remove(const std::string& path) {
  for (int i = 0; i < kSlots; ++i) {
    if (used[i].load() && path == slots[i]) {
      used[i].store(false);
      slots[i][0] = '\0';
      return;
    }
  }
}

}  // namespace kestrin::cli
