#pragma once
// `k4texc <session> [options]`: every albedo layer of materials.bin and every surface layer
// of surface-maps.bin into one block-compressed cache, on a pool of workers while the
// calling thread writes the layers strictly in order.

#include "tools/texc/texc_options.h"

namespace texc {

// Returns 0; every failure is an exception (the partial file is removed and the previous
// cache stays as it was).
int compress(const Options& options);

}  // namespace texc
