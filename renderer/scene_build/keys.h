#pragma once
// Per-mesh facts the bottom-level stage decides from: whether a mesh is opaque (none of
// its triangles has the alpha-cutout bit 30 in the fourth word of its face record) and
// its content key for the hand-off between renderers.

#include <cstdint>
#include <vector>

#include "renderer/scene_build/state.h"

inline constexpr std::uint64_t kMeshKeyLaneA = 0x243F6A8885A308D3ull;
inline constexpr std::uint64_t kMeshKeyLaneB = 0x13198A2E03707344ull;

// One byte per mesh, computed in parallel.
std::vector<std::uint8_t> computeOpaqueFlags(const Asset& scene);

// The key of mesh m: its positions then its indices through the mesh hash, its counts,
// the build-input flags with bit 31 when opaque; a mesh whose ranges reach past the
// scene's tables keeps the start lanes and gets bit 30.
MeshKey computeMeshKey(const Asset& scene, std::uint32_t mesh, std::uint32_t buildFlags, bool opaque);
std::vector<MeshKey> computeMeshKeys(const Asset& scene, std::uint32_t buildFlags,
                                     const std::vector<std::uint8_t>& opaque);
