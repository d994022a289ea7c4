#pragma once
// The second set of texture coordinates some meshes carry (face-uv2.bin): per mesh the
// first triangle of its set in the data (0xFFFFFFFF: the mesh has none), then three words
// per triangle, one per corner, binary16 pairs as in the face records. Maps that name the
// second set read it here (docs/SHADING.md, Textures). Header only.

#include <cstdint>

#include "kernels/path/surface.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

struct SecondUvs {
    const SgpuView* starts = nullptr;          // one u32 per mesh
    const SgpuView* words = nullptr;           // three u32 per triangle
    const SgpuView* instanceToMesh = nullptr;  // the scene's, to find the hit's mesh
    const SgpuView* meshFirst = nullptr;

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // The hit's coordinates in its mesh's second set and the area of its triangle there;
    // false (and nothing written) when the mesh has none.
    bool at(const Surface& s, float uv[2], float& area) const {
        const std::uint64_t meshes = sgpu_kernel::elementCount<std::uint32_t>(starts);
        if (meshes == 0) return false;
        const std::uint32_t mesh = sgpu_kernel::load<std::uint32_t>(instanceToMesh, s.instance);
        if (mesh >= meshes) return false;
        const std::uint32_t start = sgpu_kernel::load<std::uint32_t>(starts, mesh);
        if (start == kNone) return false;
        const SceneGeometry::MeshFirst first = sgpu_kernel::load<SceneGeometry::MeshFirst>(meshFirst, mesh);
        if (s.triangle < first.triangle) return false;
        const std::uint64_t triangle = std::uint64_t(start) + (s.triangle - first.triangle);
        if ((triangle + 1) * 3 > sgpu_kernel::elementCount<std::uint32_t>(words)) return false;
        SceneGeometry::Face f{};
        for (int k = 0; k < 3; ++k) f.uv[k] = sgpu_kernel::load<std::uint32_t>(words, 3 * triangle + k);
        const SceneGeometry::Uvs t = SceneGeometry::uvs(f, s.bary[0], s.bary[1]);
        uv[0] = t.uv[0], uv[1] = t.uv[1];
        area = t.area;
        return true;
    }
};

}  // namespace path
