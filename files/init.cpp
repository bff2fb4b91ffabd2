#include "files/init.h"

#include <OpenEXR/ImfThreading.h>

#include "host/cores.h"

namespace kestrin::files {

using host::UsableCores;

void Init(int threads) {
  Imf::setGlobalThreadCount(threads > 0 ? threads : UsableCores());
}

}  // namespace kestrin::files
