#pragma once
// The core interface "K4PentraxRenderer": isCompatible (0), version (1), registerBrowserEntries
// (2) and browserCategory (3).

#include "host/max_plugin/k4pentrax.h"

namespace k4pentrax {

extern const k4_function_interface kTools;

}  // namespace k4pentrax
