#pragma once
// One animated proxy to switch: the scene mesh and the baked frame bundle it shows next.

#include <cstdint>
#include <filesystem>

struct ProxyFrame {
    std::uint32_t mesh = 0;
    std::uint32_t frame = 0;  // the helper's frame number of the bundle
    std::filesystem::path bundle;
    friend bool operator==(const ProxyFrame&, const ProxyFrame&) = default;
};
