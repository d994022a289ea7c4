#pragma once
// The GGX energy table's texels, made once per test program (the generator takes about a
// second).
#include <vector>

#include "kernels/shading/ggx_energy.h"

namespace path_test {

inline const std::vector<float>& ggxEnergyTexels() {
    static const std::vector<float> texels = shading::makeGgxEnergyTexels();
    return texels;
}

}  // namespace path_test
