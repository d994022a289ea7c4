// Emitter sampling: the emissive source lists and the area CDF table the trace kernels
// pick emissive triangles from, the transparent-shadow kernel choice, the shadow-cull scene
// of shadow-glass instances, and the diagnostics counters.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/emitter_diagnostics.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "scene/shadow_glass.h"

namespace {

// Bits in emitters_.dependencyFlags, which holds one byte per static instance. An instance that
// both emits and carries shadow glass ends up with 3 (1 | 2), so each writer must OR its bit in,
// not assign it.
constexpr std::uint8_t kGlassDependency = 1;
constexpr std::uint8_t kEmitterDependency = 2;

// HALCYTE_OPAQUE_OCCLUDER: "1" or "2" exactly, anything else 0; read once per process.
int opaqueOccluderSwitch() {
    static const int value = [] {
        const char* v = std::getenv("HALCYTE_OPAQUE_OCCLUDER");
        // Building a std::string from a null pointer is undefined, so an unset variable has to
        // return first.
        if (!v) return 0;
        const std::string text = v;
        return text == "1" ? 1 : text == "2" ? 2 : 0;
    }();
    return value;
}

}  // namespace

std::filesystem::path Renderer::kernelPathOf(const sgpu::PipelineState* pipeline) {
    // The path is returned by value, so the caller's copy stays valid after the lock is released.
    // An unknown pipeline gives an empty path.
    std::lock_guard<std::mutex> lock(kernelMapMutex_);
    auto it = kernelPaths_.find(pipeline);
    return it == kernelPaths_.end() ? std::filesystem::path() : it->second;
}

void Renderer::enableEmitterSampling(const Asset& scene, bool collectDiagnostics, bool transparentShadows,
                                     bool shadowCull, bool faceCull) {
    // Everything that can refuse the scene runs before any state changes, so a refused
    // enable leaves the previous table and its source lists together.
    EmissiveSources sources = collectEmissiveSources(scene);
    double total = 0, skipped = 0;
    EmitterRecords records = buildEmitterCdf(sources, staticInstances_, nullptr, false, total, &skipped);

    emitters_.sources = std::move(sources);
    // Stays off while kernels, cull scene and header are replaced, so a throw from any of these
    // leaves sampling disabled.
    emitters_.on = false;
    emitters_.glassInstances.clear();
    // Clears both bits left by an earlier enable. It must come before buildShadowCullScene, which
    // ORs the glass bit into this same array.
    emitters_.dependencyFlags.assign(staticInstances_.size(), 0);
    for (const EmitterInstance& e : emitters_.sources.instances) emitters_.dependencyFlags[e.instance] |= kEmitterDependency;

    // Transparent-shadow kernels only where some face lets shadows through.
    emitters_.transparentRequest = transparentShadows;
    const bool transparent = transparentShadows && emitters_.sources.anyShadowGlass;
    // Reloads only when the kind changes, because selectShadowKernels also throws away the derived
    // pipelines.
    if (transparent != shadow_) selectShadowKernels(transparent);

    emitters_.shadowModeWord = buildShadowCullScene(scene, transparent && shadowCull, faceCull);
    const int occluderSwitch = opaqueOccluderSwitch();
    // The word must still be the bare mode here, since the next step adds the occluder flag to it.
    // Switch 2 turns the occluder on whenever the mode is 1; switch 1 does so only when no
    // diagnostics are collected.
    emitters_.occluder = emitters_.shadowModeWord == 1 && (occluderSwitch == 2 || (occluderSwitch == 1 && !collectDiagnostics));
    if (emitters_.occluder) emitters_.shadowModeWord += light_layout::kShadowModeOccluder;
    log_stream::Line("OPAQUE OCCLUDER").field("on", emitters_.occluder ? 1 : 0).write();

    // Taken from the kernels actually loaded, not from the request: transparentShadows on a scene
    // without shadow glass still writes 0.
    emitters_.transparentKernelsWord = shadow_ ? 1u : 0u;
    emitters_.diagnosticsWord = collectDiagnostics ? 1u : 0u;
    writeEmitterHeader(records, total, emitters_.shadowModeWord, emitters_.transparentKernelsWord,
                       emitters_.diagnosticsWord);
    emitters_.totalArea = total;
    // The table has one record more than it has triangles, so 5 records mean 4 triangles. An empty
    // vector would wrap around, so buildEmitterCdf must return at least one record.
    emitters_.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
    emitters_.on = !emitters_.sources.instances.empty();

    resetCommandList();
    ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
    submitAndWait();
    // Staging memory may go only after submitAndWait, when the GPU has finished copying from it.
    releaseKeptResources(uploadStaging_);
    emitters_.table = std::move(table);
    emitters_.setUp = true;

    log_stream::Line("EMITTER NEE")
        .field("triangles", emitters_.triangleCount)
        .field("total_world_area", log_stream::formatDefault(total))
        .field("skipped_area", log_stream::formatDefault(skipped))
        .write();
}

// Reuses the sources stored by enableEmitterSampling. Nothing is uploaded here; storing the
// records and totals is left to the caller.
EmitterRecords Renderer::rebuildEmitterTable(const std::vector<InstanceTransform>* batch, bool live, double& totalArea,
                                             double* skippedArea) {
    return buildEmitterCdf(emitters_.sources, staticInstances_, batch, live, totalArea, skippedArea);
}

// Replaces the record table as well as the header, this time built with live set. The three mode
// words are reused as enableEmitterSampling left them, so that must have run first.
void Renderer::uploadEmitterHeader() {
    double total = 0, skipped = 0;
    EmitterRecords records = rebuildEmitterTable(nullptr, true, total, &skipped);
    writeEmitterHeader(records, total, emitters_.shadowModeWord, emitters_.transparentKernelsWord,
                       emitters_.diagnosticsWord);
    resetCommandList();
    ResourceRef table = uploadBuffer(records.data(), records.size() * sizeof(records[0]), "emitter records");
    submitAndWait();
    releaseKeptResources(uploadStaging_);
    emitters_.table = std::move(table);
    emitters_.totalArea = total;
    emitters_.triangleCount = static_cast<std::uint32_t>(records.size() - 1);
}

void Renderer::selectShadowKernels(bool transparent) {
    // Loaded before anything else changes: if the load throws, shadow_ and the derived kernels
    // still match the old main kernel.
    mainKernel_ = loadKernel(kernelFolder_ / (transparent ? "ray-shadow.dxil" : "ray.dxil"));
    // Derived kernels were built for the other kind; they load again on demand.
    for (FamilySlot& slot : variants_) {
        slot.pipelines.clear();
        slot.delta.reset();
        slot.key = -1;
    }
    shadow_ = transparent;
}

// Returns the mode word: 0 for no culling, 1 when a glass TLAS was built, 2 when culling is on but
// no instance has glass. The old TLAS is dropped first, so modes 0 and 2 leave none behind.
// dependencyFlags must already be sized to staticInstances_.
std::uint32_t Renderer::buildShadowCullScene(const Asset& scene, bool enabled, bool faceCull) {
    emitters_.glassTlas.reset();
    emitters_.glassInstances.clear();
    if (!enabled) {
        log_stream::writeLine("SHADOW CULL mode=0 requested=0");
        return 0;
    }

    // Glass meshes: meshes with at least one shadow-glass face.
    std::vector<std::uint8_t> glassMesh(scene.meshes.size(), 0);
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const AssetMesh& mesh = scene.meshes[m];
        // Stops at the first glass face. Faces are numbered across the whole scene: with
        // firstTriangle 100, t = 3 tests face 103.
        for (std::uint32_t t = 0; t < mesh.triangleCount && !glassMesh[m]; ++t)
            glassMesh[m] = isShadowGlassFace(scene, std::uint64_t(mesh.firstTriangle) + t);
    }
    // An instance with no mesh entry maps to the largest size_t, which fails the range check in
    // isGlass and so counts as not glass.
    auto meshOf = [&](std::size_t i) -> std::size_t { return i < instanceMesh_.size() ? instanceMesh_[i] : ~std::size_t(0); };
    auto isGlass = [&](std::size_t i) { return meshOf(i) < glassMesh.size() && glassMesh[meshOf(i)]; };
    // One moving glass instance turns culling off for the whole scene, before any instance is
    // listed or flagged.
    if (movingInstance_ < staticInstances_.size() && isGlass(movingInstance_)) {
        log_stream::writeLine("SHADOW CULL mode=0 moving_glass=1");
        return 0;
    }

    // Every glass mesh traces with its own bottom level: the cut-down structures of face
    // cull are not built, so both counts hold whole meshes.
    std::uint64_t used = 0, full = 0;
    // Counted per mesh, not per instance: a 10-triangle glass mesh placed three times adds 10.
    for (std::size_t m = 0; m < scene.meshes.size(); ++m)
        if (glassMesh[m]) {
            used += scene.meshes[m].triangleCount;
            full += scene.meshes[m].triangleCount;
        }
    (void)faceCull;
    for (std::size_t i = 0; i < staticInstances_.size(); ++i) {
        if (i == movingInstance_ || !isGlass(i)) continue;
        // Only the GPU address is stored, which holds no reference, so blas_ must keep the bottom
        // level alive as long as this list is used.
        emitters_.glassInstances.push_back({std::uint32_t(i), blas_[meshOf(i)]->getGPUVirtualAddress()});
        emitters_.dependencyFlags[i] |= kGlassDependency;
    }
    // rebuildShadowGlassScene takes front() of this list, so an empty one must not reach it.
    if (emitters_.glassInstances.empty()) {
        log_stream::writeLine("SHADOW CULL mode=2 instances=0");
        return 2;
    }
    rebuildShadowGlassScene();
    log_stream::Line("SHADOW CULL")
        .field("mode", 1)
        .field("instances", emitters_.glassInstances.size())
        .field("triangles", used)
        .field("original_triangles", full)
        .write();
    return 1;
}

// Needs a non-empty glassInstances. Instance descriptions are fetched again on each call, while
// the bottom-level addresses come from the stored list. The new TLAS replaces the old one only
// after its build has finished on the GPU.
void Renderer::rebuildShadowGlassScene() {
    std::vector<sgpu::InstanceDesc> descs;
    auto describe = [&](std::uint32_t instance, std::uint64_t blas, std::uint32_t mask) {
        SceneInstance copy = instanceDescFor(instance);
        // Mask in the top 8 bits, instance index in the low 24: mask 1 with instance 5 gives
        // 0x01000005. The ID is thus the static instance index, not the position in descs, which
        // shifts when instances are skipped.
        copy.idAndMask = (mask << 24) | (instance & 0xFFFFFFu);
        copy.mesh = blas;
        sgpu::InstanceDesc desc;
        // Copies raw bytes, so SceneInstance must match the layout of InstanceDesc and be no
        // larger.
        std::memcpy(&desc, &copy, sizeof copy);
        descs.push_back(desc);
    };
    for (const auto& [instance, blas] : emitters_.glassInstances) {
        const std::uint32_t mask = instanceDescFor(instance).instanceMask();
        // A zero mask can't be hit by any ray, so such instances are left out of the build.
        if (mask != 0) describe(instance, blas, emitters_.occluder ? 1u : mask);
    }
    // With every instance masked out, one entry of mask 0 keeps the TLAS non-empty while no ray
    // can hit it.
    if (descs.empty()) describe(emitters_.glassInstances.front().first, emitters_.glassInstances.front().second, 0);

    sgpu::BuildRaytracingAccelerationStructureInputs top;
    top.type = sgpu::AccelerationStructureType::TopLevel;
    top.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    top.numDescs = static_cast<std::uint32_t>(descs.size());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    device_->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    ResourceRef tlas = createBuffer(std::max<std::uint64_t>(pre.resultDataMaxSizeInBytes, 256), sgpu::HeapType::Default,
                                    sgpu::ResourceStates::RaytracingAccelerationStructure, true, "shadow glass TLAS");
    ResourceRef scratch = createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256), sgpu::HeapType::Default,
                                       sgpu::ResourceStates::UnorderedAccess, true, "shadow glass TLAS scratch");
    resetCommandList();
    ResourceRef instances =
        uploadBuffer(descs.data(), descs.size() * sizeof(descs[0]), "shadow glass TLAS instance descs");
    // build.inputs takes a copy of top, so the address has to be set before that. The size query
    // above needs only the count and flags.
    top.instanceDescs = instances->getGPUVirtualAddress();
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top;
    build.destAccelerationStructureData = tlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
    list_->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(tlas.get());
    // The recorded build refers to these buffers by address alone, so they must outlive its
    // execution.
    keptAlive_.push_back(scratch);
    keptAlive_.push_back(instances);
    submitAndWait();
    releaseKeptResources(uploadStaging_);
    emitters_.glassTlas = std::move(tlas);
}

std::vector<std::uint32_t> Renderer::readEmitterDiagnostics() {
    const std::uint64_t bytes = std::uint64_t(light_layout::kDiagnosticCounterWords) * 4;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    // Expects the counters in UnorderedAccess and puts them back there after the copy, ready for
    // the next trace.
    transitionBarrier(emitters_.counters.get(), sgpu::ResourceStates::UnorderedAccess, sgpu::ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, emitters_.counters.get(), 0, bytes);
    transitionBarrier(emitters_.counters.get(), sgpu::ResourceStates::CopySource, sgpu::ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();

    std::vector<std::uint32_t> counters(light_layout::kDiagnosticCounterWords);
    const sgpu::Range whole{0, std::size_t(bytes)};
    void* mapped = nullptr;
    // Mapped only after submitAndWait; earlier, the copy might not have reached the buffer.
    gpu::throwIfFailed(readback->map(0, &whole, &mapped), "Emitter diagnostic readback");
    std::memcpy(counters.data(), mapped, bytes);
    // An empty written range tells the driver that the CPU changed nothing.
    const sgpu::Range nothing{};
    readback->unmap(0, &nothing);
    return counters;
}

std::string Renderer::emitterDiagnosticsText() {
    // The leading :: is needed: without it the name finds this member function, which hides the
    // free one.
    return ::emitterDiagnosticsText(readEmitterDiagnostics(), emitters_.counterEnd);
}
