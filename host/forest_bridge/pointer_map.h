#pragma once
// Hash maps keyed by pointers of the host's scene, hashed with FNV-1a over the eight bytes of the
// pointer value, lowest byte first.

#include <cstdint>
#include <unordered_map>

namespace forest_bridge {

struct PointerHash {
    std::size_t operator()(const void* pointer) const noexcept {
        uint64_t value = reinterpret_cast<uintptr_t>(pointer);
        uint64_t hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 0x100000001b3ull;
        }
        return static_cast<std::size_t>(hash);
    }
};

template <typename Handle>
using PointerMap = std::unordered_map<const void*, Handle, PointerHash>;

}  // namespace forest_bridge
