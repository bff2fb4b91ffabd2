// The number of cores this process may run on.
#pragma once

#include "export.h"

namespace kestrin::host {

// The CPUs in the calling thread's affinity mask, at least 1. Under `taskset`, in a container
// limited to a cpuset or in a render farm's slot this is what the process may use, while
// std::thread::hardware_concurrency() counts every CPU of the machine; sizing pools by that
// count over-subscribes the few cores the process has.
KESTRIN_HOST_API int UsableCores();

}  // namespace kestrin::host
