// objects_bench: the Objects tab at 100,000 objects.
// The tree line times one search keystroke (the rows rebuilt, then a 290 x 900 tree painted
// off-screen) against a 60 Hz frame. The hide line times hiding half the objects of a large
// scene through the tab's one visibility path (flags compared, runs merged, the renderer called)
// beside the renderer's own call for the same runs; best of five rounds each, the scene shown
// again between rounds.
// Prints: OBJECTS TREE items=100000 rebuild_ms=… paint_ms=… frame_ms=16.7 ratio=…
//         OBJECTS HIDE items=100000 instances=1000000 apply_ms=… renderer_ms=… ratio=…
// The scene box line times the robust scene box over 20,000 objects (one bounds call each)
// against one bounds call over all their instances, and a second, cached call.
//         NAV SCENE BOX items=20000 robust_ms=… all_ms=… cached_ms=… ratio=…

#include "bench/bench_timing.h"
#include "platform/wl/dc.h"
#include "quiet_stdout.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"
#include "ui/objects/object_tree.h"
#include "ui/objects/objects_framing.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_tab_state.h"
#include "ui/objects/objects_visibility.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {


// 100,000 objects in groups of ten (every tenth an instancer of its own), one instance each.
std::shared_ptr<const SceneObjects> treeModel(std::uint32_t count) {
    SceneObjects model;
    model.source = "scene.owners.json";
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < count; ++i) {
        ObjectItem item;
        item.name = "Object_" + std::to_string(i / 10) + "_" + std::to_string(i % 10);
        item.key = item.name + "@" + std::to_string(i);
        item.kind = i % 10 == 9 ? 1 : 0;
        item.ranges = {{i, 1}};
        item.instanceCount = 1;
        keys.push_back("Group" + std::to_string(i / 10));
        model.items.push_back(std::move(item));
    }
    model.instanceCount = count;
    buildObjectGroups(model, keys);
    model.rebuildInstanceIndex();
    return std::make_shared<const SceneObjects>(std::move(model));
}

void treeLine() {
    constexpr std::uint32_t kItems = 100000;
    constexpr double kFrameMs = 1000.0 / 60.0;
    ObjectsTabState& t = objectsTab();
    t.model = treeModel(kItems);
    t.hiddenFlags.assign(t.model->items.size(), 0);
    t.expandedGroups.assign(t.model->groups.size(), 1);
    wl::Bitmap image(290, 900);
    wl::Dc dc(image, {0, 0}, {0, 0, 290, 900});
    // One keystroke each: the search grows by a letter; the best of a few runs counts.
    const std::string searches[] = {"o", "ob", "obj", "obje", "objec"};
    double rebuildMs = 1e9, paintMs = 1e9;
    for (const std::string& search : searches) {
        t.objectFilterText = search;
        auto a = bench_timing::Clock::now();
        rebuildObjectRows();
        auto b = bench_timing::Clock::now();
        paintObjectTreeInto(dc, 290, 900);
        auto c = bench_timing::Clock::now();
        rebuildMs = std::min(rebuildMs, bench_timing::ms(a, b));
        paintMs = std::min(paintMs, bench_timing::ms(b, c));
    }
    std::printf("OBJECTS TREE items=%u rebuild_ms=%s paint_ms=%s frame_ms=16.7 ratio=%s\n", kItems,
                bench_timing::three(rebuildMs).c_str(), bench_timing::three(paintMs).c_str(),
                bench_timing::three((rebuildMs + paintMs) / kFrameMs).c_str());
}


constexpr std::uint32_t kHideItems = 100000, kPerItem = 10, kInstances = kHideItems * kPerItem;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

SceneObjects hideModel() {
    SceneObjects model;
    model.items.resize(kHideItems);
    for (std::uint32_t i = 0; i < kHideItems; ++i) {
        ObjectItem& item = model.items[i];
        item.name = item.key = "Object" + std::to_string(i);
        item.ranges = {{i * kPerItem, kPerItem}};
        item.instanceCount = kPerItem;
    }
    std::vector<std::string> keys;
    keys.reserve(kHideItems);
    for (const ObjectItem& item : model.items) keys.push_back(objectBaseName(item.name));
    buildObjectGroups(model, keys);
    model.source = "scene.owners.json";
    model.instanceCount = kInstances;
    model.rebuildInstanceIndex();
    return model;
}

void hideLine() {
    // No tree in this program: the rows of the tree line go with its model.
    objectsTab().treeRows.clear();
    objectsTab().objectFilterText.clear();
    tiny_scene::Builder builder;
    const std::uint32_t quad = builder.quad(0.4f);
    for (std::uint32_t i = 0; i < kInstances; ++i)
        builder.place(quad, tiny_scene::translation(float(i % 1000), float(i / 1000), -4));
    std::unique_ptr<Asset> asset = builder.take();
    Renderer r(0, *asset, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);
    r.prepareLiveBaseline(*asset);

    // Every other object hidden: 50,000 runs of ten instances.
    std::vector<std::uint8_t> half(kHideItems, 0);
    std::vector<InstanceRun> runs;
    for (std::uint32_t i = 0; i < kHideItems; i += 2) {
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
    installSceneObjects(std::make_shared<const SceneObjects>(hideModel()), std::move(callbacks));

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
            applyObjectVisibility(std::vector<std::uint8_t>(kHideItems, 0), "Show all objects");
        }
    }
    std::printf("OBJECTS HIDE items=%u instances=%u apply_ms=%.2f renderer_ms=%.2f ratio=%.3f\n", kHideItems, kInstances,
                applyMs, rendererMs, applyMs / rendererMs);
    clearSceneObjects();
}

constexpr std::uint32_t kBoxItems = 20000;

void sceneBoxLine() {
    objectsTab().treeRows.clear();
    tiny_scene::Builder builder;
    const std::uint32_t quad = builder.quad(0.4f);
    for (std::uint32_t i = 0; i < kBoxItems; ++i)
        builder.place(quad, tiny_scene::translation(float(i % 200) * 3, float(i / 200) * 3, 0));
    std::unique_ptr<Asset> asset = builder.take();
    Renderer r(0, *asset, std::filesystem::path(HALCYTE_KERNEL_BUILD_DIR) / "ray.dxil", 64, 64);
    r.prepareLiveBaseline(*asset);
    SceneObjects model;
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < kBoxItems; ++i) {
        ObjectItem item;
        item.name = item.key = "Building" + std::to_string(i);
        item.ranges = {{i, 1}};
        item.instanceCount = 1;
        model.items.push_back(item);
        keys.push_back(objectBaseName(item.name));
    }
    buildObjectGroups(model, keys);
    model.source = "scene.owners.json";
    model.instanceCount = kBoxItems;
    model.rebuildInstanceIndex();
    ObjectModelCallbacks callbacks;
    callbacks.boundsProvider = [&r](const std::vector<InstanceRange>& ranges, bool visibleOnly, frame_bounds::Box& box) {
        // Navigation asks once per object while the scene box is rebuilt: the run list is reused.
        static thread_local std::vector<OutlineRange> outline;
        outline.clear();
        for (const InstanceRange& range : ranges) outline.push_back({range.first, range.count});
        const auto found = r.instanceBounds(outline, !visibleOnly);
        if (found) box.v = *found;
        return found.has_value();
    };
    callbacks.slotBoundsProvider = [&r](const std::vector<std::uint32_t>& slotOf, std::uint32_t slots, bool visibleOnly) {
        std::vector<std::optional<frame_bounds::Box>> out;
        const auto found = r.instanceBoundsBySlot(slotOf, slots, !visibleOnly);
        out.reserve(found.size());
        for (const auto& box : found) out.push_back(box ? std::optional<frame_bounds::Box>(frame_bounds::Box{*box}) : std::nullopt);
        return out;
    };
    callbacks.instanceCountProvider = [&r] { return r.instanceCount(); };
    installSceneObjects(std::make_shared<const SceneObjects>(std::move(model)), std::move(callbacks));
    double robustMs = 1e30, allMs = 1e30, cachedMs = 1e30;
    {
        QuietStdout quiet;
        for (int round = 0; round < 5; ++round) {
            frame_bounds::Box box;
            bool far = false;
            objectsTab().sceneBox.valid = false;
            auto start = std::chrono::steady_clock::now();
            robustSceneBox(box, far);
            robustMs = std::min(robustMs, msSince(start));
            start = std::chrono::steady_clock::now();
            robustSceneBox(box, far);
            cachedMs = std::min(cachedMs, msSince(start));
            start = std::chrono::steady_clock::now();
            objectsTab().callbacks.boundsProvider({{0, kBoxItems}}, true, box);
            allMs = std::min(allMs, msSince(start));
        }
    }
    std::printf("NAV SCENE BOX items=%u robust_ms=%.3f all_ms=%.3f cached_ms=%.5f ratio=%.3f\n", kBoxItems, robustMs,
                allMs, cachedMs, robustMs / allMs);
    clearSceneObjects();
}

}  // namespace

int main() {
    treeLine();
    hideLine();
    sceneBoxLine();
    return 0;
}
