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
    if (!live_.liveScene) return i < scene_.staticInstances.size() ? static_cast<std::uint8_t>(scene_.staticInstances[i].instanceMask()) : 0;
    const LiveSceneState& s = *live_.liveScene;
    if ((i < s.hiddenInstances.size() && s.hiddenInstances[i]) || (i < s.retiredInstances.size() && s.retiredInstances[i]) ||
        (i < s.viewerHidden.size() && s.viewerHidden[i]))
        return 0;
    return i < s.baselineMasks.size() ? s.baselineMasks[i] : 0xFF;
}

void Renderer::applyLiveVisibility(const std::vector<LiveVisibilityEdit>& edits, bool checkOnly) {
    if (edits.empty()) return;
    if (!live_.liveScene) throw std::runtime_error("Live visibility is not available for this scene");
    std::set<std::uint32_t> seen;
    std::uint64_t promotions = 0;
    for (const LiveVisibilityEdit& e : edits) {
        if (e.instance >= scene_.staticInstances.size() || !seen.insert(e.instance).second)
            throw InstanceTransformError("Visibility names an unknown or duplicate instance " + std::to_string(e.instance));
        if (!isDynamic(scene_.top, e.instance)) ++promotions;
    }
    // Without the patchable static level the static instances named move to the dynamic set;
    // a batch the move would refuse is refused here, before any mask changes.
    if (!scene_.top.staticUpdatable) {
        if (promotions > kTransformBatchLimit) throw InstanceTransformError("Transform batch exceeds 4096 instances");
        if (scene_.top.dynamicIds.size() + promotions > kDynamicLimitOrdinary)
            throw InstanceTransformError("Dynamic instance set exceeds 4096 instances");
    }
    if (checkOnly) return;

    const auto start = std::chrono::steady_clock::now();
    LiveSceneState& s = *live_.liveScene;
    std::uint8_t touched = 0;
    for (const LiveVisibilityEdit& e : edits)
        if (e.instance < lights_.emitters.dependencyFlags.size()) touched |= lights_.emitters.dependencyFlags[e.instance];
    if (s.hiddenInstances.size() < scene_.staticInstances.size()) s.hiddenInstances.resize(scene_.staticInstances.size(), 0);
    for (const LiveVisibilityEdit& e : edits) s.hiddenInstances[e.instance] = e.visible ? 0 : 1;
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(); };

    if (scene_.top.staticUpdatable) {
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
        RaytracingInstanceDesc& d = scene_.staticInstances[e.instance];
        d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
        const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), e.instance);
        if (it != scene_.top.dynamicIds.end() && *it == e.instance) {
            RaytracingInstanceDesc& dyn = scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()];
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
        gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Live visibility upload");
        std::memcpy(mapped, scene_.top.dynamicDescs.data(), scene_.top.dynamicDescs.size() * 64);
        scene_.top.dynamicDescBuffer->unmap(0, nullptr);
        scene_.top.dynamicDirty = true;
    }
    if (!promote.empty()) bindInstanceTransforms(promote);
    refreshLiveDependents(touched, true);
    restartAccumulation(false);
    log_stream::writeLine("LIVE VISIBILITY instances=" + std::to_string(edits.size()) + " promoted=" +
                          std::to_string(promote.size()) + " ms=" + log_stream::formatDefault(ms()));
}
