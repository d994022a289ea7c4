// walk_bench: the walk collision world on a generated interior of about a million triangles
// (furniture meshes placed a few times each in a 40 m room), beside Embree on the same
// geometry: the build against rtcCommitScene with the same thread count, nearest-hit rays
// against rtcIntersect1, and one walker step against the 10 ms walk tick; the gizmo's drag
// step on 4,096 instances beside a bare application of its matrices (walk_bench_gizmo.cpp).

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "ui/navigation/walk/world.h"
#include "ui/navigation/walk/walker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generates a furnished room and runs three comparisons on it: building the collision world,
// casting nearest-hit rays, and stepping a walker. The room is one set of flat arrays in which
// meshes are ranges and instances refer to meshes by index, and both the collision world and
// Embree are built from those same arrays. Embree gets a matching two-level structure, one scene
// per mesh below a top scene of instances. The last world and the last top scene built are the
// ones the rays are cast against, so the build rounds must come first. The gizmo measurements run
// at the end.
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Positions hold three floats per vertex and indices three per triangle, counted from the owning
// mesh's first vertex and not from the start of the array.
struct Geometry {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<walk::MeshRow> meshes;
    std::vector<walk::InstanceRow> instances;
};

// A box of edge lengths (sx, sy, sz) on the floor, every face split into g x g quads.
void addBox(Geometry& geo, float sx, float sy, float sz, int g) {
    // The row takes its start offsets before anything is appended, and its counts come from what
    // was added. With g = 26 a box has 6 x 27 x 27 = 4,374 vertices and 6 x 26 x 26 x 2 = 8,112
    // triangles.
    walk::MeshRow row;
    row.firstVertex = static_cast<std::uint32_t>(geo.positions.size() / 3);
    row.firstTriangle = static_cast<std::uint32_t>(geo.indices.size() / 3);
    std::uint32_t v = 0;
    for (int face = 0; face < 6; ++face) {
        // Faces 0 and 1 lie across x, 2 and 3 across y, 4 and 5 across z; the odd one of each pair
        // sits at the far side of the unit cube.
        const int axis = face / 2;
        const float side = face % 2 ? 1.0f : 0.0f;
        for (int j = 0; j <= g; ++j)
            for (int i = 0; i <= g; ++i) {
                float p[3];
                p[axis] = side;
                p[(axis + 1) % 3] = float(i) / g;
                p[(axis + 2) % 3] = float(j) / g;
                // The box is centred in x and y but stands on z = 0: a width of 40 runs from -20
                // to 20, a height of 3 from 0 to 3.
                geo.positions.insert(geo.positions.end(), {p[0] * sx - sx / 2, p[1] * sy - sy / 2, p[2] * sz});
            }
        for (int j = 0; j < g; ++j)
            for (int i = 0; i < g; ++i) {
                // First corner of the quad, in a grid of g + 1 vertices per row. For g = 2 and v =
                // 9, the quad at j = 1, i = 0 starts at 12 and gives the triangles 12, 13, 15 and
                // 13, 16, 15.
                const std::uint32_t a = v + j * (g + 1) + i;
                geo.indices.insert(geo.indices.end(), {a, a + 1, a + g + 1, a + 1, a + g + 2, a + g + 1});
            }
        v += (g + 1) * (g + 1);
    }
    row.vertexCount = v;
    row.triangleCount = static_cast<std::uint32_t>(geo.indices.size() / 3) - row.firstTriangle;
    geo.meshes.push_back(row);
}

void place(Geometry& geo, std::uint32_t mesh, float x, float y, float z, float angle) {
    walk::InstanceRow row;
    const float c = std::cos(angle), s = std::sin(angle);
    // Three rows of four: a turn about z with the translation in the last column. Embree is told
    // the same layout, so a change here must be made there too.
    const float m[12] = {c, -s, 0, x, s, c, 0, y, 0, 0, 1, z};
    std::copy(m, m + 12, row.transform);
    row.mesh = mesh;
    geo.instances.push_back(row);
}

Geometry interior() {
    Geometry geo;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    addBox(geo, 40, 40, 0.2f, 8);  // floor slab
    // The slab is 0.2 thick, so placing it at -0.2 puts its top at z = 0, where the furniture
    // stands.
    place(geo, 0, 0, 0, -0.2f, 0);
    addBox(geo, 40, 0.2f, 3, 8);  // walls
    // The first two walls run along x at y = 20 and -20; the other two are the same mesh turned a
    // quarter and set at x = 20 and -20.
    for (int k = 0; k < 4; ++k) place(geo, 1, k < 2 ? 0 : (k == 2 ? 20 : -20), k < 2 ? (k == 0 ? 20 : -20) : 0, 0, k < 2 ? 0 : 1.5707964f);
    // 120 furniture meshes of 8 112 triangles, three placements each.
    for (int m = 0; m < 120; ++m) {
        addBox(geo, 0.5f + 1.5f * u(rng), 0.5f + 1.5f * u(rng), 0.4f + 1.2f * u(rng), 26);
        // Meshes 0 and 1 are the slab and the wall, hence m + 2. Centres stay within 18 of the
        // middle; the widest piece, 2 by 2, reaches about 1.41 further, short of the walls' inner
        // faces at 19.9.
        for (int k = 0; k < 3; ++k) place(geo, m + 2, 36 * u(rng) - 18, 36 * u(rng) - 18, 0, 6.28f * u(rng));
    }
    return geo;
}

walk::BuildInput inputOf(const Geometry& geo) {
    // The input only points into geo, so geo must stay alive and unresized while the input is in
    // use.
    walk::BuildInput in;
    in.vertices = geo.positions.data();
    in.vertexCount = geo.positions.size() / 3;
    in.indices = geo.indices.data();
    in.indexCount = geo.indices.size();
    in.meshes = geo.meshes.data();
    in.meshCount = geo.meshes.size();
    in.instances = geo.instances.data();
    in.instanceCount = geo.instances.size();
    return in;
}

RTCScene buildEmbree(RTCDevice device, const Geometry& geo, std::vector<RTCScene>& meshes) {
    for (const auto& row : geo.meshes) {
        RTCScene scene = rtcNewScene(device);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree reads shared buffers in place, so geo must outlive the scenes. Offsets are in
        // bytes, 12 for each vertex or triangle.
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, geo.positions.data(),
                                   12 * std::size_t(row.firstVertex), 12, row.vertexCount);
        // Indices relative to the mesh's first vertex, as the world reads them.
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, geo.indices.data(),
                                   12 * std::size_t(row.firstTriangle), 12, row.triangleCount);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        // The scene keeps its own reference after the attach, so the local one can go.
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
        meshes.push_back(scene);
    }
    RTCScene top = rtcNewScene(device);
    for (std::uint32_t k = 0; k < geo.instances.size(); ++k) {
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        // Each mesh scene is already committed here, as Embree requires before the top scene is
        // committed.
        rtcSetGeometryInstancedScene(g, meshes[geo.instances[k].mesh]);
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, geo.instances[k].transform);
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(top, g, k);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(top);
    return top;
}

}  // namespace

void gizmoApplyBench();
void gizmoOverlayBench();

int main() {
    const Geometry geo = interior();
    std::uint64_t instanced = 0;
    for (const auto& inst : geo.instances) instanced += geo.meshes[inst.mesh].triangleCount;
    // Half the reported hardware threads, so 16 gives 8; a report of 0 or 1 still gives 1.
    const unsigned threads = std::max(std::thread::hardware_concurrency() / 2, 1u);
    log_stream::Line("WALK SCENE")
        .field("triangles", geo.indices.size() / 3)
        .field("instanced_triangles", instanced)
        .field("instances", geo.instances.size())
        .field("threads", threads)
        .write();

    // Build: best of three, both sides with the same thread count.
    walk::BuildOptions options;
    options.threads = threads;
    std::shared_ptr<walk::CollisionWorld> world;
    double ours = 1e30, theirs = 1e30;
    const std::string config = "threads=" + std::to_string(threads);
    RTCDevice device = rtcNewDevice(config.c_str());
    RTCScene top = nullptr;
    std::vector<RTCScene> meshes;
    for (int round = 0; round < 3; ++round) {
        auto t = Clock::now();
        world = walk::buildCollisionWorld(inputOf(geo), options);
        ours = std::min(ours, msSince(t));
        // The previous round's scenes are released between the two timed spans, so this cost lands
        // in neither figure.
        if (top) {
            rtcReleaseScene(top);
            for (RTCScene s : meshes) rtcReleaseScene(s);
            meshes.clear();
        }
        t = Clock::now();
        top = buildEmbree(device, geo, meshes);
        theirs = std::min(theirs, msSince(t));
    }
    log_stream::Line("WALK BUILD").field("ms", ours).field("embree_ms", theirs).field("ratio", ours / theirs).write();

    // Rays from eye height in random directions, one thread each.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    const int rayCount = 200000;
    // Six floats per ray, origin then direction. Drawing them beforehand keeps the random
    // generator out of the timings and gives both sides identical rays.
    std::vector<float> rays(6 * std::size_t(rayCount));
    for (int r = 0; r < rayCount; ++r) {
        float* ray = &rays[6 * std::size_t(r)];
        ray[0] = 18 * u(rng), ray[1] = 18 * u(rng), ray[2] = 1.6f;
        ray[3] = u(rng), ray[4] = u(rng), ray[5] = u(rng);
    }
    std::uint64_t ourHits = 0, theirHits = 0;
    auto t = Clock::now();
    for (int r = 0; r < rayCount; ++r) ourHits += world->rayCast(&rays[6 * std::size_t(r)], &rays[6 * std::size_t(r) + 3], 100).hit;
    const double ourRayMs = msSince(t);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    t = Clock::now();
    for (int r = 0; r < rayCount; ++r) {
        const float* ray = &rays[6 * std::size_t(r)];
        RTCRayHit rh{};
        rh.ray.org_x = ray[0], rh.ray.org_y = ray[1], rh.ray.org_z = ray[2];
        rh.ray.dir_x = ray[3], rh.ray.dir_y = ray[4], rh.ray.dir_z = ray[5];
        rh.ray.tnear = 1e-6f, rh.ray.tfar = 100, rh.ray.mask = 0xFFFFFFFFu;
        // Embree writes geomID only on a hit. The zeroed struct would read as geometry 0, so
        // without this line every miss would count as a hit.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top, &context, &rh);
        theirHits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    const double theirRayMs = msSince(t);
    const double ourRate = rayCount / (ourRayMs / 1000), theirRate = rayCount / (theirRayMs / 1000);
    log_stream::Line("WALK RAY")
        .field("rays_per_s", std::llround(ourRate))
        .field("embree_rays_per_s", std::llround(theirRate))
        .field("ratio", ourRate / theirRate)
        .field("hits", ourHits)
        .field("embree_hits", theirHits)
        .write();

    // A walker crossing the room in 10 ms ticks, turning now and then.
    walk::Walker walker;
    const float camera[3] = {0, 0, 1.65f};
    walk::spawnWalker(walker, *world, camera);
    walk::WalkInput in;
    in.speed = 1.4f * 4;
    const int ticks = 3000;
    double stepMs = 0;
    for (int i = 0; i < ticks; ++i) {
        // Integer division holds a heading for 200 ticks, or 2 s, so 3,000 ticks use 15 headings;
        // tick 450 walks at 2 x 2.1 = 4.2 radians.
        const float a = float(i / 200) * 2.1f;
        in.moveX = std::cos(a), in.moveY = std::sin(a);
        walk::StepStats stats;
        walk::stepWalker(walker, *world, in, 0.01f, &stats);
        // Sums the time each step reports for itself, which leaves the heading arithmetic out. A
        // total of 30 ms over 3,000 ticks is 10 us a step, a ratio of 0.001.
        stepMs += stats.elapsedMs;
    }
    const double stepUs = stepMs * 1000 / ticks;
    log_stream::Line("WALK STEP").field("step_us", stepUs).field("tick_us", 10000).field("ratio", stepUs / 10000).write();

    rtcReleaseScene(top);
    for (RTCScene s : meshes) rtcReleaseScene(s);
    rtcReleaseDevice(device);
    gizmoApplyBench();
    gizmoOverlayBench();
    return 0;
}
