/*
 * Works out how many threads fit under the process's address-space limit and splits them between
 * OpenEXR's global pool and oneTBB's workers. Init takes the count from ThreadsInAddressSpace,
 * where 0 leaves oneTBB uncapped. The cap is held in a static, so it outlasts the call that set
 * it.
 */
#include "files/init.h"

#include <OpenEXR/ImfThreading.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <fstream>
#include <memory>

#include "host/cores.h"

namespace kestrin::files {

using host::UsableCores;

int ThreadsInAddressSpace() {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return 0;
  rlimit stack{};
  const unsigned long long stackBytes =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY ? stack.rlim_cur
                                                                              : 8ull << 20;
  const unsigned long long perThread = stackBytes + (64ull << 20);
  // What is mapped already: the first figure of statm, in pages.
  unsigned long long mapped = 0, pages = 0;
  const long page = sysconf(_SC_PAGE_SIZE);
  if (std::ifstream statm("/proc/self/statm"); statm >> pages && page > 0)
    mapped = pages * static_cast<unsigned long long>(page);
  const unsigned long long left = as.rlim_cur > mapped ? as.rlim_cur - mapped : 0;
  // With a 4 GiB limit, nothing mapped and 8 MiB stacks, 2048 / 72 gives 28 threads. The floor of
  // 1 keeps a full address space distinct from 0, no limit.
  return static_cast<int>(std::clamp<unsigned long long>(left / 2 / perThread, 1, INT_MAX));
}

void Init(int threads, int jobs) {
  static std::unique_ptr<tbb::global_control> capped;
  int exr = threads > 0 ? threads : UsableCores();
  capped.reset();
  if (const int room = ThreadsInAddressSpace(); room > 0) {
    const int spare = std::max(0, room - std::max(jobs, 1));
    // A room of 28 with one job leaves 27 spare: OpenEXR gets at most 13, and oneTBB 1 + 27 - 13 =
    // 15, the 1 being the calling thread, which the cap counts too.
    exr = std::min(exr, spare / 2);
    capped = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                   1 + spare - spare / 2);
  }
  try {
    Imf::setGlobalThreadCount(exr);
  } catch (const std::exception&) {
    Imf::setGlobalThreadCount(0);  // the threads that did start are ended again
  }
}

}  // namespace kestrin::files
