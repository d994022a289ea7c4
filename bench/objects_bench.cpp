// objects_bench: the Objects tab at 100,000 objects. The tree line times one search keystroke
// (the rows rebuilt, then a 290 x 900 tree painted off-screen) against a 60 Hz frame.

#include "bench/bench_timing.h"
#include "platform/wl/dc.h"
#include "ui/objects/object_tree.h"
#include "ui/objects/objects_tab_state.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// 100,000 objects in groups of ten (every tenth an instancer of its own), one instance each.
std::shared_ptr<const SceneObjects> bigModel(std::uint32_t count) {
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
    t.model = bigModel(kItems);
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

}  // namespace

int main() {
    treeLine();
    return 0;
}
