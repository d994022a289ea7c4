/*
 * Puts all that the trace kernels read onto the command list: scene buffers, images, frame
 * constants and the frame environment. The environment is evaluated from the effective lighting
 * settings with the traced path depth filled in, then patched word by word, and uploaded last.
 * Small helpers work out the path depth and the light candidate counts. The bindings must be
 * applied again after a list reset or a change to the kernel words, as the band loop does for each
 * band.
 */
#include "renderer/frame/trace_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer/core/render_switches.h"
#include "renderer/renderer.h"
#include "renderer/sky/cloud_gpu_bake.h"
#include "renderer/sky/constant_environment.h"

namespace {

namespace lw = lighting::word;
using namespace frame_contract;

// Offsets count bytes, and the integer's bits are stored unconverted, unlike a count passed
// through putFloat.
void putWord(FrameEnvironmentBytes& env, std::uint32_t offset, std::uint32_t value) {
    std::memcpy(env.data() + offset, &value, 4);
}
void putFloat(FrameEnvironmentBytes& env, std::uint32_t offset, float value) { std::memcpy(env.data() + offset, &value, 4); }

}  // namespace

// Returns -1 for no override, else 0 to 32: "12" gives 12, "100" gives 32, "-5" gives -1. Text
// without a leading number gives 0, which is an override and not the same as unset. Eight or more
// characters give 0 before any parsing.
int lightCandidatesFrom(const char* value) {
    if (!value) return -1;
    if (std::strlen(value) >= 8) return 0;
    const long n = std::strtol(value, nullptr, 10);
    return n < 0 ? -1 : static_cast<int>(std::min(n, 32L));
}

// The environment variable is read on the first call only; later changes to it have no effect in
// this process.
int lightCandidatesOption() {
    static const int option = lightCandidatesFrom(std::getenv("HALCYTE_LIGHT_CANDIDATES"));
    return option;
}

// Returns the depth for the lighting settings and sets the whole-number trace depth word beside
// it. The cap applies before the raise: with a cap of 2, a depth of 3 becomes 2 and is no longer
// raised, while without a cap (0) an idle or final frame turns 3 into 8.
float tracedPathDepth(float depth, std::uint32_t depthCap, bool idleDepth, bool finalDepth, bool lightCacheActive,
                      float lightCacheDepth, std::uint32_t& traceDepthWord) {
    // With the cap as first argument, std::min also returns the cap for a NaN depth.
    if (depthCap > 0) depth = std::min(static_cast<float>(depthCap), depth);
    if (idleDepth && depth == 3.0f) depth = 8;
    if (finalDepth && depth == 3.0f) depth = 8;
    // The light cache overrides cap and raise alike: its own depth is returned and the word is 0.
    if (lightCacheActive) {
        traceDepthWord = 0;
        return lightCacheDepth;
    }
    // Only the word is rounded and limited: 2.5 gives the word 3 but returns 2.5, and 12 gives 8
    // but returns 12. A non-finite depth gives the word 0.
    traceDepthWord = std::isfinite(depth) ? static_cast<std::uint32_t>(std::clamp(std::round(depth), 0.0f, 8.0f)) : 0;
    return depth;
}

// An override sets both counts to the same number, moving or not; otherwise a moving frame gets 4
// and 2, a still one 16 and 8.
void lightCandidates(bool movingFrame, float& first, float& second) {
    const int option = lightCandidatesOption();
    first = static_cast<float>(option >= 0 ? option : movingFrame ? 4 : 16);
    second = static_cast<float>(option >= 0 ? option : movingFrame ? 2 : 8);
}

void TraceBindings::apply(bool prepareNrdTextures) { renderer->applyTraceBindings(*this, prepareNrdTextures); }

// Besides recording, this writes the trace depth word back into b and keeps the environment in
// frame_.lastEnvironment. The linear image, the auxiliary buffer and both constant buffers must
// exist already, as they have no fallback here.
void Renderer::applyTraceBindings(TraceBindings& b, bool prepareNrdTextures) {
    // Root signature, pipeline and heap.
    core_.list->setComputeRootSignature(core_.rootSignature.get());
    core_.list->setPipelineState(b.pipeline);
    sgpu::DescriptorHeap* heaps[] = {core_.heap.get()};
    // The heap is set before the descriptor tables below, because tables refer to the heap bound
    // at that time and a heap change invalidates them.
    core_.list->setDescriptorHeaps(1, heaps);

    // The scene's pieces; what a scene does not have (a scene without meshes has no
    // geometry or structures yet) is an empty buffer.
    const sgpu::GpuVirtualAddress none = emptyBuffer()->getGPUVirtualAddress();
    auto address = [none](const ResourceRef& r) { return r ? r->getGPUVirtualAddress() : none; };
    core_.list->setComputeRootShaderResourceView(kRootStaticTlas, address(scene_.tlas));
    core_.list->setComputeRootShaderResourceView(kRootVertexPositions, address(scene_.vertexBuffer));
    core_.list->setComputeRootShaderResourceView(kRootTriangleIndices, address(scene_.indexBuffer));
    core_.list->setComputeRootShaderResourceView(kRootFaceColours, address(scene_.faceColours));
    core_.list->setComputeRootShaderResourceView(kRootMeshFirstEntries, address(scene_.meshFirstEntries));
    // The one structure holds the moving instance too: the same structure in both slots, so
    // that the kernels trace each ray once.
    core_.list->setComputeRootShaderResourceView(kRootDynamicTlas,
                                                 address(scene_.top.oneStructure ? scene_.tlas : scene_.top.dynamicTlas));
    core_.list->setComputeRootShaderResourceView(kRootMaterialFaces, address(scene_.materialFaces));
    core_.list->setComputeRootShaderResourceView(kRootEnvironmentMap, address(sky_.environmentTable));
    core_.list->setComputeRootShaderResourceView(kRootShadingNormals, address(scene_.shadingNormals));
    core_.list->setComputeRootUnorderedAccessView(kRootLinearImage, frame_.linearImage->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootHitRecords, frame_.auxiliaryBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootShaderResourceView(kRootLayerHeaders, address(scene_.layerHeadersBuffer));
    core_.list->setComputeRootShaderResourceView(kRootInstanceToMesh, address(scene_.instanceToMeshBuffer));
    core_.list->setComputeRootShaderResourceView(kRootLightBuffer, address(lights_.lights.buffer));
    core_.list->setComputeRootShaderResourceView(kRootEnvironmentImportance, address(sky_.environmentAlias));
    core_.list->setComputeRootShaderResourceView(kRootMaterialRows, address(scene_.materialRowsBuffer));
    core_.list->setComputeRootShaderResourceView(kRootEmitterRecords, address(lights_.emitters.table));
    core_.list->setComputeRootUnorderedAccessView(kRootEmitterDiagnostics, address(lights_.emitters.counters));
    // Falls back twice: without a glass structure to the scene's structure, and without that to
    // the empty buffer.
    core_.list->setComputeRootShaderResourceView(kRootShadowTlas, address(lights_.emitters.glassTlas ? lights_.emitters.glassTlas : scene_.tlas));
    core_.list->setComputeRootDescriptorTable(kRootHeapTable, core_.heap->getGPUDescriptorHandleForHeapStart());
    core_.list->setComputeRootDescriptorTable(kRootTableA, b.tableA);
    core_.list->setComputeRootDescriptorTable(kRootTableB, b.tableB);
    // The denoiser's primary sun records and resolved history once it made them, else the linear image.
    core_.list->setComputeRootUnorderedAccessView(kRootNrdBuffer1, (passes_.nrdPrimarySun ? passes_.nrdPrimarySun : frame_.linearImage)->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootNrdBuffer2,
                                             (passes_.nrdResolvedHistory ? passes_.nrdResolvedHistory : frame_.linearImage)->getGPUVirtualAddress());
    // The band loop passes false when it applies the bindings again for a band, so the inputs are
    // not prepared once more.
    if (prepareNrdTextures && passes_.nrdOn && passes_.nrd) passes_.nrd->prepareInputs(core_.list.get());

    // The frame constants.
    updateConstantBuffer(frame_.frameConstantsBuffer.get(), b.constants, sizeof *b.constants);

    // The path depth the kernels trace.
    LightingSettings s = effectiveLighting(*b.settings);
    // Changes the local copy only, and must come before the environment is evaluated from s below.
    s.words[lw::pathDepth] = tracedPathDepth(s[lw::pathDepth], b.depthCap, b.idle && b.idleDepth, b.finalDepth,
                                             b.lightCacheActive, b.lightCacheDepth, b.traceDepthWord);

    // The frame environment and the words the bindings own.
    // Which cloud images the kernels may read: the backdrop for camera rays while it is
    // valid, and with the GPU bake's maps the placement of its cloud-shadow map. The kernels
    // dim the sun by that map where they sample it, so the even dimming is left out then.
    const std::uint32_t clouds = sky::cloudState(sky_);
    FrameEnvironmentBytes env = evaluateSunSky(s, lights_.lights.bufferLightCount,
                                               static_cast<std::uint32_t>(sky_.environmentSampling),
                                               (clouds & sky_layout::kCloudStateGpuMapsValid) != 0);
    putFloat(env, environment_offset::kCloudState, static_cast<float>(clouds));
    if (clouds & sky_layout::kCloudStateGpuMapsValid) {
        // Copied only while the maps are valid; otherwise the values from evaluateSunSky stay.
        std::memcpy(env.data() + environment_offset::kCloudMapParameters, sky_.gpu.cloudMapParameters.data(), 16);
        std::memcpy(env.data() + environment_offset::kCloudGapParameters, sky_.gpu.cloudGapParameters.data(), 16);
    }
    // What is known of the bound environment: one colour, one density; and whether surfaces
    // leave it to their scattered rays (a sky of one colour).
    std::uint32_t environmentFlags;
    // Read, combined and written back, so the flags evaluateSunSky set are kept.
    std::memcpy(&environmentFlags, env.data() + environment_offset::kEnvironmentFlags, 4);
    putWord(env, environment_offset::kEnvironmentFlags, environmentFlags | sky::environmentKernelFlags(sky_.environmentConstant));
    // The level is twice the interactive tuning value plus one for multiple scattering: a tuning
    // value of 1 with fogMultiple on gives 3, while an idle or high-quality frame gets 1. With fog
    // off the word keeps what evaluateSunSky wrote.
    if (s[lw::fogEnabled] >= 0.5f && s[lw::fogDistance] > 0) {
        const bool interactive = !b.idle && !b.highQuality && !b.nonPerspective && frame_.displayedElement == 0;
        putFloat(env, environment_offset::kFogLevel,
                 static_cast<float>((interactive ? 2 * core_.tuning.fogInteractive : 0) + (s[lw::fogMultiple] >= 0.5f ? 1 : 0)));
    }
    if (b.constants->cursorPixel != kNoCursorPixel) putWord(env, environment_offset::kSelectionCount, frame_.selectionCount);
    std::uint32_t features = traceFeatureFlags();
    if (b.idle) features |= 1;
    if (b.dlss && core_.tuning.dlssGlassGuides) features |= 0x10;
    // The level takes bits 5 to 7. The limit of 7 keeps it there: 7 shifted by 5 is 0xE0, where 8
    // would spill into bit 8.
    if (b.movingFrame) features |= std::min<std::uint32_t>(deepNeeLevel(), 7) << 5;
    features |= elementFeatureBits();
    putWord(env, environment_offset::kFeatureFlags, features);
    putFloat(env, environment_offset::kOutOfTreeLights, static_cast<float>(lights_.lights.outOfTreeCount));
    float first = 0, second = 0;
    lightCandidates(b.movingFrame, first, second);
    putFloat(env, environment_offset::kLightCandidates, first);
    putFloat(env, environment_offset::kSecondLightCandidates, second);
    putWord(env, environment_offset::kElementParameter, elementParameter());
    // The pixel range reaches the kernels through these words, so a changed range takes effect
    // only after another apply.
    putWord(env, environment_offset::kKernelWord1, b.words.flags);
    putWord(env, environment_offset::kKernelWord2, b.words.from);
    putWord(env, environment_offset::kKernelWord3, b.words.to);
    putWord(env, environment_offset::kReflectionLights, lights_.lights.reflectionCount);
    putWord(env, environment_offset::kCameraInvisibleLights, lights_.lights.cameraInvisibleCount);
    // Both copies are taken after the last patch, so they match the uploaded bytes; a word set
    // below this line would be missing from them.
    if (b.environmentCopy) *b.environmentCopy = env;
    frame_.lastEnvironment = env;
    updateConstantBuffer(frame_.environmentBuffer.get(), env.data(), env.size());
    core_.list->setComputeRootConstantBufferView(kRootFrameConstants, frame_.frameConstantsBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootConstantBufferView(kRootFrameEnvironment, frame_.environmentBuffer->getGPUVirtualAddress());
    // The linear history is bound only when the denoiser, its secondary part and the history
    // itself are all there; otherwise the linear image fills the slot.
    if (frame_.diffuse) {
        const bool linearHistory = passes_.nrdOn && passes_.nrdSecondary && passes_.nrdLinearHistory;
        core_.list->setComputeRootUnorderedAccessView(kRootNrdOrElements,
                                                 (linearHistory ? passes_.nrdLinearHistory : frame_.linearImage)->getGPUVirtualAddress());
    }
    // Uses the same root parameter as the block above, so when both apply the beauty elements win
    // by being set last.
    if (beautyElementsActive())
        core_.list->setComputeRootUnorderedAccessView(kRootNrdOrElements, post_.beautyElementBuffer->getGPUVirtualAddress());
    if (b.fogPassBuffer) {
        core_.list->setComputeRootUnorderedAccessView(kRootFogPassBuffer, b.fogPassBuffer->getGPUVirtualAddress());
        core_.list->setComputeRoot32BitConstant(kRootFogPassOptions, b.fogPassWord, 0);
    }
}

// Created on first use and then kept, so each later call returns the same buffer and its address
// stays valid for recorded lists.
ResourceRef Renderer::emptyBuffer() {
    if (!frame_.emptyBuffer)
        frame_.emptyBuffer = createBuffer(256, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                                    "empty scene piece");
    return frame_.emptyBuffer;
}
