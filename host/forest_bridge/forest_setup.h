#pragma once
// Finding Forest Pack: its module's version and path, its integer report and its information.

#include <cstdint>

namespace forest_bridge {

int32_t setupForest(int32_t wantInfo, int32_t* version, int32_t* apiOut, int32_t* infoOut, char16_t* path,
                    int32_t pathCap);

}  // namespace forest_bridge
