// Simple versions of the live renderer updates that the scene build and the live instance
// transforms call: the check of a live move batch against the emitter table, and live
// visibility through the instance masks.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

// Looks at every move first and runs the emitter check once for the whole batch, as the table
// depends on all the moves together.
void Renderer::checkLiveTransforms(const std::vector<InstanceTransform>& batch) {
    bool emitterMoves = false;
    for (const InstanceTransform& t : batch) {
        checkInstanceTransform(t, scene_.staticInstances.size());
        // Flag value 2 marks an instance whose move concerns the emitter table. An instance beyond
        // the end of the flags counts as unmarked.
        if (t.instance < lights_.emitters.dependencyFlags.size() && (lights_.emitters.dependencyFlags[t.instance] & 2)) emitterMoves = true;
    }
    // A move that emitter sampling cannot take throws here, before anything moves.
    if (emitterMoves && lights_.emitters.on) {
        // The totals and the result are dropped; the call is made for the exception it may throw.
        double total = 0, skipped = 0;
        (void)rebuildEmitterTable(&batch, true, total, &skipped);
    }
}

// The flag is stored before the refresh because the mask is worked out from it. An index outside
// the list is ignored.
void Renderer::setInstanceHidden(std::uint32_t instance, bool hidden) {
    if (instance >= live_.liveHidden.size()) return;
    live_.liveHidden[instance] = hidden ? 1 : 0;
    refreshInstanceMasks({instance});
}

// Works out each instance's visibility mask again and writes it to the static description and,
// where there is one, the dynamic copy. Mask 0 hides an instance from every ray. Even an empty
// list restarts the accumulation.
void Renderer::refreshInstanceMasks(const std::vector<std::uint32_t>& instances) {
    if (!instances.empty()) core_.textureCensusRequested = true;
    bool dynamicChanged = false;
    const bool evicting = adaptiveHiddenEvictionActive();
    for (std::uint32_t i : instances) {
        if (i >= scene_.staticInstances.size()) continue;
        std::uint32_t mask = 0;
        if (live_.liveScene) {
            // The live state knows the baseline, hidden and retired instances.
            mask = effectiveInstanceMask(i);
        } else {
            // Without a live scene the mask is 0xFF, or 0x80 for glass while the occluder is on;
            // the hidden flag beats both and gives 0.
            std::uint32_t base = 0xFF;
            for (const auto& glass : lights_.emitters.glassInstances)
                if (glass.first == i && lights_.emitters.occluder) base = 0x80;
            mask = i < live_.liveHidden.size() && live_.liveHidden[i] ? 0 : base;
        }
        RaytracingInstanceDesc& d = scene_.staticInstances[i];
        // The mask is the top byte and the id the lower 24 bits: 0xFF000005 with mask 0x80 becomes
        // 0x80000005.
        d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
        if (scene_.top.staticUpdatable) {
            if (scene_.top.hiddenForEviction.size() < scene_.staticInstances.size())
                scene_.top.hiddenForEviction.resize(scene_.staticInstances.size(), 0);
            // Only instances below staticCount can count as evicted, and only while eviction is
            // active. The change flag is raised just when the stored value differs.
            const std::uint8_t hidden = evicting && mask == 0 && i < scene_.top.staticCount ? 1 : 0;
            if (scene_.top.hiddenForEviction[i] != hidden) {
                scene_.top.hiddenForEviction[i] = hidden;
                scene_.top.hiddenSetChanged = true;
            }
        }
        // The search needs dynamicIds in ascending order, and a position in it is also the index
        // into dynamicDescs.
        const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), i);
        if (it != scene_.top.dynamicIds.end() && *it == i) {
            RaytracingInstanceDesc& dyn = scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()];
            if (dyn.instanceMask() != mask) {
                dyn.idAndMask = (dyn.idAndMask & 0xFFFFFFu) | (mask << 24);
                dynamicChanged = true;
            }
        } else if (scene_.top.dirtyStaticIds.size() < 65536) {
            // Single instances are listed up to 65536 entries; beyond that one flag marks all of
            // them.
            markStaticInstanceDirty(i);
        } else {
            scene_.top.allStaticDirty = true;
        }
    }
    if (dynamicChanged) {
        if (scene_.top.staticUpdatable) {
            writeDynamicDescriptors();
        } else {
            void* mapped = nullptr;
            const sgpu::Range none{0, 0};
            gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Live instance upload");
            // The whole dynamic array is copied, at 64 bytes per description, even if one mask
            // changed.
            std::memcpy(mapped, scene_.top.dynamicDescs.data(), scene_.top.dynamicDescs.size() * 64);
            scene_.top.dynamicDescBuffer->unmap(0, nullptr);
            scene_.top.dynamicDirty = true;
        }
    }
    restartAccumulation(false);
}

// Moves visible glass instances to mask 0x80. Hidden ones keep 0, so this never brings an instance
// back into view.
void Renderer::maskGlassInstances() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint32_t> changed;
    for (const auto& glass : lights_.emitters.glassInstances) {
        const std::uint32_t i = glass.first;
        if (i >= scene_.staticInstances.size()) continue;
        // The live baseline must change as well, because refreshInstanceMasks takes its mask from
        // the live state when there is a live scene. A zero baseline stays zero.
        if (live_.liveScene && i < live_.liveScene->baselineMasks.size() && live_.liveScene->baselineMasks[i] != 0)
            live_.liveScene->baselineMasks[i] = 0x80;
        RaytracingInstanceDesc& d = scene_.staticInstances[i];
        // Instances that are hidden or already at 0x80 are left out of the changed list, so a
        // repeated call with nothing new causes no refresh or rebuild.
        if (d.instanceMask() == 0 || d.instanceMask() == 0x80) continue;
        d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (0x80u << 24);
        const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), i);
        if (it != scene_.top.dynamicIds.end() && *it == i) {
            RaytracingInstanceDesc& dyn = scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()];
            if (dyn.instanceMask() != 0) dyn.idAndMask = (dyn.idAndMask & 0xFFFFFFu) | (0x80u << 24);
        }
        changed.push_back(i);
    }
    if (!changed.empty()) {
        if (scene_.top.staticUpdatable) refreshInstanceMasks(changed);
        else rebuildTopLevel(scene_.top.dynamicIds, scene_.top.dynamicDescs);
    }
    log_stream::writeLine("OPAQUE OCCLUDER masks glass_instances=" + std::to_string(lights_.emitters.glassInstances.size()) +
                          " changed=" + std::to_string(changed.size()) + " ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
}
