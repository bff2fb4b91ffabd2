#include "host/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

using kestrin::host::UsableCores;

// The CPUs this thread may run on now, lowest first.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// A thread limited to the first `n` allowed CPUs, as taskset or a cpuset limits a process,
// counts those alone; hardware_concurrency() still counts the machine's.
TEST(UsableCores, CountsTheAffinityMaskNotTheMachine) {
  const std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(kestrin::host::UsableCores(), static_cast<int>(cpus.size()));
  for (size_t n : {size_t{1}, size_t{2}}) {
    if (n > cpus.size()) continue;
    int counted = 0;
    std::thread t([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      counted = kestrin::host::UsableCores();
    });
    t.join();
    EXPECT_EQ(counted, static_cast<int>(n));
  }
}

}  // namespace
