#pragma once
// The built-in denoiser library that stands in for the vendor's NRD kit, with the shape of
// that kit's interface: a library description, instances with one RELAX_DIFFUSE_SPECULAR
// denoiser, RELAX and common settings, an instance description (pipelines with their
// "shaders", resource ranges, samplers and texture pools) and the list of compute dispatches
// of a frame. The passes are ours (kernels/nrd): temporal accumulation by world-space motion,
// one normal- and depth-guided à-trous pass, and the history update. The "shaders" are the
// kernel manifests, compiled in as a kit compiles its shaders in.

#include <cstdint>
#include <string>
#include <vector>

namespace nrd_lib {

enum class Result : std::uint32_t { Success = 0, Failure = 1, InvalidArgument = 2, Unsupported = 3 };

// The library's texture formats (names as the DXGI format of the same name).
enum class Format : std::uint32_t {
    R8_UNORM = 0, R16_FLOAT = 1, R32_FLOAT = 2, R16G16_FLOAT = 3, R10_G10_B10_A2_UNORM = 4, RGBA16_SFLOAT = 5,
    RGBA32_SFLOAT = 6, R9_G9_B9_E5_UFLOAT = 7,
};
enum class NormalEncoding : std::uint32_t { RGBA8_UNORM = 0, RGBA16_UNORM = 1, R10_G10_B10_A2_UNORM = 2 };
enum class RoughnessEncoding : std::uint32_t { SQ_LINEAR = 0, LINEAR = 1, SQRT_LINEAR = 2 };
enum class Denoiser : std::uint32_t { RELAX_DIFFUSE_SPECULAR = 0 };
enum class AccumulationMode : std::uint32_t { CONTINUE = 0, RESTART = 1, CLEAR_AND_RESTART = 2 };
enum class DescriptorType : std::uint32_t { TEXTURE = 0, STORAGE_TEXTURE = 1 };
enum class ResourceType : std::uint32_t {
    IN_MV = 0, IN_NORMAL_ROUGHNESS = 1, IN_VIEWZ = 2, IN_DIFF_RADIANCE_HITDIST = 3, IN_SPEC_RADIANCE_HITDIST = 4,
    OUT_DIFF_RADIANCE_HITDIST = 5, OUT_SPEC_RADIANCE_HITDIST = 6, TRANSIENT_POOL = 7, PERMANENT_POOL = 8,
};
enum class Sampler : std::uint32_t { NEAREST_CLAMP = 0, LINEAR_CLAMP = 1 };

struct LibraryDesc {
    std::uint32_t versionMajor = 0, versionMinor = 0;
    NormalEncoding normalEncoding = NormalEncoding::R10_G10_B10_A2_UNORM;
    RoughnessEncoding roughnessEncoding = RoughnessEncoding::LINEAR;
    // The library names itself in the creation line.
    const char* name = "built-in stand-in";
};

struct RelaxSettings {
    std::uint32_t minMaterialForDiffuse = 4, minMaterialForSpecular = 4;
    float diffusePrepassBlurRadius = 30, specularPrepassBlurRadius = 50;
    std::uint32_t atrousIterationNum = 5;
    std::uint32_t hitDistanceReconstructionMode = 0;  // 0 off, 1 3×3, 2 5×5
    std::uint32_t historyFixFrameNum = 3;
    std::uint32_t diffuseMaxAccumulatedFrameNum = 30, diffuseMaxFastAccumulatedFrameNum = 6;
    std::uint32_t specularMaxAccumulatedFrameNum = 30, specularMaxFastAccumulatedFrameNum = 6;
    float depthThreshold = 0.01f, normalThreshold = 0.9f, normalPower = 64;
};

// Matrices are stored column by column (element [column * 4 + row] of a matrix acting on column
// vectors), as the kit takes them: the same floats as the rows of a row-vector matrix.
struct CommonSettings {
    float viewToClipMatrix[16] = {}, viewToClipMatrixPrev[16] = {};
    float worldToViewMatrix[16] = {}, worldToViewMatrixPrev[16] = {};
    float worldPrevToWorldMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float motionVectorScale[3] = {1, 1, 0};
    float cameraJitter[2] = {}, cameraJitterPrev[2] = {};
    std::uint16_t resourceSize[2] = {}, resourceSizePrev[2] = {}, rectSize[2] = {}, rectSizePrev[2] = {};
    float timeDeltaBetweenFrames = 0;
    float denoisingRange = 500000;
    std::uint32_t frameIndex = 0;
    AccumulationMode accumulationMode = AccumulationMode::CONTINUE;
    bool isMotionVectorInWorldSpace = false;
};

struct ResourceRangeDesc {
    DescriptorType descriptorType = DescriptorType::TEXTURE;
    std::uint32_t descriptorsNum = 0;
};

struct PipelineDesc {
    std::string computeShader;  // the kernel manifest; empty for a pipeline without one
    std::vector<ResourceRangeDesc> resourceRanges;
};

struct TextureDesc {
    Format format = Format::RGBA16_SFLOAT;
    std::uint32_t downsampleFactor = 1;
};

struct InstanceDesc {
    std::uint32_t constantBufferRegisterIndex = 0, constantBufferSpaceIndex = 0;
    std::uint32_t samplersBaseRegisterIndex = 0;
    std::vector<Sampler> samplers;
    std::uint32_t resourcesBaseRegisterIndex = 0, resourcesSpaceIndex = 1;
    std::vector<PipelineDesc> pipelines;
    std::vector<TextureDesc> permanentPool, transientPool;
};

struct ResourceDesc {
    DescriptorType descriptorType = DescriptorType::TEXTURE;
    ResourceType type = ResourceType::IN_MV;
    std::uint32_t indexInPool = 0;
};

struct DispatchDesc {
    const char* name = "";
    std::uint32_t pipelineIndex = 0;
    const std::uint8_t* constantBufferData = nullptr;
    std::uint32_t constantBufferDataSize = 0;
    const ResourceDesc* resources = nullptr;
    std::uint32_t resourcesNum = 0;
    std::uint32_t gridWidth = 0, gridHeight = 0;
};

struct DenoiserDesc {
    std::uint32_t identifier = 0;
    Denoiser denoiser = Denoiser::RELAX_DIFFUSE_SPECULAR;
};

struct Instance;

const LibraryDesc& getLibraryDesc();
Result createInstance(const DenoiserDesc* denoisers, std::uint32_t count, Instance*& instance);
void destroyInstance(Instance* instance);
Result setDenoiserSettings(Instance* instance, std::uint32_t identifier, const RelaxSettings& settings);
Result setCommonSettings(Instance* instance, const CommonSettings& settings);
// The dispatches of the frame, valid until the next call on the instance.
Result getComputeDispatches(Instance* instance, const std::uint32_t* identifiers, std::uint32_t count,
                            const DispatchDesc*& dispatches, std::uint32_t& dispatchesNum);
const InstanceDesc& getInstanceDesc(const Instance* instance);
const char* getResourceTypeString(ResourceType type);

}  // namespace nrd_lib
