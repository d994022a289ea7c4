// One hfp_forest_fetch through the test host against a plain loop doing the same products and
// copies on the same item array, in the same run, best of several; then a tenth of the items,
// whose per-item cost shows the fetch stays linear.
//   FOREST FETCH items=1000000 stride=256 fetch_ms=... plain_ms=... ratio=...
//   FOREST FETCH items=100000 stride=256 fetch_ms=... plain_ms=... ratio=... per_item=...

#include "bench/bench_timing.h"
#include "forest_standin.h"
#include "host/forest_bridge/halcyte_forest_api.h"
#include "host/forest_bridge/plugin_ids.h"
#include "max_test_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Byte distance between items. The furthest field plainLoop reads is the four bytes at offset 144,
// so an item needs at least 148 bytes.
constexpr int32_t kStride = 256;
constexpr uint32_t kForestNode = 100;

// One set of result arrays, sized for the largest count and shared by the fetch and the plain
// loop, which overwrite each other's results. The constructor fills them with zeros, so allocation
// stays outside the timed spans.
struct Outputs {
    explicit Outputs(std::size_t n)
        : worldF32(12 * n), worldF64(12 * n), localF32(12 * n), source(n), anim(n), number(n), vec4(4 * n),
          vec6(6 * n), extra256(n), extra144(n), flags(n) {}
    std::vector<float> worldF32;
    std::vector<double> worldF64;
    std::vector<float> localF32;
    std::vector<uint32_t> source;
    std::vector<uint64_t> anim;
    std::vector<int32_t> number;
    std::vector<float> vec4, vec6;
    std::vector<int32_t> extra256, extra144, flags;
};

// The same products and copies as a fetch, with no lookups, checks or guarded reads.
void plainLoop(const unsigned char* items, int32_t count, const host_matrix3& node, Outputs& out) {
    // The items are raw bytes, so fields are taken out with memcpy at fixed offsets instead of
    // through a cast pointer.
    for (int32_t j = 0; j < count; ++j) {
        const unsigned char* item = items + static_cast<std::size_t>(j) * kStride;
        float local[12];
        std::memcpy(local, item, sizeof local);
        float* world = &out.worldF32[12 * j];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Row vector times matrix. With main's node, item 0 starts 0.5, 0.501, 0.502 and
                // its first world row becomes -0.501, 0.5, 1.004.
                float sum = local[3 * r] * node.rows[0][c] + local[3 * r + 1] * node.rows[1][c] +
                            local[3 * r + 2] * node.rows[2][c];
                // Only the fourth row is a position and takes the node's translation; the first
                // three are axes. For item 0, 0.509, 0.510, 0.511 becomes 4.490, 6.509, 8.022.
                world[3 * r + c] = r == 3 ? sum + node.rows[3][c] : sum;
            }
        }
        // Widened from the float result, so the doubles carry no extra precision.
        for (int i = 0; i < 12; ++i) out.worldF64[12 * j + i] = world[i];
        std::memcpy(&out.localF32[12 * j], local, sizeof local);
        // A constant stands in for the source: the pointer at offset 56 is not read here.
        out.source[j] = 1;
        out.anim[j] = 0;
        std::memcpy(&out.number[j], item + 72, 4);
        std::memcpy(&out.vec4[4 * j], item + 76, 16);
        // The six values come from two separate runs of three floats, at offsets 100 and 128.
        std::memcpy(&out.vec6[6 * j], item + 100, 12);
        std::memcpy(&out.vec6[6 * j + 3], item + 128, 12);
        std::memcpy(&out.extra144[j], item + 96, 4);
        std::memcpy(&out.extra256[j], item + 144, 4);
        out.flags[j] = 0;
    }
}

}  // namespace

int main() {
    void* module = dlopen(HALCYTE_FOREST_API_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    // Taking the pointer type from the header's declaration keeps these calls in step with its
    // signature.
    auto prepare = reinterpret_cast<decltype(&hfp_forest_prepare)>(dlsym(module, "hfp_forest_prepare"));
    auto fetch = reinterpret_cast<decltype(&hfp_forest_fetch)>(dlsym(module, "hfp_forest_fetch"));

    forest_standin::ForestObject forest;
    max_test_host::Object forestObject{forest_bridge::kForestObjectInterface, &forest, nullptr};
    max_test_host::Node forestNode;
    forestNode.object = &forestObject;
    forestNode.nodeTransform = host_matrix3{{{0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, {5.0f, 6.0f, 7.0f}}};
    max_test_host::addNode(kForestNode, &forestNode);
    max_test_host::Node sources[3];
    std::vector<uint32_t> sourceHandles = {1, 2, 3};
    // Handles 1 to 3 name sources[0] to sources[2], matching sourceHandles.
    for (uint32_t h = 1; h <= 3; ++h) max_test_host::addNode(h, &sources[h - 1]);

    constexpr int32_t kMost = 1000000;
    std::vector<unsigned char> items(static_cast<std::size_t>(kMost) * kStride, 0);
    for (int32_t j = 0; j < kMost; ++j) {
        unsigned char* item = items.data() + static_cast<std::size_t>(j) * kStride;
        for (int k = 0; k < 12; ++k) {
            // Values run from 0.5 to 1.499 and repeat every 1000 items: item 999 starts with
            // 1.499, then 0.5.
            float v = 0.5f + 0.001f * static_cast<float>((j + k) % 1000);
            std::memcpy(item + 4 * k, &v, 4);
        }
        // Items cycle through the three registered nodes, so item 4 points at sources[1], handle
        // 2. The address itself is stored, so the array must stay in place while items are
        // fetched.
        const void* source = &sources[j % 3];
        std::memcpy(item + 56, &source, sizeof source);
        std::memcpy(item + 72, &j, 4);
    }
    Outputs out(kMost);

    double perItemMost = 0.0;
    // The full count must come first: the smaller pass divides by the perItemMost it leaves
    // behind.
    for (int32_t count : {kMost, kMost / 10}) {
        int rounds = count == kMost ? 5 : 30;
        double fetchBest = 1e300, plainBest = 1e300;
        for (int round = 0; round < rounds; ++round) {
            forest.items = items.data();
            forest.count = count;
            int32_t prepared = 0;
            // The fetch time covers prepare and fetch together.
            auto a = bench_timing::Clock::now();
            prepare(kForestNode, &prepared);
            int32_t fetched = fetch(kForestNode, 1, sourceHandles.data(), 3, nullptr, 0, out.worldF32.data(),
                                    out.worldF64.data(), 0, out.localF32.data(), out.source.data(), out.anim.data(),
                                    out.number.data(), out.vec4.data(), out.vec6.data(), out.extra256.data(),
                                    out.extra144.data(), out.flags.data());
            auto b = bench_timing::Clock::now();
            if (fetched != count) {
                std::fprintf(stderr, "hfp_forest_fetch returned %d\n", fetched);
                return 1;
            }
            plainLoop(items.data(), count, forestNode.nodeTransform, out);
            // The reading b closes the fetch span and opens this one, so the count check falls in
            // the plain time.
            auto c = bench_timing::Clock::now();
            fetchBest = std::min(fetchBest, bench_timing::ms(a, b));
            plainBest = std::min(plainBest, bench_timing::ms(b, c));
        }
        double perItem = fetchBest / count;
        std::printf("FOREST FETCH items=%d stride=%d fetch_ms=%s plain_ms=%s ratio=%s", count, kStride,
                    bench_timing::three(fetchBest).c_str(), bench_timing::three(plainBest).c_str(),
                    bench_timing::three(fetchBest / plainBest).c_str());
        if (count == kMost) {
            perItemMost = perItem;
            std::printf("\n");
        } else {
            // Near 1 means linear cost: 10 ms for 1000000 items and 1 ms for 100000 give 1, while
            // 2 ms for the smaller count would give 2.
            std::printf(" per_item=%s\n", bench_timing::three(perItem / perItemMost).c_str());
        }
    }
    return 0;
}
