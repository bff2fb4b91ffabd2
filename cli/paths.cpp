#include "cli/paths.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kestrin::cli {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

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

void OnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    // The handler takes the slot over, so that it is not freed and reused while being read.
    int expected = kInUse;
    if (state[i].compare_exchange_strong(expected, kHandler, std::memory_order_acquire))
      unlink(slots[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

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

}  // namespace kestrin::cli
