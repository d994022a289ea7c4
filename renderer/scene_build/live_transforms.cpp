// Live instance transforms: a batch of new transforms is checked whole, its instances join
// the dynamic set of the top-level structures, their descriptors are written, and the
// structure work waits for the next frame; what depends on instance positions (emitter
// table, shadow-glass scene) is refreshed and the accumulation restarts.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace {

constexpr std::uint8_t kGlassDependency = 1;
constexpr std::uint8_t kEmitterDependency = 2;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool sameDescriptors(const std::vector<RaytracingInstanceDesc>& a, const std::vector<RaytracingInstanceDesc>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 64) == 0);
}

}  // namespace

// The frame driver restarts on its next frame when the live transforms moved an instance.
void Renderer::restartAccumulation(bool deferred) {
    if (deferred) {
        scene_.motion.moved = true;
        frame_.objectMovedPending = true;
        return;
    }
    if (scene_.motion.restartsHeld) return;
    scene_.motion.accumulated = false;
    scene_.motion.denoiserHistory = false;
    scene_.motion.nrdHistoryReset = true;
    frame_.objectMovedPending = true;
}

void Renderer::applyInstanceTransforms(const std::vector<InstanceTransform>& batch) {
    if (batch.empty()) return;
    std::uint8_t flags = 0;
    for (const InstanceTransform& t : batch)
        if (t.instance < lights_.emitters.dependencyFlags.size()) flags |= lights_.emitters.dependencyFlags[t.instance];
    if (flags == 0) {
        bindInstanceTransforms(batch);
        return;
    }
    checkLiveTransforms(batch);
    bindInstanceTransforms(batch);
    refreshLiveDependents(flags, true);
}

void Renderer::bindInstanceTransforms(const std::vector<InstanceTransform>& batch) {
    // 1-4. Everything that can refuse the batch runs before anything changes.
    if (batch.size() > kTransformBatchLimit) throw InstanceTransformError("Transform batch exceeds 4096 instances");
    for (const InstanceTransform& t : batch) checkInstanceTransform(t, scene_.staticInstances.size());
    const std::vector<std::uint32_t> ids = distinctInstanceIds(batch);
    std::vector<std::uint32_t> set;
    set.reserve(scene_.top.dynamicIds.size() + ids.size());
    std::set_union(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), ids.begin(), ids.end(), std::back_inserter(set));
    const std::size_t limit = scene_.top.staticUpdatable ? kDynamicLimitLiveStatic : kDynamicLimitOrdinary;
    if (set.size() > limit)
        throw InstanceTransformError("Dynamic instance set exceeds " + std::to_string(limit) + " instances");

    // 5. The new descriptors start as the current ones.
    std::vector<RaytracingInstanceDesc> descs;
    descs.reserve(set.size());
    for (std::uint32_t id : set) descs.push_back(instanceDescFor(id));

    // 6. The motion step remembers where each instance started.
    if (scene_.motion.startTransformsRecorded)
        for (const InstanceTransform& t : batch)
            if (!scene_.motion.stepStart.count(t.instance)) {
                std::array<float, 12> m;
                std::memcpy(m.data(), instanceDescFor(t.instance).transform, 48);
                scene_.motion.stepStart.emplace(t.instance, m);
            }

    // 7. The new transforms; the moving instance keeps the frame's offset.
    float movingBase[3] = {scene_.top.movingBase[0], scene_.top.movingBase[1], scene_.top.movingBase[2]};
    for (const InstanceTransform& t : batch) {
        const std::size_t k = std::lower_bound(set.begin(), set.end(), t.instance) - set.begin();
        std::memcpy(descs[k].transform, t.worldFromObject.data(), 48);
        if (t.instance == scene_.top.movingInstance)
            for (int r = 0; r < 3; ++r) {
                movingBase[r] = t.worldFromObject[4 * r + 3];
                descs[k].transform[r][3] = movingBase[r] + scene_.top.movingOffset[r];
            }
    }

    // 8. A repeated batch costs nothing.
    const bool setChanged = set != scene_.top.dynamicIds;
    if (!setChanged && sameDescriptors(descs, scene_.top.dynamicDescs)) return;

    const auto start = std::chrono::steady_clock::now();
    auto install = [&] {
        scene_.top.dynamicIds = std::move(set);
        scene_.top.dynamicDescs = std::move(descs);
        std::memcpy(scene_.top.movingBase, movingBase, sizeof movingBase);
        scene_.top.movingSlot = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), scene_.top.movingInstance) -
                          scene_.top.dynamicIds.begin();
    };
    if (scene_.top.staticUpdatable) {
        // 9. Live static mode: promoted instances only mask their static copy.
        std::size_t promoted = 0;
        if (setChanged)
            for (std::uint32_t id : set)
                if (id < scene_.top.staticCount && !std::binary_search(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), id)) {
                    scene_.top.dirtyStaticIds.push_back(id);
                    ++promoted;
                }
        install();
        writeDynamicDescriptors();
        restartAccumulation(scene_.motion.startTransformsRecorded && (!setChanged || scene_.motion.motionStepOpen));
        if (setChanged)
            log_stream::writeLine("LIVE INSTANCE BIND dynamic=" + std::to_string(scene_.top.dynamicIds.size()) +
                                  " promoted=" + std::to_string(promoted) +
                                  " refit=1 ms=" + std::to_string(static_cast<long long>(msSince(start))));
        return;
    }
    // 10. Ordinary mode: the same set is rewritten in place, a new set rebuilds both structures.
    std::uint32_t staticCount = 0;
    if (!setChanged) {
        void* mapped = nullptr;
        const sgpu::Range none{0, 0};
        gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Live instance upload");
        std::memcpy(mapped, descs.data(), descs.size() * 64);
        const sgpu::Range written{0, descs.size() * 64};
        scene_.top.dynamicDescBuffer->unmap(0, &written);
        scene_.top.dynamicDirty = true;
    } else {
        rebuildTopLevel(set, descs, &staticCount);
    }
    const double ms = msSince(start);
    install();
    restartAccumulation(scene_.motion.motionStepOpen);
    if (setChanged)
        log_stream::writeLine("LIVE INSTANCE BIND dynamic=" + std::to_string(scene_.top.dynamicIds.size()) +
                              " static=" + std::to_string(staticCount) +
                              " ms=" + std::to_string(static_cast<long long>(ms)));
}

std::vector<RaytracingInstanceDesc> Renderer::currentDescriptors() const {
    std::vector<RaytracingInstanceDesc> current = scene_.staticInstances;
    for (std::size_t k = 0; k < scene_.top.dynamicIds.size(); ++k)
        if (scene_.top.dynamicIds[k] < current.size()) current[scene_.top.dynamicIds[k]] = scene_.top.dynamicDescs[k];
    return current;
}

void Renderer::refreshLiveDependents(std::uint8_t flags, bool restart) {
    const auto start = std::chrono::steady_clock::now();
    const bool emitters = (flags & kEmitterDependency) && lights_.emitters.on;
    const bool glass = (flags & kGlassDependency) && !lights_.emitters.glassInstances.empty();
    if (!emitters && !glass) return;
    std::uint32_t triangles = 0;
    if (emitters) {
        double total = 0, skipped = 0;
        EmitterRecords records = rebuildEmitterTable(nullptr, true, total, &skipped);
        writeEmitterHeader(records, total, lights_.emitters.shadowModeWord, lights_.emitters.transparentKernelsWord,
                           lights_.emitters.diagnosticsWord);
        resetCommandList();
        ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
        submitAndWait();
        releaseKeptResources(core_.uploadStaging);
        lights_.emitters.table = std::move(table);
        lights_.emitters.totalArea = total;
        triangles = static_cast<std::uint32_t>(records.size() - 1);
        lights_.emitters.triangleCount = triangles;
    }
    if (glass) rebuildShadowGlassScene();
    if (restart) {
        if (scene_.motion.motionStepOpen) {
            scene_.motion.restartRequested = true;
        } else if (!scene_.motion.restartsHeld) {
            scene_.motion.accumulated = false;
            frame_.objectMovedPending = true;
        }
    }
    log_stream::writeLine(std::string("LIVE DEPENDENTS emitters=") + (emitters ? "1" : "0") +
                          " triangles=" + std::to_string(triangles) + " glass=" + (glass ? "1" : "0") +
                          " ms=" + std::to_string(static_cast<long long>(msSince(start))));
}
