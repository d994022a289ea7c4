// The selection highlight: one primary run of instances (whose first instance the frame
// outlines or tints) and further runs; and the current transform of an instance.

#include <algorithm>
#include <cstring>

#include "renderer/renderer.h"

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kMaxRuns = 4096;

}  // namespace

void Renderer::selectInstances(std::uint32_t first, std::uint32_t count) {
    const std::uint64_t n = scene_.staticInstances.size();
    frame_.cursorPixel = kNone;
    for (std::uint32_t& word : frame_.selection) word = kNone;
    frame_.selectionDistance = -1.0f;
    frame_.selectionCount = 1;
    live_.selection = SelectionState{};
    if (first != kNone && first < n && count != 0) {
        frame_.selection[0] = first;
        live_.selection.selectedObject = first < live_.instanceObjects.size() ? live_.instanceObjects[first] : kNone;
        frame_.selectionCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, n - first));
    }
    // The outline draws what is selected.
    if (frame_.selection[0] == kNone)
        setOutlineSelection(-1, 0, {});
    else
        setOutlineSelection(frame_.selection[0], frame_.selectionCount, {});
    if (post_.outline.selectionTint) restartAccumulation(false);
}

void Renderer::selectInstanceRanges(const std::vector<InstanceRun>& runs) {
    const std::uint64_t n = scene_.staticInstances.size();
    std::vector<InstanceRun> kept;
    for (const InstanceRun& run : runs) {
        if (run.first == kNone || run.first >= n || run.count == 0) continue;
        kept.push_back({run.first, static_cast<std::uint32_t>(std::min<std::uint64_t>(run.count, n - run.first))});
        if (kept.size() == kMaxRuns) break;
    }
    if (kept.empty()) {
        selectInstances(kNone, 0);
        return;
    }
    selectInstances(kept[0].first, kept[0].count);
    live_.selection.extraRuns.assign(kept.begin() + 1, kept.end());
    // The outline's further ranges, under the generation the first run set.
    post_.outline.further.clear();
    for (std::size_t i = 1; i < kept.size(); ++i) post_.outline.further.push_back({kept[i].first, kept[i].count});
}

std::array<float, 12> Renderer::instanceTransform(std::uint32_t instance) const {
    std::array<float, 12> out{};
    if (instance < scene_.staticInstances.size()) std::memcpy(out.data(), instanceDescFor(instance).transform, sizeof(float) * 12);
    return out;
}
