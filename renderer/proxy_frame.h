#pragma once
// One animated proxy to switch: the scene mesh and the baked frame bundle it shows next;
// and the slot of the geometry buffers a proxied mesh's frames are written into.

#include <cstdint>
#include <filesystem>

struct ProxyFrame {
    std::uint32_t mesh = 0;
    std::uint32_t frame = 0;  // the helper's frame number of the bundle
    std::filesystem::path bundle;
    friend bool operator==(const ProxyFrame&, const ProxyFrame&) = default;
};

// Reused by later frames of the same mesh while they fit; slots only grow at the buffers' end.
struct ProxySlot {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstFace = 0;
    std::uint32_t vertexCapacity = 0;
    std::uint32_t faceCapacity = 0;
    std::filesystem::path bundle;  // the bundle shown in the slot now
};
