// The Objects tab's hiding of half the objects of a large scene through its one visibility
// path (flags compared, runs merged, the renderer called) beside the renderer's own call for
// the same runs; best of five rounds each, the scene shown again between rounds.
// Prints: OBJECTS HIDE items=100000 instances=1000000 apply_ms=… renderer_ms=… ratio=…

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_visibility.h"

namespace {

constexpr std::uint32_t kItems = 100000, kPerItem = 10, kInstances = kItems * kPerItem;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

SceneObjects bigModel() {
    SceneObjects model;
    model.items.resize(kItems);
    for (std::uint32_t i = 0; i < kItems; ++i) {
        ObjectItem& item = model.items[i];
        item.name = item.key = "Object" + std::to_string(i);
        item.ranges = {{i * kPerItem, kPerItem}};
        item.instanceCount = kPerItem;
    }
    std::vector<std::string> keys;
    keys.reserve(kItems);
    for (const ObjectItem& item : model.items) keys.push_back(objectBaseName(item.name));
    buildObjectGroups(model, keys);
    model.source = "scene.owners.json";
    model.instanceCount = kInstances;
    model.rebuildInstanceIndex();
    return model;
}

}  // namespace

int main() {
    tiny_scene::Builder builder;
    const std::uint32_t quad = builder.quad(0.4f);
    for (std::uint32_t i = 0; i < kInstances; ++i)
        builder.place(quad, tiny_scene::translation(float(i % 1000), float(i / 1000), -4));
    std::unique_ptr<Asset> asset = builder.take();
    Renderer r(0, *asset, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);
    r.prepareLiveBaseline(*asset);

    // Every other object hidden: 50,000 runs of ten instances.
    std::vector<std::uint8_t> half(kItems, 0);
    std::vector<InstanceRun> runs;
    for (std::uint32_t i = 0; i < kItems; i += 2) {
        half[i] = 1;
        runs.push_back({i * kPerItem, kPerItem});
    }
    const std::vector<InstanceRun> everything = {{0, kInstances}};

    ObjectModelCallbacks callbacks;
    callbacks.visibilityApplier = [&r](const std::vector<InstanceRange>& ranges, bool hide) {
        std::vector<InstanceRun> asRuns;
        asRuns.reserve(ranges.size());
        for (const InstanceRange& range : ranges) asRuns.push_back({range.first, range.count});
        return r.setViewerVisibility(asRuns, hide);
    };
    installSceneObjects(std::make_shared<const SceneObjects>(bigModel()), std::move(callbacks));

    double applyMs = 1e30, rendererMs = 1e30;
    {
        QuietStdout quiet;
        for (int round = 0; round < 5; ++round) {
            auto start = std::chrono::steady_clock::now();
            r.setViewerVisibility(runs, true);
            rendererMs = std::min(rendererMs, msSince(start));
            r.setViewerVisibility(everything, false);

            start = std::chrono::steady_clock::now();
            applyObjectVisibility(half, "Hide object");
            applyMs = std::min(applyMs, msSince(start));
            applyObjectVisibility(std::vector<std::uint8_t>(kItems, 0), "Show all objects");
        }
    }
    std::printf("OBJECTS HIDE items=%u instances=%u apply_ms=%.2f renderer_ms=%.2f ratio=%.3f\n", kItems, kInstances,
                applyMs, rendererMs, applyMs / rendererMs);
    clearSceneObjects();
    return 0;
}
