// The batch's gather steps over tables taken once, and the one-hit gather built on them,
// give each hit the record the views give it, zeros included where an index falls outside
// a table or a table is missing.
#include "kernels/path/surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace path;
using G = SceneGeometry;

template <typename T>
SgpuView viewOf(std::vector<T>& v) {
    SgpuView view{};
    view.data = reinterpret_cast<std::uint8_t*>(v.data());
    view.size = v.size() * sizeof(T);
    return view;
}

// The record of one hit loaded through the views, one element at a time.
G::Gathered viewsGive(const G& geometry, const Hit& h) {
    G::Gathered g;
    std::memset(&g, 0, sizeof g);
    const std::uint32_t mesh = sgpu_kernel::load<std::uint32_t>(geometry.instanceToMesh, h.instance);
    g.first = sgpu_kernel::load<G::MeshFirst>(geometry.meshFirst, mesh);
    g.triangle = g.first.triangle + h.primitive;
    g.corners = sgpu_kernel::load<G::Tri>(geometry.indices, g.triangle);
    g.face = sgpu_kernel::load<G::Face>(geometry.faceRecords, g.triangle);
    g.normals = sgpu_kernel::load<G::N3>(geometry.shadingNormals, g.triangle);
    for (int k = 0; k < 3; ++k) {
        const std::uint64_t vertex = static_cast<std::uint64_t>(g.first.vertex) + g.corners.i[k];
        const G::P3 v = sgpu_kernel::load<G::P3>(geometry.vertices, vertex);
        std::memcpy(g.corner[k], v.v, sizeof v.v);
    }
    return g;
}

TEST(SurfaceGather, EachHitGetsTheRecordTheViewsGiveEvenOutsideTheTables) {
    std::vector<std::uint32_t> instanceToMesh{0, 1};
    std::vector<G::MeshFirst> meshFirst{{0, 0}, {3, 1}};
    // Triangle 2 names a vertex past the table; the face table stops before triangle 2.
    std::vector<G::Tri> indices{{{0, 1, 2}}, {{0, 1, 2}}, {{2, 0, 9}}};
    std::vector<G::Face> faces{{{0x3C003C00u, 0x00003C00u, 0x3C000000u}, 7u}, {{1u, 2u, 3u}, 0x80000005u}};
    std::vector<G::N3> normals{{{11, 12, 13}}, {{21, 22, 23}}, {{31, 32, 33}}};
    std::vector<float> vertices;
    for (int k = 0; k < 3 * 7; ++k) vertices.push_back(0.25f * static_cast<float>(k) - 1.0f);
    SgpuView toMesh = viewOf(instanceToMesh), first = viewOf(meshFirst), tri = viewOf(indices), face = viewOf(faces),
             normal = viewOf(normals), vertex = viewOf(vertices);
    vertex.size -= 4;  // a partial last vertex reads as none

    struct Case {
        std::uint32_t instance, primitive;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {1, 1}, {5, 0}, {1, 7}};
    for (bool withNormals : {true, false}) {
        G geometry;
        geometry.instanceToMesh = &toMesh, geometry.meshFirst = &first, geometry.indices = &tri;
        geometry.faceRecords = &face, geometry.vertices = &vertex;
        geometry.shadingNormals = withNormals ? &normal : nullptr;
        const SurfaceGather scene(geometry);
        for (const Case& c : cases) {
            Hit h;
            h.t = 1, h.instance = c.instance, h.primitive = c.primitive;
            G::Gathered got;
            std::memset(&got, 0xAB, sizeof got);
            scene.locate(h, got);
            scene.gatherFace(got);
            scene.gatherCorners(got);
            const G::Gathered want = viewsGive(geometry, h), one = geometry.gather(h);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << c.instance << " " << c.primitive << " " << withNormals;
            EXPECT_EQ(std::memcmp(&one, &want, sizeof one), 0) << c.instance << " " << c.primitive << " " << withNormals;
        }
    }
}

}  // namespace
