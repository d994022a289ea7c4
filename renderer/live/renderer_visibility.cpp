// Live visibility: an instance is hidden by mask 0 and shown with its baseline mask again.
// With the patchable static top level the masks are patched in place; otherwise the named
// static instances move to the dynamic set, which is why the check pass counts them.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

bool isDynamic(const TopLevelState& top, std::uint32_t instance) {
    return std::binary_search(top.dynamicIds.begin(), top.dynamicIds.end(), instance);
}

}  // namespace

std::uint8_t Renderer::effectiveInstanceMask(std::uint32_t i) const {
    if (!liveScene_) return i < staticInstances_.size() ? static_cast<std::uint8_t>(staticInstances_[i].instanceMask()) : 0;
    const LiveSceneState& s = *liveScene_;
    if ((i < s.hiddenInstances.size() && s.hiddenInstances[i]) || (i < s.retiredInstances.size() && s.retiredInstances[i]) ||
        (i < s.viewerHidden.size() && s.viewerHidden[i]))
        return 0;
    return i < s.baselineMasks.size() ? s.baselineMasks[i] : 0xFF;
}

void Renderer::applyLiveVisibility(const std::vector<LiveVisibilityEdit>& edits, bool checkOnly) {
    if (edits.empty()) return;
    if (!liveScene_) throw std::runtime_error("Live visibility is not available for this scene");
    std::set<std::uint32_t> seen;
    std::uint64_t promotions = 0;
    for (const LiveVisibilityEdit& e : edits) {
        if (e.instance >= staticInstances_.size() || !seen.insert(e.instance).second)
            throw InstanceTransformError("Visibility names an unknown or duplicate instance " + std::to_string(e.instance));
        if (!isDynamic(top_, e.instance)) ++promotions;
    }
    // Without the patchable static level the static instances named move to the dynamic set;
    // a batch the move would refuse is refused here, before any mask changes.
    if (!top_.staticUpdatable) {
        if (promotions > kTransformBatchLimit) throw InstanceTransformError("Transform batch exceeds 4096 instances");
        if (top_.dynamicIds.size() + promotions > kDynamicLimitOrdinary)
            throw InstanceTransformError("Dynamic instance set exceeds 4096 instances");
    }
    if (checkOnly) return;

    const auto start = std::chrono::steady_clock::now();
    LiveSceneState& s = *liveScene_;
    std::uint8_t touched = 0;
    for (const LiveVisibilityEdit& e : edits)
        if (e.instance < emitters_.dependencyFlags.size()) touched |= emitters_.dependencyFlags[e.instance];
    if (s.hiddenInstances.size() < staticInstances_.size()) s.hiddenInstances.resize(staticInstances_.size(), 0);
    for (const LiveVisibilityEdit& e : edits) s.hiddenInstances[e.instance] = e.visible ? 0 : 1;
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };

    if (top_.staticUpdatable) {
        std::vector<std::uint32_t> ids;
        for (const LiveVisibilityEdit& e : edits) ids.push_back(e.instance);
        refreshInstanceMasks(ids);
        refreshLiveDependents(touched, true);
        log_stream::writeLine("LIVE VISIBILITY instances=" + std::to_string(edits.size()) +
                              " ms=" + log_stream::formatDefault(ms()));
        return;
    }
    std::vector<InstanceTransform> promote;
    bool dynamicChanged = false;
    for (const LiveVisibilityEdit& e : edits) {
        const std::uint32_t mask = effectiveInstanceMask(e.instance);
        RaytracingInstanceDesc& d = staticInstances_[e.instance];
        d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
        const auto it = std::lower_bound(top_.dynamicIds.begin(), top_.dynamicIds.end(), e.instance);
        if (it != top_.dynamicIds.end() && *it == e.instance) {
            RaytracingInstanceDesc& dyn = top_.dynamicDescs[it - top_.dynamicIds.begin()];
            if (dyn.instanceMask() != mask) {
                dyn.idAndMask = (dyn.idAndMask & 0xFFFFFFu) | (mask << 24);
                dynamicChanged = true;
            }
        } else {
            InstanceTransform t{e.instance, {}};
            std::memcpy(t.worldFromObject.data(), &d.transform[0][0], 48);
            promote.push_back(t);
        }
    }
    if (dynamicChanged) {
        void* mapped = nullptr;
        const sgpu::Range none{0, 0};
        gpu::throwIfFailed(top_.dynamicDescBuffer->map(0, &none, &mapped), "Live visibility upload");
        std::memcpy(mapped, top_.dynamicDescs.data(), top_.dynamicDescs.size() * 64);
        top_.dynamicDescBuffer->unmap(0, nullptr);
        top_.dynamicDirty = true;
    }
    if (!promote.empty()) bindInstanceTransforms(promote);
    refreshLiveDependents(touched, true);
    restartAccumulation(false);
    log_stream::writeLine("LIVE VISIBILITY instances=" + std::to_string(edits.size()) + " promoted=" +
                          std::to_string(promote.size()) + " ms=" + log_stream::formatDefault(ms()));
}
