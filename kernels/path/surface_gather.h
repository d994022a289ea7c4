#pragma once
// The steps of SceneGeometry::gather() for a whole batch, over the scene's tables read
// through plain pointers and element counts taken once per batch. Through the views every
// load and prefetch of every hit asked again whether the view is there and how many
// elements it holds (a division), and read both from memory again, since the records the
// steps write might have been the views. Same loads, same zeros outside a table, so the
// same gathered records. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/path/surface.h"

namespace path {

// One table of the scene: element i, or T{} outside it (as sgpu_kernel::load gives it).
template <typename T>
struct GatherTable {
    const std::uint8_t* data = nullptr;
    std::uint64_t count = 0;

    explicit GatherTable(const SgpuView* v) : data(v ? v->data : nullptr), count(sgpu_kernel::elementCount<T>(v)) {}

    __attribute__((always_inline)) T at(std::uint64_t i) const {
        T out{};
        if (i < count) std::memcpy(&out, data + i * sizeof(T), sizeof(T));
        return out;
    }
    // Both ends, as an element may straddle two lines; nothing outside the table.
    __attribute__((always_inline)) void prefetch(std::uint64_t i) const {
        if (i >= count) return;
        const std::uint8_t* p = data + i * sizeof(T);
        __builtin_prefetch(p);
        if constexpr (sizeof(T) > 1) __builtin_prefetch(p + sizeof(T) - 1);
    }
};

struct SurfaceGather {
    using G = SceneGeometry;
    GatherTable<std::uint32_t> instanceToMesh;
    GatherTable<G::MeshFirst> meshFirst;
    GatherTable<G::Tri> indices;
    GatherTable<G::Face> faces;
    GatherTable<G::N3> normals;
    GatherTable<G::P3> vertices;

    explicit SurfaceGather(const SceneGeometry& g)
        : instanceToMesh(g.instanceToMesh), meshFirst(g.meshFirst), indices(g.indices), faces(g.faceRecords),
          normals(g.shadingNormals), vertices(g.vertices) {}

    // As SceneGeometry::locate(), gatherFace() and gatherCorners().
    __attribute__((always_inline)) void locate(const Hit& h, G::Gathered& g) const {
        g.first = meshFirst.at(instanceToMesh.at(h.instance));
        g.triangle = g.first.triangle + h.primitive;
        indices.prefetch(g.triangle);
        faces.prefetch(g.triangle);
        normals.prefetch(g.triangle);
    }
    __attribute__((always_inline)) void gatherFace(G::Gathered& g) const {
        g.corners = indices.at(g.triangle);
        g.face = faces.at(g.triangle);
        g.normals = normals.at(g.triangle);
        for (int k = 0; k < 3; ++k) vertices.prefetch(static_cast<std::uint64_t>(g.first.vertex) + g.corners.i[k]);
    }
    __attribute__((always_inline)) void gatherCorners(G::Gathered& g) const {
        for (int k = 0; k < 3; ++k) {
            const G::P3 v = vertices.at(static_cast<std::uint64_t>(g.first.vertex) + g.corners.i[k]);
            std::memcpy(g.corner[k], v.v, sizeof v.v);
        }
    }
};

}  // namespace path
