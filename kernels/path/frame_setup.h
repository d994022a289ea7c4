#pragma once
// What one dispatch of a trace kernel decodes once from its bindings: the frame words, the
// scene's buffers, the lights, the environment and sun, the emitters and the GGX energy
// table, with the light-class choice next-event estimation uses. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/frame/camera_rays.h"
#include "kernels/frame/denoiser_contract.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/path/background_plate.h"
#include "kernels/path/cloud_backdrop.h"
#include "kernels/path/cloud_shadow.h"
#include "kernels/path/caustic_view.h"
#include "kernels/path/clay.h"
#include "kernels/path/clippers.h"
#include "kernels/path/emitters.h"
#include "kernels/path/environment.h"
#include "kernels/path/lights.h"
#include "kernels/path/material.h"
#include "kernels/path/ray_queries.h"
#include "kernels/path/surface.h"
#include "kernels/path/surface_maps.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/ggx_energy.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

struct EnvironmentWords {
    float words[frame_contract::kFrameEnvironmentBytes / 4];
    std::uint32_t word(std::uint32_t offset) const { return shading::bitsOf(words[offset / 4]); }
    float value(std::uint32_t offset) const { return words[offset / 4]; }
};

// The settings words at the head of the frame environment the kernels read.
namespace setting {
inline constexpr std::uint32_t kSkyIntensity = 1, kSkyRotation = 2, kSunIntensity = 3, kSunAzimuth = 4,
                               kSunElevation = 5, kSunSize = 6, kSunTemperature = 9, kBumpStrength = 12, kRoughnessMaps = 13, kLightGain = 14,
                               kPathDepth = 15, kBackgroundOverride = 16, kBackgroundIntensity = 17,
                               kBackgroundRed = 18, kEnvironmentMode = 28, kLightSampler = 80;
}

// The feature word bits the kernels read (frame environment offset 536).
namespace feature {
inline constexpr std::uint32_t kGuides = 0x1u;
inline constexpr std::uint32_t kSelectedElementShift = 8, kSelectedElementMask = 0xFF00u;
inline constexpr std::uint32_t kEmissionExcluded = 0x10000u;
inline constexpr std::uint32_t kBeautyElements = 0x800000u;
}  // namespace feature

// Light classes of next-event estimation, each chosen with equal probability when present.
enum LightClass : std::uint32_t { kClassTree, kClassDirectional, kClassOutOfTree, kClassEmitters, kClassEnvironment,
                                  kClassSun, kClassCount };

struct Frame {
    frame_contract::FrameConstants constants;
    EnvironmentWords env;
    camera_rays::LensWords lens;
    std::uint32_t width = 0, height = 0;
    std::uint32_t kernelFlags = 0, rangeFrom = 0, rangeTo = 0;
    std::uint32_t depth = 1;
    std::uint32_t sampleIndex = 0;
    std::uint32_t accumulationSeed = 0;  // frame index - sample count: fixed through an accumulation
    float blend = 1;  // 1 / sampleCount
    std::uint32_t features = 0;
    std::uint32_t selectedElement = 0;
    std::uint32_t reflectionLights = 0;
    bool backgroundOverride = false;
    V3 background;
    BackgroundPlate plate;  // what camera rays see over the background colour, while on
    CloudBackdrop backdrop;  // what camera rays see of a cloudy sky, while valid
    CloudShadow cloudShadow;  // the clouds' shadow on the sun's light, while the device map is valid

    RayQueries queries;
    SceneGeometry geometry;
    MaterialTables materials;
    SurfaceMaps surfaceMaps;
    LightBuffer lights;
    EmitterTable emitters;
    Environment environment;
    Sun sun;
    float directionalEnergy = 0;
    bool uniformLights = false;  // "Light sampler" 0: tree lights picked uniformly, not by the tree
    ClipperSet clippers;         // the -clip kernels' section planes
    CausticView caustics;        // the -caus kernels' photons

    bool classPresent[kClassCount] = {};
    std::uint32_t classCount = 0;
    std::uint32_t classList[kClassCount] = {};
    float classProbability() const { return classCount ? 1.0f / static_cast<float>(classCount) : 0.0f; }

    const SgpuView* linear = nullptr;
    const SgpuView* hits = nullptr;
    const SgpuView* tiles = nullptr;
    const SgpuView* diagnostics = nullptr;
    const SgpuView* elements = nullptr;
    const SgpuView* guides = nullptr;
    const SgpuHost* host = nullptr;
    const SgpuView* lightCache = nullptr;  // the -lc kernels' cache
    const SgpuView* neeCache = nullptr;    // the NEE visibility cache while kernel flag 16 is set
    // The real-time denoiser's inputs (seven views), primary sun and resolved history, while
    // denoiser mode 1 or 2 asks for them (kernels/frame/denoiser_contract.h).
    const SgpuView* denoiserInputs = nullptr;
    const SgpuView* primarySun = nullptr;
    const SgpuView* resolvedHistory = nullptr;
    float elementParameter = 0;          // the selected element's parameter (a float or a mask)
    std::uint32_t elementMask = 0;       // beauty-pass elements, when the -diffuse kernels keep them
};

// The energy table of the bound view, decoded once per thread and view.
inline const shading::EnergyTable* energyTableOf(const SgpuView* v) {
    struct Cache {
        const void* data = nullptr;
        std::uint64_t serial = ~0ull;
        shading::EnergyTable table;
    };
    static thread_local Cache cache;
    if (!v || !v->data || v->kind != SGPU_VIEW_TEXTURE_SRV || v->width != shading::kEnergySide ||
        v->height != shading::kEnergySide)
        return nullptr;
    if (cache.data != v->data || cache.serial != v->serial) {
        cache.table.side = shading::kEnergySide;
        for (std::uint32_t j = 0; j < shading::kEnergySide; ++j)
            for (std::uint32_t i = 0; i < shading::kEnergySide; ++i) {
                float rgba[4];
                sgpu_kernel::loadTexel(v, i, j, 0, 0, rgba);
                cache.table.albedo[j * shading::kEnergySide + i] = rgba[0];
                if (i == 0) cache.table.average[j] = rgba[1];
            }
        cache.data = v->data;
        cache.serial = v->serial;
    }
    return &cache.table;
}

template <std::uint32_t Variant>
inline void setUpFrame(const SgpuDispatch* d, Frame& f) {
    using namespace frame_contract;
    using namespace trace_layout;
    auto bind = [&](Binding b) { return sgpu_kernel::binding(d, b); };
    f.constants = sgpu_kernel::constants<FrameConstants>(bind(kConstants));
    f.env = sgpu_kernel::constants<EnvironmentWords>(bind(kEnvironment));
    f.lens = camera_rays::lensWordsFromEnvironment(f.env.words);
    f.width = f.constants.camera.width;
    f.height = f.constants.camera.height;
    f.kernelFlags = f.env.word(environment_offset::kKernelWord1);
    f.rangeFrom = f.env.word(environment_offset::kKernelWord2);
    f.rangeTo = f.env.word(environment_offset::kKernelWord3);
    const float depth = f.env.words[setting::kPathDepth];
    f.depth = std::isfinite(depth) ? static_cast<std::uint32_t>(std::lround(depth < 1 ? 1.0f : depth > 8 ? 8.0f : depth)) : 3u;
    const std::uint32_t n = f.constants.sampleCount > 0 ? f.constants.sampleCount : 1;
    f.sampleIndex = n - 1;
    f.accumulationSeed = f.constants.frameIndex - n;
    f.blend = 1.0f / static_cast<float>(n);
    f.features = f.env.word(environment_offset::kFeatureFlags);
    f.selectedElement = (f.features & feature::kSelectedElementMask) >> feature::kSelectedElementShift;
    f.reflectionLights = f.env.word(environment_offset::kReflectionLights);
    f.backgroundOverride = f.env.words[setting::kBackgroundOverride] >= 0.5f;
    f.background = V3{f.env.words[setting::kBackgroundRed], f.env.words[setting::kBackgroundRed + 1],
                      f.env.words[setting::kBackgroundRed + 2]} *
                   f.env.words[setting::kBackgroundIntensity];
    if (f.backgroundOverride)
        f.plate.set(f.env.words, f.env.words[setting::kBackgroundIntensity], bind(kBackgroundPlate), f.width, f.height);

    f.queries.setScene(d->host, bind(kStaticTlas), bind(kDynamicTlas));

    f.geometry.vertices = bind(kVertices);
    f.geometry.indices = bind(kIndices);
    f.geometry.faceColours = bind(kFaceColours);
    f.geometry.meshFirst = bind(kMeshFirst);
    f.geometry.faceRecords = bind(kFaceRecords);
    f.geometry.instanceToMesh = bind(kInstanceToMesh);
    f.geometry.shadingNormals = bind(kShadingNormals);
    f.geometry.octahedral = (Variant & kVariantOct) != 0;

    f.materials.rows = bind(kMaterialRows);
    f.materials.layerHeaders = bind(kLayerHeaders);
    f.materials.albedoArrays = bind(kAlbedoArrays);
    const bool reduced = (Variant & (kVariantCore | kVariantLean)) != 0;
    f.materials.albedoViews = reduced ? 1 : std::min(kAlbedoArrayViews, d->bindingCounts[kAlbedoArrays]);
    f.surfaceMaps.arrays = bind(kSurfaceArrays);
    f.surfaceMaps.views = reduced ? 1 : std::min(kAlbedoArrayViews, d->bindingCounts[kSurfaceArrays]);
    f.surfaceMaps.sampler = bind(kLinearSampler);
    f.surfaceMaps.roughnessArrays = bind(kRoughnessArrays);
    f.surfaceMaps.roughnessViews = reduced ? 1 : std::min(kAlbedoArrayViews, d->bindingCounts[kRoughnessArrays]);
    f.surfaceMaps.compacted = (shading::bitsOf(f.materials.header(0).bump) & kSurfacesCompacted) != 0;
    f.materials.secondUvs = {bind(kUv2Starts), bind(kUv2Data), bind(kInstanceToMesh), bind(kMeshFirst)};
    f.materials.streaming = {bind(kStreamResidency), bind(kStreamFeedback)};
    f.materials.service = {bind(kServiceResidency), bind(kServiceMean), bind(kServiceFeedback)};
    // The material records, when the kernel file binds them (its "-hmr" file).
    constexpr std::uint32_t recordSlots = recordSlotsBinding(Variant);
    const bool recordBindings = (Variant & kVariantWave) == 0 && d->bindingCount > recordSlots + 1;
    if (recordBindings) f.materials.records.open(sgpu_kernel::binding(d, recordSlots), sgpu_kernel::binding(d, recordSlots + 1));
    f.surfaceMaps.streaming = f.materials.streaming;
    {
        const float bump = f.env.words[setting::kBumpStrength];
        f.surfaceMaps.strength = std::isfinite(bump) && bump > 0 ? bump : 0.0f;
        const float weight = f.env.words[setting::kRoughnessMaps];
        f.surfaceMaps.roughnessWeight = std::isfinite(weight) ? (weight < 0 ? 0.0f : weight > 1 ? 1.0f : weight) : 1.0f;
    }
    f.materials.reflectionMaps = bind(kReflectionMaps);
    f.materials.bitmaps = bind(kReflectionBitmaps);
    f.materials.bitmapViews = std::min(kReflectionBitmapViews, d->bindingCounts[kReflectionBitmaps]);
    f.materials.sampler = bind(kLinearSampler);
    f.materials.energy = energyTableOf(bind(kGgxEnergy));
    f.materials.floatDiffuse = (Variant & kVariantDiffuse) != 0;
    f.materials.emissionExcluded = (f.features & feature::kEmissionExcluded) != 0;
    f.materials.clay = clayOfFeatures(f.features);

    const float gain = f.env.words[setting::kLightGain];
    f.lights.open(bind(kLightBuffer), f.env.word(environment_offset::kLightCount),
                  static_cast<std::uint32_t>(shading::maxOf(0.0f, f.env.value(environment_offset::kOutOfTreeLights))),
                  std::isfinite(gain) && gain >= 0 ? gain : 1.0f);
    for (std::uint32_t j = 0; j < f.lights.directionalCount; ++j) {
        const float* e = f.lights.record(f.lights.lightCount + 1 + f.lights.internalNodes + j);
        if (e && e[7] > 0) f.directionalEnergy += e[7];
    }
    f.emitters.open(bind(kEmitters));
    if constexpr ((Variant & kVariantClip) != 0) f.clippers.read(f.constants.clipperBlock);
    const float sampler = f.env.words[setting::kLightSampler];
    f.uniformLights = std::isfinite(sampler) && std::lround(sampler) == 0;

    f.environment.table = bind(kEnvironmentMap);
    f.environment.alias = bind(kEnvironmentAlias);
    f.environment.intensity = f.env.words[setting::kSkyIntensity];
    f.environment.rotation = f.env.words[setting::kSkyRotation] * (shading::kPi / 180.0f);
    f.environment.flipped = (f.env.word(environment_offset::kEnvironmentFlags) & 1u) != 0;
    f.environment.sampling = f.env.word(environment_offset::kEnvironmentSampling) == 1;
    const std::uint32_t environmentFlags = f.env.word(environment_offset::kEnvironmentFlags);
    f.environment.know((environmentFlags & sky_layout::kFrameEnvironmentOneColour) != 0,
                       (environmentFlags & sky_layout::kFrameEnvironmentOneDensity) != 0);
    f.backdrop.set(bind(kCloudBackdrop), f.env.value(environment_offset::kCloudState), f.environment.intensity,
                   f.environment.rotation, f.environment.flipped);
    {
        float mapParameters[4], gapParameters[4];
        for (std::uint32_t k = 0; k < 4; ++k) {
            mapParameters[k] = f.env.value(environment_offset::kCloudMapParameters + 4 * k);
            gapParameters[k] = f.env.value(environment_offset::kCloudGapParameters + 4 * k);
        }
        f.cloudShadow.set(bind(kCloudShadowMap), f.env.value(environment_offset::kCloudState), mapParameters);
        f.cloudShadow.setGap(gapParameters);
    }
    const float mode = f.env.words[setting::kEnvironmentMode];
    const long environmentMode = std::isfinite(mode) ? std::lround(mode < 0 ? 0.0f : mode > 2 ? 2.0f : mode) : 0;
    const float sunScale = f.env.words[setting::kSunIntensity];
    if (environmentMode == 1 && sunScale > 0) {
        const float az = f.env.words[setting::kSunAzimuth] * (shading::kPi / 180.0f);
        const float el = f.env.words[setting::kSunElevation] * (shading::kPi / 180.0f);
        float size = f.env.words[setting::kSunSize];
        size = std::isfinite(size) ? (size < 0.01f ? 0.01f : size > 20 ? 20.0f : size) : 0.266f;
        f.sun.set(V3{std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)},
                  size * (shading::kPi / 180.0f), sunColour(f.env.words[setting::kSunTemperature]) * sunScale);
        f.sun.visibleToCamera = (f.env.word(environment_offset::kEnvironmentFlags) & 2u) == 0;
    }

    f.classPresent[kClassTree] = f.lights.boundedCount > 0 && f.lights.lightCount > 0;
    f.classPresent[kClassDirectional] = f.directionalEnergy > 0;
    f.classPresent[kClassOutOfTree] = f.lights.outOfTree > 0;
    // Excluded emission (light-select passes without it) leaves nothing to sample there.
    f.classPresent[kClassEmitters] = f.emitters.usable() && !f.materials.emissionExcluded;
    // A sky the frame leaves to the scattered rays (flags bit 4, a sky of one colour) takes no
    // light samples: a BSDF samples the shape of its own lobes, against which the alias
    // table's even density only wastes the samples the other lights then go without, and
    // the scattered rays meet that sky at full weight. The fog's collisions keep sampling it
    // (without multiple scattering their light sample is all the sky they get), as does
    // light through shadow glass, which reaches the sky by its shadow colour alone.
    constexpr bool kSkySampledAnyway = (Variant & kVariantFog) != 0 ||
                                       ((Variant & kVariantShadow) != 0 && (Variant & kVariantCaustics) == 0);
    const bool skyToScatter = !kSkySampledAnyway && (environmentFlags & sky_layout::kFrameEnvironmentToScatter) != 0;
    f.classPresent[kClassEnvironment] = f.environment.canSample() && f.environment.intensity > 0 && !skyToScatter;
    f.classPresent[kClassSun] = f.sun.on;
    for (std::uint32_t c = 0; c < kClassCount; ++c)
        if (f.classPresent[c]) f.classList[f.classCount++] = c;

    f.linear = bind(kLinear);
    f.hits = bind(kHits);
    f.tiles = bind(kTiles);
    f.diagnostics = bind(kDiagnostics);
    f.elements = d->bindingCount > kElements && !(Variant & kVariantWave) && !(recordBindings && recordSlots == kElements) &&
                         ((Variant & kVariantDiffuse) || !(Variant & (kVariantCaustics | kVariantFogi | kVariantFogPass)))
                     ? bind(kElements)
                     : nullptr;
    if constexpr ((Variant & kVariantCaustics) != 0)
        if (d->bindingCount > kCausticSetupBinding) f.caustics.open(sgpu_kernel::binding(d, kCausticGridBinding), sgpu_kernel::binding(d, kCausticSetupBinding));
    f.guides = (f.features & feature::kGuides) ? bind(kGuides) : nullptr;
    f.host = d->host;
    if constexpr ((Variant & kVariantLightCache) != 0) f.lightCache = bind(kLightCacheBuffer);
    if (f.kernelFlags & kNeeVisibility) f.neeCache = bind(kNeeCache);
    if ((f.constants.denoiserMode == 1 || f.constants.denoiserMode == 2) && d->bindingCount > kResolvedHistory &&
        d->bindingCounts[kDenoiserInputs] >= denoiser_contract::kInputCount) {
        f.denoiserInputs = bind(kDenoiserInputs);
        f.primarySun = bind(kPrimarySun);
        f.resolvedHistory = bind(kResolvedHistory);
    }
    f.elementParameter = f.env.value(environment_offset::kElementParameter);
    if (f.elements && (f.features & feature::kBeautyElements) && f.selectedElement == 0)
        f.elementMask = f.env.word(environment_offset::kElementParameter) & 0x7Cu;
}

}  // namespace path
