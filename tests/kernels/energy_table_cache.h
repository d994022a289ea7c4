#pragma once
// The GGX energy table the build generates into the kernel folder (ggx-energy.bin), read
// once per test program as four floats per texel.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/shading/vec.h"

namespace path_test {

// The file's texels as they are: four half floats each.
inline const std::vector<std::uint16_t>& ggxEnergyHalves() {
    static const std::vector<std::uint16_t> halves = [] {
        std::ifstream in(std::string(HALCYTE_KERNEL_BUILD_DIR) + "/ggx-energy.bin", std::ios::binary);
        char head[16];
        if (!in.read(head, 16)) throw std::runtime_error("ggx-energy.bin is missing from the kernel folder");
        std::vector<std::uint16_t> h(64 * 64 * 4);
        if (!in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size() * 2)))
            throw std::runtime_error("ggx-energy.bin is short");
        return h;
    }();
    return halves;
}

inline const std::vector<float>& ggxEnergyTexels() {
    static const std::vector<float> texels = [] {
        std::vector<float> t;
        for (std::uint16_t h : ggxEnergyHalves()) t.push_back(shading::halfToFloat(h));
        return t;
    }();
    return texels;
}

}  // namespace path_test
