/*
 * Plans each frame of a three-pass denoiser on the CPU and records no GPU work itself. An instance
 * describes its pipelines and texture pools once, then takes settings by copy.
 * getComputeDispatches turns the latest settings into one constant block and three dispatches:
 * temporal accumulation, à-trous filter, history update. The permanent pool carries results from
 * one frame's history pass to the next frame's temporal pass, while the transient pool links
 * passes within a frame. Set the common settings before asking for dispatches, as the constants
 * are computed from them at that moment.
 */
#include "denoise/nrd_library.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "denoise/matrix4.h"
#include "kernels/nrd/nrd_contract.h"

namespace nrd_lib {
namespace {

using nrd_contract::PassConstants;

// The passes' kernel manifests: the module in the device's kernel folder, the bindings of
// the contract (b0 constants, t0.. and u0.. tables in space 1), and how many groups along x
// a worker takes at least (eight: the à-trous pass filters a row of them as one strip, the
// history pass copies their rows whole).
std::string manifest(const char* entry, std::uint32_t srvs, std::uint32_t uavs, std::uint32_t grain = 1) {
    // Space 1 is literal text here while buildInstanceDesc reports kResourceSpace, so the two must
    // agree.
    return std::string("sgpu-kernel 1\n") + "module x86-64-v2 libhalcyte_nrd_kernels.so\nmodule x86-64-v3 libhalcyte_nrd_kernels.x86-64-v3.so\n" +
           "module x86-64-v4 libhalcyte_nrd_kernels.x86-64-v4.so\n" + "entry " + entry + "\n" + "group 8 8 1\n" +
           "grain " + std::to_string(grain) + "\n" + "binding b0\n" + "binding t0 space 1 count " + std::to_string(srvs) +
           "\n" + "binding u0 space 1 count " + std::to_string(uavs) + "\n";
}

// Pool entries.
enum Permanent : std::uint32_t { kHistoryDiffuse, kHistorySpecular, kHistoryLength, kPreviousViewZ, kPreviousNormal };
// Values of both enums index the pool lists in buildInstanceDesc, so reorder them together. For
// example, kHistoryLength is 2 and the third permanent entry is R16G16_FLOAT.
enum Transient : std::uint32_t { kAccumulatedDiffuse, kAccumulatedSpecular, kAccumulatedLength };

constexpr ResourceDesc srv(ResourceType type, std::uint32_t index = 0) { return {DescriptorType::TEXTURE, type, index}; }
constexpr ResourceDesc uav(ResourceType type, std::uint32_t index = 0) {
    return {DescriptorType::STORAGE_TEXTURE, type, index};
}

// Textures come first, then storage textures, in the order of the pipeline's ranges. The 10 SRVs
// and 3 UAVs must match kTemporalSrvs and kTemporalUavs, and an entry's place within its kind is
// its register: kHistoryDiffuse is t5, kAccumulatedLength u2.
const ResourceDesc kTemporalResources[] = {
    srv(ResourceType::IN_MV), srv(ResourceType::IN_NORMAL_ROUGHNESS), srv(ResourceType::IN_VIEWZ),
    srv(ResourceType::IN_DIFF_RADIANCE_HITDIST), srv(ResourceType::IN_SPEC_RADIANCE_HITDIST),
    srv(ResourceType::PERMANENT_POOL, kHistoryDiffuse), srv(ResourceType::PERMANENT_POOL, kHistorySpecular),
    srv(ResourceType::PERMANENT_POOL, kHistoryLength), srv(ResourceType::PERMANENT_POOL, kPreviousViewZ),
    srv(ResourceType::PERMANENT_POOL, kPreviousNormal),
    uav(ResourceType::TRANSIENT_POOL, kAccumulatedDiffuse), uav(ResourceType::TRANSIENT_POOL, kAccumulatedSpecular),
    uav(ResourceType::TRANSIENT_POOL, kAccumulatedLength),
};
// Reads the accumulated signals of the temporal pass and is the pass that writes the two outputs.
const ResourceDesc kAtrousResources[] = {
    srv(ResourceType::IN_NORMAL_ROUGHNESS), srv(ResourceType::IN_VIEWZ),
    srv(ResourceType::TRANSIENT_POOL, kAccumulatedDiffuse), srv(ResourceType::TRANSIENT_POOL, kAccumulatedSpecular),
    uav(ResourceType::OUT_DIFF_RADIANCE_HITDIST), uav(ResourceType::OUT_SPEC_RADIANCE_HITDIST),
};
// Fills the permanent pool from the accumulated transients. The filtered outputs are not bound, so
// the à-trous blur does not build up in the history from frame to frame.
const ResourceDesc kHistoryResources[] = {
    srv(ResourceType::IN_NORMAL_ROUGHNESS), srv(ResourceType::IN_VIEWZ),
    srv(ResourceType::TRANSIENT_POOL, kAccumulatedDiffuse), srv(ResourceType::TRANSIENT_POOL, kAccumulatedSpecular),
    srv(ResourceType::TRANSIENT_POOL, kAccumulatedLength),
    uav(ResourceType::PERMANENT_POOL, kHistoryDiffuse), uav(ResourceType::PERMANENT_POOL, kHistorySpecular),
    uav(ResourceType::PERMANENT_POOL, kHistoryLength), uav(ResourceType::PERMANENT_POOL, kPreviousViewZ),
    uav(ResourceType::PERMANENT_POOL, kPreviousNormal),
};

InstanceDesc buildInstanceDesc() {
    namespace c = nrd_contract;
    InstanceDesc d;
    d.constantBufferRegisterIndex = 0;
    d.constantBufferSpaceIndex = 0;
    d.samplersBaseRegisterIndex = 0;
    d.samplers = {Sampler::NEAREST_CLAMP, Sampler::LINEAR_CLAMP};
    d.resourcesBaseRegisterIndex = 0;
    d.resourcesSpaceIndex = c::kResourceSpace;
    auto ranges = [](std::uint32_t srvs, std::uint32_t uavs) {
        return std::vector<ResourceRangeDesc>{{DescriptorType::TEXTURE, srvs}, {DescriptorType::STORAGE_TEXTURE, uavs}};
    };
    // A dispatch names its pipeline by position in this list: 0 temporal, 1 à-trous, 2 history.
    // The counts go into both the manifest and the ranges, which must describe the same bindings.
    d.pipelines = {
        {manifest("nrd_temporal", c::kTemporalSrvs, c::kTemporalUavs, 8), ranges(c::kTemporalSrvs, c::kTemporalUavs)},
        {manifest("nrd_atrous", c::kAtrousSrvs, c::kAtrousUavs, 8), ranges(c::kAtrousSrvs, c::kAtrousUavs)},
        {manifest("nrd_history", c::kHistorySrvs, c::kHistoryUavs, 8), ranges(c::kHistorySrvs, c::kHistoryUavs)},
    };
    d.permanentPool = {{Format::RGBA16_SFLOAT, 1}, {Format::RGBA16_SFLOAT, 1}, {Format::R16G16_FLOAT, 1},
                       {Format::R32_FLOAT, 1}, {Format::R10_G10_B10_A2_UNORM, 1}};
    d.transientPool = {{Format::RGBA16_SFLOAT, 1}, {Format::RGBA16_SFLOAT, 1}, {Format::R16G16_FLOAT, 1}};
    return d;
}

}  // namespace

// Owns the memory that returned dispatches point into. Each getComputeDispatches call overwrites
// constants and dispatches, so consume one frame's result before asking for the next.
struct Instance {
    InstanceDesc desc = buildInstanceDesc();
    RelaxSettings relax;
    CommonSettings common;
    PassConstants constants{};
    DispatchDesc dispatches[3];
};

const LibraryDesc& getLibraryDesc() {
    static const LibraryDesc desc{1, 0, NormalEncoding::R10_G10_B10_A2_UNORM, RoughnessEncoding::LINEAR,
                                  "built-in stand-in"};
    return desc;
}

Result createInstance(const DenoiserDesc* denoisers, std::uint32_t count, Instance*& instance) {
    // Cleared first, so a refused request leaves the caller with null and not a stale pointer.
    instance = nullptr;
    if (count != 1 || !denoisers || denoisers[0].denoiser != Denoiser::RELAX_DIFFUSE_SPECULAR)
        return Result::Unsupported;
    instance = new Instance;
    return Result::Success;
}

// Also ends the life of the description and dispatches handed out from the instance. Null is
// allowed, as delete ignores it.
void destroyInstance(Instance* instance) { delete instance; }

Result setDenoiserSettings(Instance* instance, std::uint32_t identifier, const RelaxSettings& settings) {
    if (!instance || identifier != 0) return Result::InvalidArgument;
    instance->relax = settings;
    return Result::Success;
}

Result setCommonSettings(Instance* instance, const CommonSettings& settings) {
    // Refused settings leave the earlier ones in place. An empty rectangle is an error here, so a
    // caller that uses 0 × 0 for the whole resource must put in the real size first.
    if (!instance || settings.rectSize[0] == 0 || settings.rectSize[1] == 0 ||
        settings.rectSize[0] > settings.resourceSize[0] || settings.rectSize[1] > settings.resourceSize[1])
        return Result::InvalidArgument;
    instance->common = settings;
    return Result::Success;
}

Result getComputeDispatches(Instance* instance, const std::uint32_t* identifiers, std::uint32_t count,
                            const DispatchDesc*& dispatches, std::uint32_t& dispatchesNum) {
    if (!instance || count != 1 || !identifiers || identifiers[0] != 0) return Result::InvalidArgument;
    const CommonSettings& s = instance->common;
    const RelaxSettings& r = instance->relax;
    PassConstants& c = instance->constants;
    // The number is passed to the kernels unchanged, so the enum and the contract's modes must
    // share their values.
    std::uint32_t mode = static_cast<std::uint32_t>(s.accumulationMode);
    // The settings hold the matrices column by column, as the kit's interface does (the
    // renderer's rows of a row-vector matrix); the passes take rows acting on columns.
    float viewToClip[16], worldToView[16], viewToClipPrev[16], worldToViewPrev[16];
    // For example, the element at index 12 (column 3, row 0) moves to index 3.
    transposeMatrix4x4(s.viewToClipMatrix, viewToClip);
    transposeMatrix4x4(s.worldToViewMatrix, worldToView);
    transposeMatrix4x4(s.viewToClipMatrixPrev, viewToClipPrev);
    transposeMatrix4x4(s.worldToViewMatrixPrev, worldToViewPrev);
    // Reconstruction needs the inverse camera; without one the history cannot be trusted.
    float worldToClipPrev[16];
    // With matrices acting on columns the right factor applies first: world to view, then view to
    // clip.
    multiplyMatrix4x4(viewToClipPrev, worldToViewPrev, worldToClipPrev);
    // Overrides even a request to continue, but only in the local mode. The stored settings keep
    // theirs, so a later call with an invertible camera follows them again.
    if (!invertMatrix4x4(viewToClip, c.clipToView) || !invertMatrix4x4(worldToView, c.viewToWorld))
        mode = nrd_contract::kClearAndRestart;
    std::memcpy(c.worldToClipPrev, worldToClipPrev, sizeof worldToClipPrev);
    std::memcpy(c.worldToViewPrev, worldToViewPrev, sizeof c.worldToViewPrev);
    c.rectWidth = s.rectSize[0];
    c.rectHeight = s.rectSize[1];
    c.resourceWidth = s.resourceSize[0];
    c.resourceHeight = s.resourceSize[1];
    // Motion that is not in world space gets a scale of 0, so its vectors are not taken for world
    // offsets.
    for (int i = 0; i < 3; ++i) c.motionScale[i] = s.isMotionVectorInWorldSpace ? s.motionVectorScale[i] : 0.0f;
    c.motionScale[3] = 0;
    c.accumulationMode = mode;
    // A setting of 0 becomes 1, so the passes never receive a limit of zero frames.
    c.maxDiffuseFrames = std::max<std::uint32_t>(r.diffuseMaxAccumulatedFrameNum, 1);
    c.maxSpecularFrames = std::max<std::uint32_t>(r.specularMaxAccumulatedFrameNum, 1);
    c.stepSize = 1;
    c.denoisingRange = s.denoisingRange;
    c.depthThreshold = r.depthThreshold;
    c.normalThreshold = r.normalThreshold;
    c.normalPower = r.normalPower;
    // Rounds up so a partial group still covers the edge: with groups of 8, a width of 1921 gives
    // (1921 + 7) / 8 = 241 groups, reaching to 1928. kGroupSize must equal the group size in the
    // manifest.
    const std::uint32_t gw = (c.rectWidth + nrd_contract::kGroupSize - 1) / nrd_contract::kGroupSize;
    const std::uint32_t gh = (c.rectHeight + nrd_contract::kGroupSize - 1) / nrd_contract::kGroupSize;
    // All three dispatches point at the same constant block, not at copies. A value that differs
    // between passes would need a block of its own, because the last write would show in each of
    // them.
    auto dispatch = [&](const char* name, std::uint32_t pipeline, const ResourceDesc* resources, std::uint32_t n) {
        return DispatchDesc{name, pipeline, reinterpret_cast<const std::uint8_t*>(&c), sizeof(PassConstants),
                            resources, n, gw, gh};
    };
    // The order matters: temporal must read the previous frame's permanent pool before history
    // overwrites it, and both later passes read what temporal accumulated.
    instance->dispatches[0] = dispatch("temporal", 0, kTemporalResources, std::size(kTemporalResources));
    instance->dispatches[1] = dispatch("atrous", 1, kAtrousResources, std::size(kAtrousResources));
    instance->dispatches[2] = dispatch("history", 2, kHistoryResources, std::size(kHistoryResources));
    dispatches = instance->dispatches;
    dispatchesNum = 3;
    return Result::Success;
}

// The reference is valid as long as the instance, which must not be null.
const InstanceDesc& getInstanceDesc(const Instance* instance) { return instance->desc; }

const char* getResourceTypeString(ResourceType type) {
    switch (type) {
    case ResourceType::IN_MV: return "IN_MV";
    case ResourceType::IN_NORMAL_ROUGHNESS: return "IN_NORMAL_ROUGHNESS";
    case ResourceType::IN_VIEWZ: return "IN_VIEWZ";
    case ResourceType::IN_DIFF_RADIANCE_HITDIST: return "IN_DIFF_RADIANCE_HITDIST";
    case ResourceType::IN_SPEC_RADIANCE_HITDIST: return "IN_SPEC_RADIANCE_HITDIST";
    case ResourceType::OUT_DIFF_RADIANCE_HITDIST: return "OUT_DIFF_RADIANCE_HITDIST";
    case ResourceType::OUT_SPEC_RADIANCE_HITDIST: return "OUT_SPEC_RADIANCE_HITDIST";
    case ResourceType::TRANSIENT_POOL: return "TRANSIENT_POOL";
    case ResourceType::PERMANENT_POOL: return "PERMANENT_POOL";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new type lacks its name.
    return "UNKNOWN";
}

}  // namespace nrd_lib
