// The collision world's build: scatter rules, floor cells, bad input and the hierarchy.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/navigation/walk/world.h"
#include "scenes.h"

using namespace walk_scenes;

namespace {

// A 20 m floor slab under mesh 0 and `count` placements of a small cube (mesh 1) of edge `edge`.
FlatScene scatterScene(int count, float edge, float height = -1) {
    scene_writer::Scene s;
    s.meshes.push_back(boxMesh(-10, -10, -0.1f, 10, 10, 0));
    s.meshes.push_back(boxMesh(0, 0, 0, edge, edge, height > 0 ? height : edge));
    s.instances.push_back({0, translation(0, 0, 0)});
    // The cubes hang in the air beside each other, 2 m apart, so their cells are not over the floor.
    for (int i = 0; i < count; ++i) s.instances.push_back({1, translation(30 + 2.0f * i, 0, 1.0f + 0.1f * float(i))});
    return flatten(s);
}

}  // namespace

TEST(WalkWorldBuild, ScatteredSmallInstancesBecomeFloorCellsAndFewerStay) {
    struct Case {
        int count;
        float edge, height, smallSize;
        std::uint64_t skipped, instances, cells;
    };
    const Case cases[] = {
        {16, 0.3f, -1, 0.5f, 16, 1, 16},   // much instanced and small: left out, one cell each
        {15, 0.3f, -1, 0.5f, 0, 16, 0},    // not much instanced: all stay
        {16, 0.3f, 1.2f, 2.0f, 16, 1, 0},  // left out but too tall for a floor cell
        {16, 0.6f, -1, 0.5f, 0, 17, 0},    // not small
    };
    for (const Case& c : cases) {
        walk::BuildOptions options;
        options.smallScatterSize = c.smallSize;
        const auto world = scatterScene(c.count, c.edge, c.height).build(options);
        SCOPED_TRACE(c.count);
        EXPECT_EQ(world->stats.scatterSkipped, c.skipped);
        EXPECT_EQ(world->stats.instances, c.instances);
        EXPECT_EQ(world->floorCells.size(), c.cells);
        EXPECT_EQ(world->enabled.size(), std::size_t(c.count) + 1) << "every row has an enable byte";
    }
    // A cell takes the cube's top height and source; the floor's bounds grow by it.
    const auto world = scatterScene(16, 0.3f).build();
    const auto it = world->floorCells.find(walk::floorCellKey(60, 0));  // cube 0 at x = 30..30.3
    ASSERT_NE(it, world->floorCells.end());
    EXPECT_FLOAT_EQ(it->second.topZ, 1.3f);
    EXPECT_EQ(it->second.source, 1u);
    EXPECT_FLOAT_EQ(world->floorCellSize, 0.5f);
    EXPECT_GE(world->bounds[3], 60.0f);
}

TEST(WalkWorldBuild, FloorCellsOverRealGeometryAreDroppedAndOverlapsKeepTheHigherTop) {
    scene_writer::Scene s;
    s.meshes.push_back(boxMesh(-10, -10, -0.1f, 10, 10, 0));
    s.meshes.push_back(boxMesh(0, 0, 0, 0.2f, 0.2f, 0.2f));
    s.instances.push_back({0, translation(0, 0, 0)});
    for (int i = 0; i < 15; ++i) s.instances.push_back({1, translation(1.1f, 1.1f, 0)});  // over the floor
    s.instances.push_back({1, translation(40.1f, 0.1f, 0.5f)});
    s.instances.push_back({1, translation(40.1f, 0.1f, 0.7f)});
    const auto world = flatten(s).build();
    EXPECT_EQ(world->stats.scatterSkipped, 17u);
    ASSERT_EQ(world->floorCells.size(), 1u) << "the cells over the floor slab are not needed";
    EXPECT_FLOAT_EQ(world->floorCells.begin()->second.topZ, 0.9f);
    EXPECT_EQ(world->floorCells.begin()->second.source, 17u);
}

TEST(WalkWorldBuild, HeavyScatterMeshesAreLeftOutWhateverTheirSize) {
    // A 5 m sheet of 24 642 triangles, placed 16 times.
    scene_writer::Mesh sheet;
    const int n = 112;  // 111 x 111 quads: 24 642 triangles
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) sheet.positions.insert(sheet.positions.end(), {x * 5.0f / n, y * 5.0f / n, 0});
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const std::uint32_t a = y * n + x;
            sheet.indices.insert(sheet.indices.end(), {a, a + 1, a + n, a + 1, a + n + 1, a + n});
        }
    scene_writer::Scene s;
    s.meshes.push_back(sheet);
    for (int i = 0; i < 16; ++i) s.instances.push_back({0, translation(6.0f * i, 0, 0)});
    FlatScene flat = flatten(s);
    EXPECT_EQ(flat.build()->stats.scatterSkipped, 16u);
    walk::BuildOptions densityOnly;
    densityOnly.maxScatterTriangles = 0;
    EXPECT_EQ(flat.build(densityOnly)->stats.instances, 16u) << "only the density rule, which a 5 m sheet passes";
    // With every triangle excluded from collision the mesh is light, and empty.
    flat.excluded.assign(flat.indices.size() / 3, 1);
    const auto world = flat.build();
    EXPECT_EQ(world->stats.scatterSkipped, 0u);
    EXPECT_EQ(world->stats.triangles, 0u);
    EXPECT_FALSE(world->hasValidBounds());
}

TEST(WalkWorldBuild, BadInstancesTrianglesAndMeshRowsAreLeftOutSilently) {
    scene_writer::Mesh tri;
    tri.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0};
    // A good triangle, one with two identical corners, one with an index beyond the mesh.
    tri.indices = {0, 1, 2, 1, 3, 2, 0, 1, 7};
    scene_writer::Scene s;
    s.meshes.push_back(tri);
    s.instances.push_back({0, translation(0, 0, 0)});
    s.instances.push_back({0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}});  // singular
    s.instances.push_back({0, {std::numeric_limits<float>::infinity(), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}});
    s.instances.push_back({5, translation(0, 0, 0)});  // no such mesh
    FlatScene flat = flatten(s);
    auto world = flat.build();
    EXPECT_EQ(world->stats.triangles, 1u);
    EXPECT_EQ(world->stats.instances, 1u);
    EXPECT_EQ(world->stats.scatterSkipped, 0u);
    EXPECT_EQ(world->enabled, std::vector<std::uint8_t>(4, 1));

    // A mesh row whose range wraps around in 32 bits is refused, not read out of bounds.
    flat.meshes.push_back({0xFFFFFFFEu, 0, 3, 1});  // first + count wraps to 1 in 32 bits
    flat.meshes.push_back({0, 0x55555555u, 3, 0xAAAAAAABu});  // 3 * (first + count) wraps to 0 in 32 bits
    flat.instances.push_back({{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 1});
    flat.instances.push_back({{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 2});
    world = flat.build();
    EXPECT_EQ(world->stats.instances, 1u);
    EXPECT_EQ(world->stats.meshes, 1u);

    // Nothing usable at all.
    FlatScene empty;
    world = empty.build();
    EXPECT_FALSE(world->hasValidBounds());
    EXPECT_EQ(world->stats.meshes + world->stats.triangles + world->stats.instances, 0u);
}

TEST(WalkWorldBuild, HierarchiesSplitAtTheMedianForEqualCentroidsAndKeepSmallMeshesInOneLeaf) {
    std::vector<float> boxes;
    for (int i = 0; i < 16; ++i) boxes.insert(boxes.end(), {-1, -1, -1, 1, 1, 1});
    std::vector<std::uint32_t> order;
    std::vector<walk::BvhNode> nodes;
    walk::buildBvh(boxes, order, nodes, 8, 8);
    ASSERT_GE(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].count, 0u);
    EXPECT_EQ(nodes[nodes[0].first].count, 8u);
    EXPECT_EQ(nodes[nodes[0].first + 1].count, 8u);

    std::vector<scene_writer::Mesh> meshes;
    scene_writer::Mesh eight;
    for (int i = 0; i < 8; ++i) {
        const auto box = boxMesh(float(i), 0, 0, float(i) + 0.5f, 1, 1);
        eight.positions.insert(eight.positions.end(), box.positions.begin(), box.positions.begin() + 9);
        eight.indices.insert(eight.indices.end(), {3u * i, 3u * i + 1, 3u * i + 2});
    }
    const auto world = placedOnce({eight}).build();
    ASSERT_EQ(world->meshes[0].nodes.size(), 1u);
    EXPECT_EQ(world->meshes[0].nodes[0].count, 8u);
}
