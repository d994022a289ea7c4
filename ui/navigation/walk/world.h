#pragma once
// The CPU collision world of a scene: one bounding volume hierarchy per mesh over its
// triangles, one over the placed instances, an enable byte per instance and a grid of floor
// cells standing in for small scattered objects left out of the hierarchy. Walk mode,
// navigation picks and the scene-kind probe ask it where rays hit and which triangles lie
// near a capsule. Units are metres, z is up.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace walk {

// One mesh row of the input: its ranges in the vertex and triangle arrays.
struct MeshRow {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstTriangle = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
};
static_assert(sizeof(MeshRow) == 16);

// One instance row of the input: a row-major 3x4 object-to-world transform and its mesh.
struct InstanceRow {
    float transform[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::uint32_t mesh = 0;
};
static_assert(sizeof(InstanceRow) == 52);

// The flat geometry of a scene; read only for the build.
struct BuildInput {
    const float* vertices = nullptr;  // three floats per vertex
    std::uint64_t vertexCount = 0;
    const std::uint32_t* indices = nullptr;  // three per triangle, relative to the mesh's first vertex
    std::uint64_t indexCount = 0;
    const std::uint8_t* excluded = nullptr;  // one byte per scene triangle, non-zero: never collides
    std::uint64_t excludedCount = 0;
    const MeshRow* meshes = nullptr;
    std::uint64_t meshCount = 0;
    const InstanceRow* instances = nullptr;  // a row's position is the instance's source index
    std::uint64_t instanceCount = 0;
};

struct BuildOptions {
    float smallScatterSize = 0.5f;      // m: smaller instances of a much-instanced mesh are left out
    std::uint32_t minScatterInstances = 16;
    float maxTriangleDensity = 100000.0f;  // triangles per m²; <= 0 switches both mesh rules off
    std::uint32_t maxScatterTriangles = 20000;  // 0 switches this rule off
    float floorCellSize = 0.5f;         // m; <= 0: no floor cells
    float maxFloorCellHeight = 1.0f;    // m
    std::uint32_t threads = 0;          // 0: the hardware thread count
};

struct BvhNode {
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
    std::uint32_t first = 0;  // leaf: first item; inner: left child (right child follows)
    std::uint32_t count = 0;  // 0 for an inner node
};
static_assert(sizeof(BvhNode) == 32);

struct MeshBvh {
    std::vector<float> vertices;          // own copy of the mesh's vertex range
    std::vector<std::uint32_t> indices;   // triangles in leaf order
    std::vector<BvhNode> nodes;           // empty: the mesh is not in the world
    float bounds[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    std::uint32_t depth = 0;              // levels below the root, sizes the traversal stacks
};

struct WorldInstance {
    float toWorld[12] = {};
    float toObject[12] = {};
    std::uint32_t mesh = 0;
    std::uint32_t source = 0;
};
static_assert(sizeof(WorldInstance) == 104);

struct WorldStats {
    double buildSeconds = 0;
    std::uint64_t meshes = 0;
    std::uint64_t triangles = 0;
    std::uint64_t instances = 0;
    std::uint64_t scatterSkipped = 0;
    std::uint64_t memoryBytes = 0;
};

// A horizontal square at `topZ` that belongs to instance `source`.
struct FloorCell {
    float topZ = 0;
    std::uint32_t source = 0;
};

// The key of floor cell (cx, cy).
inline std::uint64_t floorCellKey(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cy);
}

struct RayHit {
    std::uint8_t hit = 0;
    float distance = 0;  // in units of the direction's length
    float normal[3] = {0, 0, 1};  // unit, facing the ray's origin side
    std::int32_t instance = -1;   // source index
};

struct QueryContext;
// Receives one triangle (nine floats relative to the context origin); true stops the gathering.
using TriangleTest = std::function<bool(const float* triangle)>;

struct CollisionWorld {
    std::vector<MeshBvh> meshes;
    std::vector<WorldInstance> instances;
    std::vector<BvhNode> topNodes;
    std::vector<std::uint32_t> topOrder;
    std::vector<std::uint8_t> enabled;  // per input instance row; 0 hides it from every query
    float bounds[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    WorldStats stats;
    float floorCellSize = 0;
    std::unordered_map<std::uint64_t, FloorCell> floorCells;
    std::uint32_t topDepth = 0;  // levels below the top root

    // The nearest hit within `maxDistance` (in units of the direction's length).
    RayHit rayCast(const float origin[3], const float direction[3], float maxDistance) const;
    // Shows or hides source instances [first, first + count), cut at the last one.
    void setInstancesEnabled(std::uint32_t first, std::uint32_t count, bool enabled);
    // Delivers every triangle near `box` (relative to the context origin) to `test`: floor
    // cells, mesh triangles, then the virtual floor. True when the test stopped it.
    bool gatherTriangles(QueryContext& context, const float box[6], const TriangleTest& test) const;

    bool hasValidBounds() const { return bounds[3] >= bounds[0] && bounds[4] >= bounds[1] && bounds[5] >= bounds[2]; }
};

struct SweepHit;

// One client's view of the world: every box and triangle is relative to `origin`.
struct QueryContext {
    const CollisionWorld* world = nullptr;
    float origin[3] = {0, 0, 0};
    float virtualFloorZ = std::numeric_limits<float>::quiet_NaN();  // absolute; not finite: none
    std::vector<float> sphereHeights;  // the capsule's sphere centres above its feet
    std::uint64_t sweeps = 0;
    std::uint64_t triangleTests = 0;

    // Capsule contact queries (capsule.cpp).
    bool capsuleOverlaps(const float feet[3], float radius);
    void castProbeRay(const float start[3], const float direction[3], float& best, bool& hit, float normal[3]);
    void sweepSphere(float radius, const float motion[3], const float box[6], SweepHit& result);
    void findDeepestPenetration(const float feet[3], float radius, float& depth, float push[3]);
};

// Builds the world of a scene. Bad meshes, instances and triangles are left out silently;
// throws only when memory or a worker thread runs out.
std::shared_ptr<CollisionWorld> buildCollisionWorld(const BuildInput& input, const BuildOptions& options);

// A binned surface-area hierarchy over item boxes (six floats each): `order` gets the item
// permutation, `nodes` the nodes (node 0 is the root). Returns the depth below the root.
std::uint32_t buildBvh(const std::vector<float>& boxes, std::vector<std::uint32_t>& order,
                       std::vector<BvhNode>& nodes, std::uint32_t leafSize, std::uint32_t maxSahLeafSize);

}  // namespace walk
