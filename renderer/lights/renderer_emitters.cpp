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

// A single bit, ORed into an instance's dependency flags so that other bits in the byte survive.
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

// Looks the pipeline up by address under the map's mutex and returns a copy, which stays valid
// once the lock is gone. An unknown pipeline gives an empty path.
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

    lights_.emitters.sources = std::move(sources);
    // Sampling stays off while the shadow scenes, kernels and table are replaced, so an exception
    // in between leaves it off.
    lights_.emitters.on = false;
    lights_.emitters.glassInstances.clear();
    // The flags are indexed by instance number below, so they need one entry per static instance
    // before the loop.
    lights_.emitters.dependencyFlags.assign(scene_.staticInstances.size(), 0);
    scene_.shadowScenes = ShadowScenes{};
    for (const EmitterInstance& e : lights_.emitters.sources.instances) lights_.emitters.dependencyFlags[e.instance] |= kEmitterDependency;

    // Transparent-shadow kernels only where some face lets shadows through.
    lights_.emitters.transparentRequest = transparentShadows;
    // The request is stored as asked, even when no face here lets shadows through and the ordinary
    // kernels are used.
    const bool transparent = transparentShadows && lights_.emitters.sources.anyShadowGlass;
    if (transparent != frame_.shadow) selectShadowKernels(transparent);

    lights_.emitters.shadowModeWord = buildShadowCullScene(scene, transparent && shadowCull, faceCull);
    const int occluderSwitch = opaqueOccluderSwitch();
    // Switch value 2 turns the occluder on even with diagnostics, 1 gives way to them. The shadow
    // mode has to be exactly 1, which is tested before the occluder value is added to the word.
    lights_.emitters.occluder = lights_.emitters.shadowModeWord == 1 && (occluderSwitch == 2 || (occluderSwitch == 1 && !collectDiagnostics));
    if (lights_.emitters.occluder) {
        maskGlassInstances();
        buildOpaqueOccluderRest(scene);
        lights_.emitters.shadowModeWord += light_layout::kShadowModeOccluder;
    }
    log_stream::Line("OPAQUE OCCLUDER").field("on", lights_.emitters.occluder ? 1 : 0).write();

    // Read after the possible kernel switch above, so the word describes the kernels now selected.
    lights_.emitters.transparentKernelsWord = frame_.shadow ? 1u : 0u;
    lights_.emitters.diagnosticsWord = collectDiagnostics ? 1u : 0u;
    // The header goes into the same records that are uploaded below, so it has to be written
    // before the upload.
    writeEmitterHeader(records, total, lights_.emitters.shadowModeWord, lights_.emitters.transparentKernelsWord,
                       lights_.emitters.diagnosticsWord);
    lights_.emitters.totalArea = total;
    // One record is the header: 13 records mean 12 triangles. An empty vector would wrap around
    // here.
    lights_.emitters.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
    // A scene without emissive instances still gets a table, but sampling stays off.
    lights_.emitters.on = !lights_.emitters.sources.instances.empty();

    resetCommandList();
    ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
    // The GPU has to finish the copy before its staging memory is released and the old table is
    // replaced.
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    lights_.emitters.table = std::move(table);
    lights_.emitters.setUp = true;

    log_stream::Line("EMITTER NEE")
        .field("triangles", lights_.emitters.triangleCount)
        .field("total_world_area", log_stream::formatDefault(total))
        .field("skipped_area", log_stream::formatDefault(skipped))
        .write();
}

// Computes records from the stored sources and the current instance descriptors, without uploading
// them or changing the table in use. The caller writes the header.
EmitterRecords Renderer::rebuildEmitterTable(const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                                             double* skippedArea) {
    return buildEmitterCdf(lights_.emitters.sources, currentDescriptors(), batch, live, totalArea, skippedArea);
}

// Replaces the whole table, not just its header: the areas are recomputed from the current
// descriptors, while the three mode words are those of the last enableEmitterSampling. The source
// lists and the on state stay as they are.
void Renderer::uploadEmitterHeader() {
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
    lights_.emitters.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
}

// Copies the counters to a readback buffer and waits for the GPU, so a call stalls the caller.
std::vector<std::uint32_t> Renderer::readEmitterDiagnostics() {
    const std::uint64_t bytes = std::uint64_t(light_layout::kDiagnosticCounterWords) * 4;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    // The counters rest in the UnorderedAccess state; the second barrier returns them to it, since
    // the next use and the next call here start from that state.
    transitionBarrier(lights_.emitters.counters.get(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, lights_.emitters.counters.get(), 0, bytes);
    transitionBarrier(lights_.emitters.counters.get(), sgpu::ResourceStates::CopySource, sgpu::ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    // Mapping before this wait could read the buffer before the copy has run.
    submitAndWait();

    std::vector<std::uint32_t> counters(light_layout::kDiagnosticCounterWords);
    const sgpu::Range whole{0, std::size_t(bytes)};
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, &whole, &mapped), "Emitter diagnostic readback");
    std::memcpy(counters.data(), mapped, bytes);
    // The range given to map covers what the CPU reads; the empty one given to unmap says that it
    // wrote nothing.
    const sgpu::Range nothing{};
    readback->unmap(0, &nothing);
    return counters;
}

std::string Renderer::emitterDiagnosticsText() {
    // The leading :: reaches the free function; without it the name would find this member, which
    // takes no arguments.
    return ::emitterDiagnosticsText(readEmitterDiagnostics(), lights_.emitters.counterEnd);
}
