// Emitter sampling: the emissive source lists and the area CDF table the trace kernels
// pick emissive triangles from, the transparent-shadow kernel choice, and the diagnostics
// counters. The shadow scenes it starts are in scene_build/shadow.cpp.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/lights/emitter_diagnostics.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "scene/shadow_glass.h"

namespace {

constexpr std::uint8_t kEmitterDependency = 2;

// HALCYTE_OPAQUE_OCCLUDER: "1" or "2" exactly, anything else 0; read once per process.
int opaqueOccluderSwitch() {
    static const int value = [] {
        const char* v = std::getenv("HALCYTE_OPAQUE_OCCLUDER");
        if (!v) return 0;
        const std::string text = v;
        return text == "1" ? 1 : text == "2" ? 2 : 0;
    }();
    return value;
}

}  // namespace

std::filesystem::path Renderer::kernelPathOf(const sgpu::PipelineState* pipeline) {
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    auto it = core_.kernelPaths.find(pipeline);
    return it == core_.kernelPaths.end() ? std::filesystem::path() : it->second;
}

void Renderer::enableEmitterSampling(const Asset& scene, bool collectDiagnostics, bool transparentShadows,
                                     bool shadowCull, bool faceCull) {
    // Everything that can refuse the scene runs before any state changes, so a refused
    // enable leaves the previous table and its source lists together.
    EmissiveSources sources = collectEmissiveSources(scene);
    double total = 0, skipped = 0;
    const std::vector<RaytracingInstanceDesc> current = currentDescriptors();
    EmitterRecords records = buildEmitterCdf(sources, current, nullptr, false, total, &skipped);

    emitters_.sources = std::move(sources);
    emitters_.on = false;
    emitters_.glassInstances.clear();
    emitters_.dependencyFlags.assign(scene_.staticInstances.size(), 0);
    scene_.shadowScenes = ShadowScenes{};
    for (const EmitterInstance& e : emitters_.sources.instances) emitters_.dependencyFlags[e.instance] |= kEmitterDependency;

    // Transparent-shadow kernels only where some face lets shadows through.
    emitters_.transparentRequest = transparentShadows;
    const bool transparent = transparentShadows && emitters_.sources.anyShadowGlass;
    if (transparent != frame_.shadow) selectShadowKernels(transparent);

    emitters_.shadowModeWord = buildShadowCullScene(scene, transparent && shadowCull, faceCull);
    const int occluderSwitch = opaqueOccluderSwitch();
    emitters_.occluder = emitters_.shadowModeWord == 1 && (occluderSwitch == 2 || (occluderSwitch == 1 && !collectDiagnostics));
    if (emitters_.occluder) {
        maskGlassInstances();
        buildOpaqueOccluderRest(scene);
        emitters_.shadowModeWord += light_layout::kShadowModeOccluder;
    }
    log_stream::Line("OPAQUE OCCLUDER").field("on", emitters_.occluder ? 1 : 0).write();

    emitters_.transparentKernelsWord = frame_.shadow ? 1u : 0u;
    emitters_.diagnosticsWord = collectDiagnostics ? 1u : 0u;
    writeEmitterHeader(records, total, emitters_.shadowModeWord, emitters_.transparentKernelsWord,
                       emitters_.diagnosticsWord);
    emitters_.totalArea = total;
    emitters_.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
    emitters_.on = !emitters_.sources.instances.empty();

    resetCommandList();
    ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    emitters_.table = std::move(table);
    emitters_.setUp = true;

    log_stream::Line("EMITTER NEE")
        .field("triangles", emitters_.triangleCount)
        .field("total_world_area", log_stream::formatDefault(total))
        .field("skipped_area", log_stream::formatDefault(skipped))
        .write();
}

EmitterRecords Renderer::rebuildEmitterTable(const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                                             double* skippedArea) {
    return buildEmitterCdf(emitters_.sources, currentDescriptors(), batch, live, totalArea, skippedArea);
}

void Renderer::uploadEmitterHeader() {
    double total = 0, skipped = 0;
    EmitterRecords records = rebuildEmitterTable(nullptr, true, total, &skipped);
    writeEmitterHeader(records, total, emitters_.shadowModeWord, emitters_.transparentKernelsWord,
                       emitters_.diagnosticsWord);
    resetCommandList();
    ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    emitters_.table = std::move(table);
    emitters_.totalArea = total;
    emitters_.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
}

std::vector<std::uint32_t> Renderer::readEmitterDiagnostics() {
    const std::uint64_t bytes = std::uint64_t(light_layout::kDiagnosticCounterWords) * 4;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(emitters_.counters.get(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, emitters_.counters.get(), 0, bytes);
    transitionBarrier(emitters_.counters.get(), sgpu::ResourceStates::CopySource, sgpu::ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();

    std::vector<std::uint32_t> counters(light_layout::kDiagnosticCounterWords);
    const sgpu::Range whole{0, std::size_t(bytes)};
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, &whole, &mapped), "Emitter diagnostic readback");
    std::memcpy(counters.data(), mapped, bytes);
    const sgpu::Range nothing{};
    readback->unmap(0, &nothing);
    return counters;
}

std::string Renderer::emitterDiagnosticsText() {
    return ::emitterDiagnosticsText(readEmitterDiagnostics(), emitters_.counterEnd);
}
