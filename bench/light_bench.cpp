// The light tree build on one thread beside Embree's own BVH builder (rtcBuildBVH on a
// one-thread device) over the same light boxes, for 100k and 1M lights of mixed kinds,
// mostly one-sided rects; and the kernels' pick down the trees of rooms of 200 and 10,000
// lights (a third spots, many facing away from most points). Prints:
//   LIGHT TREE lights=… ms=… ns_per_light=… embree_ms=… ratio=…
//   LIGHT TREE growth=…   (ns per light at 1M over ns per light at 100k)
//   LIGHT PICK lights=… ns_per_pick=… lost=… uniform_ns=… ratio=…
//     (lost: the share of picks that found no light; uniform_ns: a uniform pick of the
//     same light records with its light read, the peer of the ratio)

#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "app/process/log_stream.h"
#include "kernels/lights/light_layout.h"
#include "kernels/path/lights.h"
#include "renderer/lights/buffer.h"
#include "renderer/lights/tree.h"

namespace {

using namespace light_layout;

// The seed is fixed, so repeated runs with one standard library build the same lights. Each light
// draws from the one generator in turn, and adding or reordering a draw changes the lights after
// it.
std::vector<SceneLight> mixedLights(std::size_t count) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> position(-500.0f, 500.0f), unit(-1.0f, 1.0f), size(0.05f, 1.0f);
    std::vector<SceneLight> lights(count);
    for (SceneLight& l : lights) {
        l.position = {position(rng), position(rng), position(rng) * 0.1f};
        l.color = {1, 0.9f, 0.8f};
        l.radiance = 1.0f + 10.0f * std::fabs(unit(rng));
        // The z part lies between -2.5 and -0.5, so the vector is never zero before it is
        // normalized and the normals all point downwards.
        Vec3f n{unit(rng), unit(rng), unit(rng) - 1.5f};
        n = vec3::normalize(n);
        l.normal = n;
        const std::uint32_t kind = rng() % 10;
        if (kind < 6) {  // one-sided rects, most of a real interior
            const Vec3f u = vec3::normalize(vec3::cross(Vec3f{0, 0, 1}, n)) * size(rng);
            l.type = kRect;
            l.axisU = u;
            l.axisV = vec3::normalize(vec3::cross(n, u)) * size(rng);
            // The axes are half extents, hence the factor 4: half sides of 0.5 and 0.2 give 4 *
            // 0.5 * 0.2 = 0.4, the area of a 1.0 x 0.4 rect.
            l.area = 4 * vec3::length(l.axisU) * vec3::length(l.axisV);
        } else if (kind == 6) {
            l.type = kSphere;
            l.radius = size(rng);
            l.area = 12.566371f * l.radius * l.radius;
        } else if (kind == 7) {
            l.type = kPoint;
            l.radius = 0.02f;
            l.axisU = {1, 0, 0};
            // The first component is the cosine of the cone's outer angle, here from -0.1 to 0.9,
            // as roomLights fills it; the second is the cosine of the inner angle.
            l.axisV = {unit(rng) * 0.5f + 0.4f, 1.0f, 1.0f};  // spots
            l.area = 2;
        } else if (kind == 8) {
            l.type = kDisc;
            l.axisU = vec3::normalize(vec3::cross(Vec3f{0, 0, 1}, n)) * 0.3f;
            l.axisV = vec3::normalize(vec3::cross(n, l.axisU)) * 0.3f;
            l.area = 3.14159265f * 0.09f;
        } else {
            l.type = kCylinder;
            l.axisU = {0, 0, size(rng)};
            l.axisV = {1, 0, 0};
            // Replaces the random normal, so that it stands at right angles to both axes set
            // above.
            l.normal = {0, 1, 0};
            l.radius = 0.03f;
            l.area = 2 * l.axisU.z * l.radius * 12.566371f;
        }
    }
    return lights;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Two slots match the maxBranchingFactor of 2 set in embreeMs. No box is kept, because setBounds
// drops the ones Embree hands over.
struct EmbreeNode {
    void* children[2];
};

// The memory comes from the BVH's own allocator and goes with rtcReleaseBVH, so nodes and leaves
// are never freed one by one.
void* createNode(RTCThreadLocalAllocator alloc, unsigned int, void*) {
    return rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
}
void setChildren(void* node, void** children, unsigned int count, void*) {
    for (unsigned i = 0; i < count && i < 2; ++i) static_cast<EmbreeNode*>(node)->children[i] = children[i];
}
void setBounds(void*, const RTCBounds**, unsigned int, void*) {}
// The primitive count can be ignored because embreeMs limits leaves to one primitive. The leaf
// keeps primID, which is the light's index.
void* createLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive* primitives, size_t, void*) {
    auto* leaf = static_cast<unsigned*>(rtcThreadLocalAlloc(alloc, sizeof(unsigned), 16));
    *leaf = primitives[0].primID;
    return leaf;
}

// Times rtcBuildBVH alone: computing the boxes, creating the BVH and releasing it stay outside the
// clock. The boxes are made anew on each call because the builder may reorder the array it is
// given.
double embreeMs(RTCDevice device, const std::vector<SceneLight>& lights) {
    std::vector<RTCBuildPrimitive> boxes(lights.size());
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const LightBounds b = lightBounds(lights[i]);
        // The order follows RTCBuildPrimitive: lower corner, geomID, upper corner, primID.
        boxes[i] = {b.boxMin[0], b.boxMin[1], b.boxMin[2], 0, b.boxMax[0], b.boxMax[1], b.boxMax[2], unsigned(i)};
    }
    RTCBVH bvh = rtcNewBVH(device);
    RTCBuildArguments args = rtcDefaultBuildArguments();
    args.maxBranchingFactor = 2;
    args.minLeafSize = 1;
    args.maxLeafSize = 1;
    args.bvh = bvh;
    args.primitives = boxes.data();
    args.primitiveCount = boxes.size();
    // Capacity equal to the count leaves no spare room for the extra primitives that spatial
    // splits would make.
    args.primitiveArrayCapacity = boxes.size();
    args.createNode = createNode;
    args.setNodeChildren = setChildren;
    args.setNodeBounds = setBounds;
    args.createLeaf = createLeaf;
    const auto start = std::chrono::steady_clock::now();
    rtcBuildBVH(&args);
    const double ms = msSince(start);
    rtcReleaseBVH(bvh);
    return ms;
}

// A room of lights: spots on the ceiling aimed down, up and sideways, small spheres and
// wall panels facing in or out, over a floor of `side` x `side` metres.
std::vector<SceneLight> roomLights(std::size_t count, float side) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<SceneLight> lights(count);
    for (std::size_t k = 0; k < count; ++k) {
        SceneLight& l = lights[k];
        l.position = {side * (u(rng) - 0.5f), side * (u(rng) - 0.5f), 2.8f};
        l.color = {1, 0.9f, 0.8f};
        l.radiance = 1 + 5 * u(rng);
        l.flags = kCastsShadows;
        // The remainders by 3, 4 and 2 repeat every 12 lights: 4 spots aimed down, 2 up, 2
        // sideways, then 2 spheres (k = 5, 11) and 2 panels (k = 2, 8).
        if (k % 3 != 2) {
            const int aim = int(k % 4);
            const Vec3f axis = aim < 2 ? Vec3f{0, 0, -1} : aim == 2 ? Vec3f{0, 0, 1} : Vec3f{1, 0, -0.2f};
            l.type = kPoint;
            l.normal = vec3::normalize(axis);
            l.axisU = {1, 0, 0};
            const float outer = 0.3f + 0.4f * u(rng);
            // Cosines of the outer and inner cone angles. The inner angle is the smaller, so its
            // cosine is the larger: outer 0.5 gives about 0.878 and 0.955.
            l.axisV = {std::cos(outer), std::cos(0.6f * outer), 1};
        } else if (k % 2) {
            l.type = kSphere;
            l.position.z = 0.5f + 2 * u(rng);
            l.radius = 0.05f;
            l.area = 12.566371f * 0.0025f;
        } else {
            l.type = kRect;
            l.position.z = 0.5f + 2 * u(rng);
            l.normal = {u(rng) < 0.5f ? 1.0f : -1.0f, 0, 0};
            l.axisU = {0, 0.1f, 0};
            l.axisV = {0, 0, 0.1f};
            l.area = 0.04f;
        }
    }
    return lights;
}

void pickBench(std::size_t count, float side) {
    const std::vector<SceneLight> lights = roomLights(count, side);
    LightBufferInputs in;
    in.sceneLights = lights;
    const LightBufferContents contents = assembleLightBuffer(in);
    SgpuView view{};
    view.kind = SGPU_VIEW_BUFFER_SRV;
    // The view borrows the records, so contents must outlive both view and buffer. The cast is
    // there only because the view's pointer is not const.
    view.data = reinterpret_cast<std::uint8_t*>(const_cast<LightTableRow*>(contents.records.data()));
    view.size = contents.records.size() * sizeof(LightTableRow);
    path::LightBuffer buffer;
    buffer.open(&view, contents.lightCount, contents.outOfTreeCount, 1.0f);
    // Receivers: floor points facing up, wall points facing in, ceiling points facing down.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    struct Receiver {
        path::V3 p, n;
    };
    std::vector<Receiver> receivers(4096);
    for (std::size_t k = 0; k < receivers.size(); ++k) {
        const float x = side * (u(rng) - 0.5f), y = side * (u(rng) - 0.5f);
        // Ceiling points sit at 2.95, above the spots at 2.8, so spots aimed down face away from
        // them. Wall points all lie on the x = -side / 2 wall at heights from 0 to 3.
        receivers[k] = k % 3 == 0 ? Receiver{{x, y, 0}, {0, 0, 1}}
                       : k % 3 == 1 ? Receiver{{x, y, 2.95f}, {0, 0, -1}}
                                    : Receiver{{-side / 2, y, 3 * u(rng)}, {1, 0, 0}};
    }
    constexpr int kRounds = 16;
    std::size_t lost = 0;
    // Gathers a value from every pick, so that the optimizer cannot drop the timed loops.
    double sink = 0;
    double best = 1e30, uniformBest = 1e30;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        // Reset per run, so the printed share describes the last run, while the times are the best
        // of three.
        lost = 0;
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t k = 0; k < receivers.size(); ++k) {
                float probability = 0;
                // The random number is stratified over 1024 steps: k = 1500 falls in step 476, so
                // a draw of 0.5 gives 476.5 / 1024, about 0.465.
                const std::uint32_t light =
                    path::pickFromTree(buffer, receivers[k].p, receivers[k].n, (float(k % 1024) + u(rng)) / 1024.0f, probability);
                // An index of ~0u means that no light was found; the comparison adds 1 for it.
                lost += light == ~0u;
                sink += probability;
            }
        best = std::min(best, msSince(start));
        start = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t k = 0; k < receivers.size(); ++k) {
                // The cap keeps the index in range if the product rounds up to count. Both loops
                // draw one random number per pick, so that cost is in both times.
                const std::uint32_t light = std::min<std::uint32_t>(std::uint32_t(u(rng) * float(count)), std::uint32_t(count - 1));
                sink += buffer.light(light).radiance();
            }
        uniformBest = std::min(uniformBest, msSince(start));
    }
    // 16 rounds of 4096 receivers make 65,536 picks per run; milliseconds times 1e6 are
    // nanoseconds.
    const double picks = double(kRounds) * double(receivers.size());
    log_stream::Line("LIGHT PICK")
        .field("lights", count)
        .field("ns_per_pick", log_stream::formatDefault(best * 1e6 / picks))
        .field("lost", log_stream::formatDefault(double(lost) / picks))
        .field("uniform_ns", log_stream::formatDefault(uniformBest * 1e6 / picks))
        .field("ratio", log_stream::formatDefault(best / uniformBest))
        .write();
    // Reading sink here makes the sums observable; the comparison has no other purpose.
    if (sink == 42.0) std::fprintf(stderr, "\n");
}

}  // namespace

int main() {
    RTCDevice device = rtcNewDevice("threads=1");
    double nsPerLight[2] = {0, 0};
    const std::size_t counts[2] = {100000, 1000000};
    for (int k = 0; k < 2; ++k) {
        const std::vector<SceneLight> lights = mixedLights(counts[k]);
        double best = 1e30, embreeBest = 1e30;
        for (int run = 0; run < 2; ++run) {
            // Building and compacting are timed together. The clock is read before either result
            // is destroyed, so freeing them is not counted, just as embreeMs leaves out its
            // release.
            const auto start = std::chrono::steady_clock::now();
            const auto build = buildLightTree(lights);
            const auto tree = compactLightTree(build);
            best = std::min(best, msSince(start));
            // A mismatch is only reported on stderr; the run goes on and the exit code stays 0.
            if (tree.size() != counts[k]) std::fprintf(stderr, "unexpected tree size %zu\n", tree.size());
            embreeBest = std::min(embreeBest, embreeMs(device, lights));
        }
        nsPerLight[k] = best * 1e6 / double(counts[k]);
        log_stream::Line("LIGHT TREE")
            .field("lights", counts[k])
            .field("ms", log_stream::formatDefault(best))
            .field("ns_per_light", log_stream::formatDefault(nsPerLight[k]))
            .field("embree_ms", log_stream::formatDefault(embreeBest))
            .field("ratio", log_stream::formatDefault(best / embreeBest))
            .write();
    }
    // A value of 1 means linear cost; pure n log n growth would give log(1e6) / log(1e5) = 1.2.
    log_stream::Line("LIGHT TREE").field("growth", log_stream::formatDefault(nsPerLight[1] / nsPerLight[0])).write();
    rtcReleaseDevice(device);
    pickBench(200, 12.0f);
    pickBench(10000, 120.0f);
    return 0;
}
