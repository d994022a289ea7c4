// Building the collision world from the flat geometry of a scene.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "app/records/default_framing.h"
#include "ui/navigation/walk/world.h"

namespace walk {

namespace {

// Turns the flat mesh and instance arrays into a two-level hierarchy for rays and capsule queries.
// buildCollisionWorld measures the meshes and counts their instances, then uses both to drop, set
// aside or keep each instance. Meshes with kept instances get their hierarchies on worker threads,
// which share a counter and write to separate mesh slots. The order matters: the top level needs
// the finished mesh bounds, and addFloorCells comes after it because it casts rays into the built
// world. The exponent test here rejects infinities and NaNs in transforms.
bool finiteBits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

Aabb toAabb(const float box[6]) {
    Aabb a;
    for (int i = 0; i < 3; ++i) a.min[i] = box[i], a.max[i] = box[i + 3];
    return a;
}

void fromAabb(const Aabb& a, float box[6]) {
    for (int i = 0; i < 3; ++i) box[i] = a.min[i], box[i + 3] = a.max[i];
}

// Works from the inverted starting bounds of ±1e30, where the first box replaces them.
void growBounds(float bounds[6], const float box[6]) {
    for (int a = 0; a < 3; ++a) {
        bounds[a] = std::min(bounds[a], box[a]);
        bounds[a + 3] = std::max(bounds[a + 3], box[a + 3]);
    }
}

// Inverse of a row-major 3x4 affine transform; false when its 3x3 part is singular.
bool invertAffine(const float m[12], float out[12]) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // An axis scaled to zero gives determinant 0 and is refused, while a uniform scale of 0.001
    // gives 1e-9 and passes. The absolute value lets mirrored transforms through.
    if (!std::isfinite(det) || std::fabs(det) <= 1e-18) return false;
    const double r[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    for (int row = 0; row < 3; ++row) {
        const double* q = r + 3 * row;
        out[4 * row] = float(q[0]);
        out[4 * row + 1] = float(q[1]);
        out[4 * row + 2] = float(q[2]);
        // The inverse translation is the old one taken through the inverse 3x3 part and negated:
        // scale 2 with offset 4 inverts to scale 0.5 with offset -2.
        out[4 * row + 3] = float(-(q[0] * m[3] + q[1] * m[7] + q[2] * m[11]));
    }
    return true;
}

// A mesh row is usable when its ranges lie inside the input (checked in 64 bits, so that
// ranges near the top of the 32-bit range cannot wrap around).
bool meshBox(const BuildInput& in, const MeshRow& row, float box[6]) {
    const std::uint64_t vertexEnd = std::uint64_t(row.firstVertex) + row.vertexCount;
    const std::uint64_t indexEnd = 3 * (std::uint64_t(row.firstTriangle) + row.triangleCount);
    if (row.triangleCount == 0 || row.vertexCount == 0 || vertexEnd > in.vertexCount || indexEnd > in.indexCount)
        return false;
    for (int a = 0; a < 3; ++a) box[a] = 1e30f, box[a + 3] = -1e30f;
    for (std::uint64_t v = row.firstVertex; v < vertexEnd; ++v)
        for (int a = 0; a < 3; ++a) {
            // The running bound has to stay the first argument: std::min and std::max then return
            // it when the coordinate is NaN, so such a coordinate is ignored.
            box[a] = std::min(box[a], in.vertices[3 * v + a]);
            box[a + 3] = std::max(box[a + 3], in.vertices[3 * v + a]);
        }
    // Still inverted when no coordinate on some axis was usable; the mesh is then rejected.
    return box[3] >= box[0] && box[4] >= box[1] && box[5] >= box[2];
}

// `triangle` counts through the whole scene, not within a mesh. With no table, or past its end, a
// triangle collides.
bool isExcluded(const BuildInput& in, std::uint64_t triangle) {
    return in.excluded && triangle < in.excludedCount && in.excluded[triangle] != 0;
}

// The hierarchy of one mesh over its usable triangles.
void buildMesh(const BuildInput& in, const MeshRow& row, MeshBvh& mesh) {
    const float* base = in.vertices + 3 * std::uint64_t(row.firstVertex);
    // The mesh owns its vertices, so the input arrays are not needed after the build.
    mesh.vertices.assign(base, base + 3 * std::uint64_t(row.vertexCount));
    std::vector<float> boxes;
    std::vector<std::uint32_t> kept;
    for (std::uint32_t j = 0; j < row.triangleCount; ++j) {
        const std::uint64_t t = std::uint64_t(row.firstTriangle) + j;
        const std::uint32_t* idx = in.indices + 3 * t;
        // Indices are relative to the mesh's first vertex and must be checked before they are used
        // to read a position.
        if (idx[0] >= row.vertexCount || idx[1] >= row.vertexCount || idx[2] >= row.vertexCount) continue;
        const float* p[3] = {&mesh.vertices[3 * std::size_t(idx[0])], &mesh.vertices[3 * std::size_t(idx[1])],
                             &mesh.vertices[3 * std::size_t(idx[2])]};
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // The cross product is twice the triangle's area long, so this drops slivers and triangles
        // with repeated corners, which have no usable normal.
        if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] < 1e-24f) continue;
        if (isExcluded(in, t)) continue;
        for (int a = 0; a < 3; ++a) {
            boxes.push_back(std::min({p[0][a], p[1][a], p[2][a]}));
        }
        for (int a = 0; a < 3; ++a) {
            boxes.push_back(std::max({p[0][a], p[1][a], p[2][a]}));
        }
        // `kept` grows in step with `boxes`: entry i is the mesh triangle behind box i.
        kept.push_back(j);
    }
    std::vector<std::uint32_t> order;
    mesh.depth = buildBvh(boxes, order, mesh.nodes, 8, 8);
    mesh.indices.resize(3 * order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // `order` refers to boxes, so `kept` leads back to the triangle. If triangle 1 of four was
        // dropped, `kept` is {0, 2, 3}, and an order of {2, 0, 1} stores triangles 3, 0, 2. A
        // leaf's range then reads `mesh.indices` directly.
        const std::uint32_t* idx = in.indices + 3 * (std::uint64_t(row.firstTriangle) + kept[order[i]]);
        std::copy(idx, idx + 3, &mesh.indices[3 * i]);
    }
    // A mesh without nodes keeps its inverted bounds, and its instances are left out of the top
    // level later.
    if (!mesh.nodes.empty()) {
        std::copy(mesh.nodes[0].min, mesh.nodes[0].min + 3, mesh.bounds);
        std::copy(mesh.nodes[0].max, mesh.nodes[0].max + 3, mesh.bounds + 3);
    }
}

// Builds the hierarchies of `used` meshes, biggest first, on `workers` threads (this one included).
void buildMeshes(const BuildInput& in, CollisionWorld& world, std::vector<std::uint32_t> used, std::uint32_t workers) {
    // Starting with the big meshes avoids one long build running alone at the end while the other
    // threads are idle.
    std::stable_sort(used.begin(), used.end(), [&](std::uint32_t a, std::uint32_t b) {
        return in.meshes[a].triangleCount > in.meshes[b].triangleCount;
    });
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each list position to one thread. `world.meshes` already has its full
        // size, so writing to one slot never moves another.
        for (std::size_t k; (k = next.fetch_add(1)) < used.size();)
            buildMesh(in, in.meshes[used[k]], world.meshes[used[k]]);
    };
    std::vector<std::thread> threads;
    try {
        // Counts from 1 because the calling thread works too; with one worker no thread is
        // started.
        for (std::uint32_t w = 1; w < workers; ++w) threads.emplace_back(work);
    } catch (...) {
        // Let the started workers finish the list before the failure leaves the build.
        work();
        // Destroying a std::thread that is still joinable terminates the process, so the joins
        // must come before the rethrow.
        for (auto& t : threads) t.join();
        throw;
    }
    work();
    for (auto& t : threads) t.join();
}

// Lays the tops of left-out instances onto a grid of squares with side `c`, then keeps the cells
// that have no geometry beneath them.
void addFloorCells(CollisionWorld& world, const std::vector<std::pair<Aabb, std::uint32_t>>& candidates, float c) {
    std::unordered_map<std::uint64_t, FloorCell> cells;
    struct Place {
        std::int64_t cx, cy;
    };
    // Remembers the signed coordinates, which the packed key holds only as 32-bit halves.
    std::unordered_map<std::uint64_t, Place> places;
    for (const auto& [box, source] : candidates) {
        // floor, not truncation, keeps negative positions in their own cells: with c = 0.5, x =
        // -0.2 falls in cell -1. A box from 0.3 to 0.6 covers cells 0 and 1.
        const std::int64_t x0 = std::int64_t(std::floor(box.min[0] / c)), x1 = std::int64_t(std::floor(box.max[0] / c));
        const std::int64_t y0 = std::int64_t(std::floor(box.min[1] / c)), y1 = std::int64_t(std::floor(box.max[1] / c));
        // A box over more than 64 cells adds none at all; 8 by 8 cells still pass.
        if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) continue;
        for (std::int64_t cx = x0; cx <= x1; ++cx)
            for (std::int64_t cy = y0; cy <= y1; ++cy) {
                const std::uint64_t key = floorCellKey(cx, cy);
                auto [it, fresh] = cells.try_emplace(key, FloorCell{box.max[2], source});
                // The highest top wins the cell together with its source; at equal heights the
                // earlier instance stays.
                if (!fresh && box.max[2] > it->second.topZ) it->second = FloorCell{box.max[2], source};
                places.try_emplace(key, Place{cx, cy});
            }
    }
    // A cell over real geometry is not needed.
    for (auto it = cells.begin(); it != cells.end();) {
        const Place& p = places[it->first];
        // The ray starts 5 cm above the cell's top, so geometry level with it counts as well. It
        // ends 1 m below the world's lowest point.
        const float start = it->second.topZ + 0.05f;
        const float bottom = world.hasValidBounds() ? world.bounds[2] : start - 1000.0f;
        const float origin[3] = {(float(p.cx) + 0.5f) * c, (float(p.cy) + 0.5f) * c, start};
        const float down[3] = {0, 0, -1};
        // `world.floorCells` is still empty during these casts, so the candidates cannot hit each
        // other. A single hit under the centre removes the cell.
        if (world.rayCast(origin, down, start - bottom + 1).hit) it = cells.erase(it);
        else ++it;
    }
    world.floorCellSize = c;
    world.stats.memoryBytes += 32 * cells.size();
    for (const auto& [key, cell] : cells) {
        const Place& p = places[key];
        const float square[6] = {float(p.cx) * c, float(p.cy) * c, cell.topZ, float(p.cx + 1) * c, float(p.cy + 1) * c,
                                 cell.topZ};
        // The cells count towards the bounds, so a world made of nothing but floor cells is valid
        // and spawnWalker accepts it.
        growBounds(world.bounds, square);
    }
    world.floorCells = std::move(cells);
}

}  // namespace

std::shared_ptr<CollisionWorld> buildCollisionWorld(const BuildInput& in, const BuildOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    auto world = std::make_shared<CollisionWorld>();
    // Slots keep the input's mesh numbers, so an instance's `mesh` needs no remapping; meshes that
    // are not built stay empty.
    world->meshes.resize(in.meshCount);

    // Mesh boxes and instance counts.
    std::vector<float> meshBoxes(6 * in.meshCount);
    std::vector<std::uint8_t> meshValid(in.meshCount), scatter(in.meshCount), used(in.meshCount);
    std::vector<std::uint64_t> instanceCounts(in.meshCount);
    for (std::uint64_t m = 0; m < in.meshCount; ++m) meshValid[m] = meshBox(in, in.meshes[m], &meshBoxes[6 * m]);
    // Rows naming a mesh out of range are not counted, but rows dropped later for a bad transform
    // are.
    for (std::uint64_t i = 0; i < in.instanceCount; ++i)
        if (in.instances[i].mesh < in.meshCount) ++instanceCounts[in.instances[i].mesh];

    // Much-instanced meshes that are too dense or too heavy to collide with.
    for (std::uint64_t m = 0; m < in.meshCount; ++m) {
        if (!meshValid[m] || instanceCounts[m] < options.minScatterInstances || !(options.maxTriangleDensity > 0)) continue;
        const float* b = &meshBoxes[6 * m];
        const float dx = b[3] - b[0], dy = b[4] - b[1], dz = b[5] - b[2];
        const MeshRow& row = in.meshes[m];
        // Triangles per square metre of the mesh's box surface, before any instance scale. A 0.1 m
        // cube has 0.06 m², so 12000 triangles make 200000 and exceed the default limit. The lower
        // bound avoids dividing by zero for a box without area.
        const float density = float(row.triangleCount) / std::max(1e-6f, 2 * (dx * dy + dx * dz + dy * dz));
        bool heavy = false;
        if (options.maxScatterTriangles != 0) {
            std::uint64_t collidable = 0;
            for (std::uint32_t j = 0; j < row.triangleCount; ++j)
                collidable += !isExcluded(in, std::uint64_t(row.firstTriangle) + j);
            heavy = collidable > options.maxScatterTriangles;
        }
        scatter[m] = density > options.maxTriangleDensity || heavy;
    }

    // Instances: drop the unusable, leave out scattered clutter, keep the rest.
    std::vector<std::pair<Aabb, std::uint32_t>> floorCandidates;
    for (std::uint64_t i = 0; i < in.instanceCount; ++i) {
        const InstanceRow& row = in.instances[i];
        if (row.mesh >= in.meshCount || !meshValid[row.mesh]) continue;
        if (!std::all_of(row.transform, row.transform + 12, finiteBits)) continue;
        WorldInstance inst;
        if (!invertAffine(row.transform, inst.toObject)) continue;
        std::copy(row.transform, row.transform + 12, inst.toWorld);
        inst.mesh = row.mesh;
        inst.source = static_cast<std::uint32_t>(i);
        // Uses the box of all the mesh's vertices, since its hierarchy does not exist yet.
        const Aabb box = transformAabb(row.transform, toAabb(&meshBoxes[6 * std::size_t(row.mesh)]));
        const float largest = std::max({box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]});
        // Decided per instance, unlike `scatter`: of twenty copies of one mesh, those 0.3 m across
        // are left out and those 2 m across stay.
        const bool small = instanceCounts[row.mesh] >= options.minScatterInstances && options.smallScatterSize > 0 &&
                           largest < options.smallScatterSize;
        if (small || scatter[row.mesh]) {
            ++world->stats.scatterSkipped;
            // Low objects can still be stood on through floor cells; taller ones leave nothing
            // behind.
            if (options.floorCellSize > 0 && box.max[2] - box.min[2] <= options.maxFloorCellHeight)
                floorCandidates.emplace_back(box, inst.source);
            continue;
        }
        // Marks the mesh for building, so no time goes into meshes whose instances were all left
        // out.
        used[row.mesh] = 1;
        world->instances.push_back(inst);
    }

    // Per-mesh hierarchies.
    std::vector<std::uint32_t> usedList;
    for (std::uint64_t m = 0; m < in.meshCount; ++m)
        if (used[m]) usedList.push_back(static_cast<std::uint32_t>(m));
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
    std::uint32_t threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // More threads than meshes would have nothing to do. An empty list still gives 1, the calling
    // thread.
    threads = std::max<std::uint32_t>(1, std::min<std::uint64_t>(threads, usedList.size()));
    buildMeshes(in, *world, usedList, threads);

    // Top level over the instances whose mesh kept triangles.
    std::vector<float> itemBoxes;
    std::vector<WorldInstance> kept;
    for (const WorldInstance& inst : world->instances) {
        const MeshBvh& mesh = world->meshes[inst.mesh];
        if (mesh.nodes.empty()) continue;
        float box[6];
        // This box comes from the kept triangles alone, so it can be tighter than the one used for
        // sorting out scatter.
        fromAabb(transformAabb(inst.toWorld, toAabb(mesh.bounds)), box);
        itemBoxes.insert(itemBoxes.end(), box, box + 6);
        // Pushed in step with `itemBoxes`, so the entries of `topOrder` are positions in the final
        // instance list.
        kept.push_back(inst);
    }
    world->instances = std::move(kept);
    // Leaves are smaller than the 8 used for triangles, because each item here leads to a whole
    // mesh hierarchy.
    world->topDepth = buildBvh(itemBoxes, world->topOrder, world->topNodes, 2, 4);
    // One byte per input row, not per kept instance: row 7 is switched by index 7 even if it is
    // the third one kept. Rows left out have a byte too.
    world->enabled.assign(in.instanceCount, 1);
    // With no instance in the world the bounds stay inverted, and hasValidBounds is false unless
    // floor cells widen them.
    if (!world->topNodes.empty()) {
        std::copy(world->topNodes[0].min, world->topNodes[0].min + 3, world->bounds);
        std::copy(world->topNodes[0].max, world->topNodes[0].max + 3, world->bounds + 3);
    }

    // Statistics.
    WorldStats& stats = world->stats;
    stats.instances = world->instances.size();
    for (const MeshBvh& mesh : world->meshes) {
        stats.triangles += mesh.indices.size() / 3;
        stats.meshes += !mesh.nodes.empty();
        stats.memoryBytes += 4 * mesh.vertices.size() + 32 * mesh.nodes.size() + 4 * mesh.indices.size();
    }
    stats.memoryBytes += 4 * world->topOrder.size() + 32 * world->topNodes.size() + 104 * world->instances.size() +
                         world->enabled.size();

    // Runs after the statistics because it adds its own share to `memoryBytes`; the build time
    // below includes it.
    if (options.floorCellSize > 0 && !floorCandidates.empty()) addFloorCells(*world, floorCandidates, options.floorCellSize);
    stats.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return world;
}

}  // namespace walk
