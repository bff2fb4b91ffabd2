#include "files/init.h"

#include <OpenEXR/ImfThreading.h>

#include "host/cores.h"

namespace kestrin::files {

void Init(int threads) {
  Imf::setGlobalThreadCount(threads > 0 ? threads : UsableCores());
}

}  // namespace kestrin::files
