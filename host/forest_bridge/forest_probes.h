#pragma once
// Diagnostic counts read from Forest Pack's item table and from a RailClone node's segment list.
// Neither touches the prepared items or the last error.

#include <cstdint>

namespace forest_bridge {

int32_t probeForestTable(int32_t raw[7]);
int32_t probeRailClone(uint32_t nodeHandle, int32_t values[8]);

}  // namespace forest_bridge
