/*
 * Resolves the plugin's exports once per process into typed pointers and gives tests a freshly
 * reset scene to call them on. ForestScene::SetUp() points the scene's Forest object at the member
 * `forest`, which a test fills with items. A prepare must come before each fetch, because a fetch
 * uses the prepared set up. fetch() hands the vectors of a FetchOutput and the handles of a Lists
 * to the export as raw pointers, and lastError() then tells how far the call got.
 */
#pragma once
// HalcyteForestApi loaded with dlopen, as a host script loads it, with its exports looked up by
// name; and a scene of the test host holding one Forest node (handle 100) over a stand-in Forest
// object, three source nodes (handles 1 to 3) and two animatables (handles 1000 and 1001).

#include "forest_standin.h"
#include "host/forest_bridge/halcyte_forest_api.h"
#include "host/forest_bridge/plugin_ids.h"
#include "max_test_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace forest_test {

// The pointer types are taken from the header's declarations, so a changed signature there breaks
// the callers here at compile time instead of passing wrong arguments.
struct ForestApi {
    decltype(&hfp_forest_setup) setup;
    decltype(&hfp_forest_prepare) prepare;
    decltype(&hfp_forest_fetch) fetch;
    decltype(&hfp_forest_peek) peek;
    decltype(&hfp_forest_release) release;
    decltype(&hfp_last_error) lastError;
    decltype(&hfp_forest_raw_probe) rawProbe;
    decltype(&hfp_rc_probe) rcProbe;
};

inline const ForestApi& api() {
    static const ForestApi loaded = [] {
        void* module = dlopen(HALCYTE_FOREST_API_PATH, RTLD_NOW | RTLD_LOCAL);
        // The failure is recorded without stopping the test; find() then returns null for all
        // names, so this message explains a crash that follows.
        if (!module) ADD_FAILURE() << dlerror();
        auto find = [module](const char* name) { return module ? dlsym(module, name) : nullptr; };
        ForestApi functions;
        functions.setup = reinterpret_cast<decltype(functions.setup)>(find("hfp_forest_setup"));
        functions.prepare = reinterpret_cast<decltype(functions.prepare)>(find("hfp_forest_prepare"));
        functions.fetch = reinterpret_cast<decltype(functions.fetch)>(find("hfp_forest_fetch"));
        functions.peek = reinterpret_cast<decltype(functions.peek)>(find("hfp_forest_peek"));
        functions.release = reinterpret_cast<decltype(functions.release)>(find("hfp_forest_release"));
        functions.lastError = reinterpret_cast<decltype(functions.lastError)>(find("hfp_last_error"));
        functions.rawProbe = reinterpret_cast<decltype(functions.rawProbe)>(find("hfp_forest_raw_probe"));
        functions.rcProbe = reinterpret_cast<decltype(functions.rcProbe)>(find("hfp_rc_probe"));
        return functions;
    }();
    return loaded;
}

inline constexpr uint32_t kForestNode = 100;

// Reads the list row by row without checking its end, so it must hold twelve values. Values 0 to 8
// are the three axis rows and values 9 to 11 the translation in rows[3].
inline host_matrix3 matrix(std::initializer_list<float> values) {
    host_matrix3 m{};
    auto it = values.begin();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m.rows[r][c] = *it++;
    return m;
}

// The arrays of one fetch, sized for `count` items and filled with marks a fetch must overwrite.
struct FetchOutput {
    // A transform is four rows of three, so item j starts at index 12 * j: with two items,
    // worldF32 holds 24 values and item 1 starts at 12.
    explicit FetchOutput(int32_t count)
        : worldF32(12 * count, -7.0f), worldF64(12 * count, -7.0), localF32(12 * count, -7.0f),
          source(count, 0xEEEEEEEEu), anim(count, 0xEEEEEEEEull), number(count, -7), vec4(4 * count, -7.0f),
          vec6(6 * count, -7.0f), extra256(count, -7), extra144(count, -7), flags(count, -7) {}

    std::vector<float> worldF32;
    std::vector<double> worldF64;
    std::vector<float> localF32;
    std::vector<uint32_t> source;
    std::vector<uint64_t> anim;
    std::vector<int32_t> number;
    std::vector<float> vec4, vec6;
    std::vector<int32_t> extra256, extra144, flags;
};

struct Lists {
    std::vector<uint32_t> sources{1, 2, 3};
    // The scene registers nothing under handle 0, so a default fetch also passes a list with a gap
    // in it.
    std::vector<uint64_t> animatables{1000, 0, 1001};
};

inline int32_t fetch(FetchOutput& out, int32_t tmMode = 1, bool useG6 = false, const Lists& lists = Lists{}) {
    return api().fetch(kForestNode, tmMode, lists.sources.data(), static_cast<int32_t>(lists.sources.size()),
                       lists.animatables.data(), static_cast<int32_t>(lists.animatables.size()), out.worldF32.data(),
                       out.worldF64.data(), useG6 ? 1 : 0, out.localF32.data(), out.source.data(), out.anim.data(),
                       out.number.data(), out.vec4.data(), out.vec6.data(), out.extra256.data(), out.extra144.data(),
                       out.flags.data());
}

struct LastError {
    int32_t stage, item, detail, stride;
};

inline LastError lastError() {
    int32_t values[4] = {};
    api().lastError(values);
    return {values[0], values[1], values[2], values[3]};
}

// The test host's scene around one stand-in Forest object.
class ForestScene : public ::testing::Test {
protected:
    void SetUp() override {
        max_test_host::reset();
        // Releasing before `forest` is replaced keeps any hand-back of an earlier set out of the
        // new object's counters. Tests also call SetUp() again between cases and rely on this.
        api().release();
        forest = forest_standin::ForestObject{};
        forestObject = max_test_host::Object{};
        forestNode = max_test_host::Node{};
        forestObject.interfaceId = forest_bridge::kForestObjectInterface;
        forestObject.interface = &forest;
        forestNode.object = &forestObject;
        // The three placements differ so that picking the wrong one shows: here the point (100,
        // -50, 25.5) becomes (210, -80, 81), while the object transform turns it a quarter about
        // z.
        forestNode.nodeTransform = matrix({2, 0, 0, 0, 2, 0, 0, 0, 2, 10, 20, 30});
        forestNode.objectTransform = matrix({0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7});
        forestNode.warpedTransform = matrix({1, 0, 0, 0, 0, 3, 0, -3, 0, -1, -2, -3});
        max_test_host::addNode(kForestNode, &forestNode);
        for (uint32_t h = 1; h <= 3; ++h) max_test_host::addNode(h, &sources[h - 1]);
        max_test_host::addAnimatable(1000, &animatables[0]);
        max_test_host::addAnimatable(1001, &animatables[1]);
        max_test_host::setTime(4800);
    }

    // The library stays loaded between tests, so a set left prepared would outlast the fixture
    // members it points to.
    void TearDown() override { api().release(); }

    forest_standin::ForestObject forest;
    max_test_host::Object forestObject;
    max_test_host::Node forestNode;
    max_test_host::Node sources[3];
    int animatables[3] = {};  // the third is never listed
};

}  // namespace forest_test
