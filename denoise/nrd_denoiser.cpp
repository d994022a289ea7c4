/*
 * Runs the NRD library's RELAX diffuse and specular denoiser on GPU compute and can dump its
 * textures to disk. create builds the library instance, the textures, one pipeline per library
 * pipeline, and a descriptor heap and mapped constant buffer that dispatch refills from the start
 * on each call. For a frame, prepareInputs makes the inputs writable, the caller's shaders fill
 * them, and dispatch records the library's passes and leaves the results readable. The state
 * stored with each texture drives the barriers, while the saved matrices, jitter, rectangle and
 * frame index link one frame to the next. releasePools and ensureTextures drop and rebuild the
 * library's own textures between uses, at the cost of the history. A capture takes two steps:
 * readbackCapture records copies, and writeCapture saves them once the GPU has executed them.
 */
#include "denoise/nrd_denoiser.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "platform/os/file_replace.h"

namespace {

using sgpu::Format;
using sgpu::ResourceStates;

// Both limits apply to one dispatch call, since the offsets restart at zero each time. 2097152
// bytes hold at most 8192 constant blocks of the minimum 256 bytes.
constexpr std::uint32_t kHeapDescriptors = 8192;
constexpr std::uint64_t kArenaBytes = 2097152;

// Indexed by NrdSlot, in step with kSlotFormats and textures_, so a new or moved slot has to
// change in each of them. writeCapture also uses these strings as file names.
const char* const kCaptureNames[kNrdSlotCount] = {"motion",         "normal-roughness", "view-z",
                                                   "noisy-diffuse",  "noisy-specular",   "output-diffuse",
                                                   "output-specular", "diffuse-factor",  "specular-factor"};
// The normal-roughness slot has to stay R10G10B10A2_UNORM, because create accepts only a library
// built for that normal encoding.
const Format kSlotFormats[kNrdSlotCount] = {
    Format::R16G16B16A16_FLOAT, Format::R10G10B10A2_UNORM, Format::R32_FLOAT,
    Format::R16G16B16A16_FLOAT, Format::R16G16B16A16_FLOAT, Format::R16G16B16A16_FLOAT,
    Format::R16G16B16A16_FLOAT, Format::R16G16B16A16_FLOAT, Format::R16G16B16A16_FLOAT,
};

// NrdTexture keeps its state as a plain integer, so states pass through here on the way in and are
// cast back in transition.
std::uint32_t stateBits(ResourceStates s) { return static_cast<std::uint32_t>(s); }

// Being noreturn, this can end dxgiFormat and resourceFor, which return a value, without a return
// statement after it.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

void checkHr(sgpu::HRESULT hr, const char* label) {
    // The code is printed as unsigned decimal, not hex: 0x80070057 appears as 2147942487.
    if (sgpu::failed(hr)) fail(std::string(label) + " HRESULT=" + std::to_string(static_cast<std::uint32_t>(hr)));
}

void checkNrd(nrd_lib::Result result, const char* label) {
    if (result != nrd_lib::Result::Success)
        fail(std::string(label) + " NRD=" + std::to_string(static_cast<std::uint32_t>(result)));
}

// The library's formats as the DXGI formats of the same names.
Format dxgiFormat(nrd_lib::Format format) {
    // There is no default case: a format that is not listed drops out of the switch and throws, so
    // a library texture is not created with a wrong format.
    switch (format) {
    case nrd_lib::Format::R8_UNORM: return Format::R8_UNORM;
    case nrd_lib::Format::R16_FLOAT: return Format::R16_FLOAT;
    case nrd_lib::Format::R32_FLOAT: return Format::R32_FLOAT;
    case nrd_lib::Format::R16G16_FLOAT: return Format::R16G16_FLOAT;
    case nrd_lib::Format::R10_G10_B10_A2_UNORM: return Format::R10G10B10A2_UNORM;
    case nrd_lib::Format::RGBA16_SFLOAT: return Format::R16G16B16A16_FLOAT;
    case nrd_lib::Format::RGBA32_SFLOAT: return Format::R32G32B32A32_FLOAT;
    case nrd_lib::Format::R9_G9_B9_E5_UFLOAT: return Format::R9G9B9E5_SHAREDEXP;
    }
    fail("Unsupported NRD texture format");
}

// Builds a JSON array without spaces, such as [0.5,null] for 0.5 and a NaN. The caller guarantees
// that count values are readable.
std::string floats(const float* values, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + nrdJsonNumber(values[i]);
    return text + "]";
}

}  // namespace

const char* nrdCaptureName(NrdSlot slot) { return kCaptureNames[slot]; }

std::string nrdJsonNumber(double value) {
    // JSON has no notation for NaN or infinity, so null keeps the manifest parseable.
    if (!std::isfinite(value)) return "null";
    return log_stream::formatDefault(value);
}

// The texture starts in the Common state, and callers must store that same state in the NrdTexture
// they build, or the first barrier would name a wrong before-state. Unordered access is allowed on
// each texture because shaders write to the slots and the library writes to its pools.
sgpu::Ref<sgpu::Resource> NrdDenoiser::createTexture(std::uint32_t width, std::uint32_t height, Format format) {
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Default;
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(format, width, height);
    desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
    desc.layout = sgpu::TextureLayout::Unknown;
    sgpu::Ref<sgpu::Resource> texture;
    checkHr(device_->createCommittedResource(heap, sgpu::HeapFlags::None, desc, ResourceStates::Common, nullptr,
                                             texture.put()),
            "NRD texture");
    texture->setName("NRD texture");
    return texture;
}

// Rebuilds both pools in the order the library lists them, because resourceFor looks textures up
// by the library's indexInPool. It serves create as well as ensureTextures, hence the clear before
// filling.
void NrdDenoiser::createPools() {
    const nrd_lib::InstanceDesc& desc = nrd_lib::getInstanceDesc(instance_);
    auto make = [&](const std::vector<nrd_lib::TextureDesc>& list, std::vector<NrdTexture>& pool) {
        pool.clear();
        for (const nrd_lib::TextureDesc& t : list) {
            // A factor of 0 counts as 1, which avoids a division by zero. The sizes below round up
            // so that the last partial block still gets a texel: width 1919 with factor 2 gives
            // (1919 + 1) / 2 = 960.
            const std::uint32_t d = std::max<std::uint32_t>(t.downsampleFactor, 1);
            const Format format = dxgiFormat(t.format);
            pool.push_back({createTexture((width_ + d - 1) / d, (height_ + d - 1) / d, format),
                            static_cast<std::uint32_t>(format), stateBits(ResourceStates::Common)});
        }
    };
    make(desc.permanentPool, permanentPool_);
    make(desc.transientPool, transientPool_);
}

// Does all the setup or throws. On a throw the unique_ptr destroys the half-built object, so the
// destructor has to cope with members that were not set yet. The device is shared by reference and
// kept until destruction.
std::unique_ptr<NrdDenoiser> NrdDenoiser::create(sgpu::Device* device, std::uint32_t width, std::uint32_t height,
                                                 float fixedFrameDurationMs) {
    std::unique_ptr<NrdDenoiser> n(new NrdDenoiser());
    n->device_ = sgpu::Ref<sgpu::Device>::share(device);
    n->width_ = width;
    n->height_ = height;
    // The finite test comes first because a NaN would pass both range comparisons. Zero is
    // accepted, and writeCapture reports it as the "automatic" frame clock.
    if (!std::isfinite(fixedFrameDurationMs) || fixedFrameDurationMs < 0 || fixedFrameDurationMs > 1000)
        fail("Invalid NRD fixed frame duration");
    n->fixedFrameDurationMs_ = fixedFrameDurationMs;
    // dispatch narrows these sizes to 16 bits for the library, so 65535 is the largest that
    // survives the cast.
    if (width == 0 || height == 0 || width > 65535 || height > 65535) fail("Invalid NRD dimensions");
    const nrd_lib::LibraryDesc& library = nrd_lib::getLibraryDesc();
    // The shaders that write the normal-roughness texture and the library that reads it must agree
    // on the packing. A mismatch would give wrong images without an API error, so it stops here.
    if (library.normalEncoding != nrd_lib::NormalEncoding::R10_G10_B10_A2_UNORM ||
        library.roughnessEncoding != nrd_lib::RoughnessEncoding::LINEAR)
        fail("NRD encoding does not match shader configuration");
    // The identifier 0 names this denoiser within the instance. The settings call below and
    // getComputeDispatches in dispatch must pass the same number.
    const nrd_lib::DenoiserDesc denoiser{0, nrd_lib::Denoiser::RELAX_DIFFUSE_SPECULAR};
    checkNrd(nrd_lib::createInstance(&denoiser, 1, n->instance_), "Create NRD");

    // These settings are handed over once, here. relaxSettings_ stays as the copy that
    // writeCapture reports, so a later change to it must go through setDenoiserSettings as well,
    // or the manifest and the library would disagree.
    nrd_lib::RelaxSettings& relax = n->relaxSettings_;
    relax.diffuseMaxAccumulatedFrameNum = relax.specularMaxAccumulatedFrameNum = 16;
    relax.diffuseMaxFastAccumulatedFrameNum = relax.specularMaxFastAccumulatedFrameNum = 3;
    relax.hitDistanceReconstructionMode = 2;
    relax.minMaterialForDiffuse = relax.minMaterialForSpecular = 0;
    checkNrd(nrd_lib::setDenoiserSettings(n->instance_, 0, relax), "NRD RELAX settings");

    n->createPools();
    for (std::uint32_t slot = 0; slot < kNrdSlotCount; ++slot)
        n->textures_[slot] = {n->createTexture(width, height, kSlotFormats[slot]), static_cast<std::uint32_t>(kSlotFormats[slot]),
                              stateBits(ResourceStates::Common)};

    // One root signature and pipeline per library pipeline.
    const nrd_lib::InstanceDesc& desc = nrd_lib::getInstanceDesc(n->instance_);
    // pipelines_ is filled in library order because dispatch uses pipelineIndex for both
    // pipelines_ and desc.pipelines. In each root signature, parameter 0 is the constant buffer
    // and range j is the table at parameter j + 1, the numbering dispatch binds by.
    for (const nrd_lib::PipelineDesc& p : desc.pipelines) {
        sgpu::RootSignatureDesc root;
        sgpu::RootParameter cbv;
        cbv.parameterType = sgpu::RootParameterType::Cbv;
        cbv.shaderRegister = desc.constantBufferRegisterIndex;
        cbv.registerSpace = desc.constantBufferSpaceIndex;
        root.parameters.push_back(cbv);
        for (const nrd_lib::ResourceRangeDesc& range : p.resourceRanges) {
            sgpu::RootParameter table;
            table.parameterType = sgpu::RootParameterType::DescriptorTable;
            sgpu::DescriptorRange r;
            r.rangeType = range.descriptorType == nrd_lib::DescriptorType::TEXTURE ? sgpu::DescriptorRangeType::Srv
                                                                                   : sgpu::DescriptorRangeType::Uav;
            r.numDescriptors = range.descriptorsNum;
            // Texture and storage ranges can start at the same register number, since shader
            // resource views and unordered access views use separate register classes.
            r.baseShaderRegister = desc.resourcesBaseRegisterIndex;
            r.registerSpace = desc.resourcesSpaceIndex;
            table.ranges.push_back(r);
            root.parameters.push_back(table);
        }
        for (std::size_t i = 0; i < desc.samplers.size(); ++i) {
            sgpu::StaticSamplerDesc s;
            s.filter = desc.samplers[i] == nrd_lib::Sampler::LINEAR_CLAMP ? sgpu::Filter::MinMagMipLinear
                                                                          : sgpu::Filter::MinMagMipPoint;
            s.addressU = s.addressV = s.addressW = sgpu::TextureAddressMode::Clamp;
            s.mipLodBias = 0;
            s.maxAnisotropy = 1;
            s.comparisonFunc = sgpu::ComparisonFunc::Always;
            s.minLod = 0;
            // The largest finite float, which means no upper limit on the mip level.
            s.maxLod = 3.402823466e+38f;
            s.shaderRegister = desc.samplersBaseRegisterIndex + static_cast<std::uint32_t>(i);
            s.registerSpace = desc.constantBufferSpaceIndex;
            root.staticSamplers.push_back(s);
        }
        sgpu::Ref<sgpu::Blob> blob, error;
        checkHr(sgpu::serializeRootSignature(root, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
                "NRD root serialization");
        Pipeline pipeline;
        checkHr(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(),
                                            pipeline.rootSignature.put()),
                "NRD root");
        if (p.computeShader.empty()) fail("NRD DXIL missing");
        sgpu::ComputePipelineStateDesc pso;
        pso.rootSignature = pipeline.rootSignature.get();
        pso.cs = {p.computeShader.data(), p.computeShader.size()};
        checkHr(device->createComputePipelineState(pso, pipeline.pipeline.put()), "NRD pipeline");
        n->pipelines_.push_back(std::move(pipeline));
    }
    sgpu::DescriptorHeapDesc heap;
    heap.type = sgpu::DescriptorHeapType::CbvSrvUav;
    heap.numDescriptors = kHeapDescriptors;
    heap.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
    checkHr(device->createDescriptorHeap(heap, n->descriptorHeap_.put()), "NRD descriptor heap");
    n->descriptorIncrement_ = device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);

    sgpu::HeapProperties upload;
    upload.type = sgpu::HeapType::Upload;
    // The buffer stays mapped for the object's life, so dispatch can copy constants with a plain
    // memcpy. Memory on an upload heap has to remain in GenericRead, so this buffer gets no
    // barriers.
    checkHr(device->createCommittedResource(upload, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(kArenaBytes),
                                            ResourceStates::GenericRead, nullptr, n->constants_.put()),
            "NRD constants");
    n->constants_->setName("NRD constants");
    void* mapped = nullptr;
    checkHr(n->constants_->map(0, nullptr, &mapped), "NRD constant map");
    n->mappedConstants_ = static_cast<std::uint8_t*>(mapped);

    log_stream::writeLine(std::string("NRD ") + library.name + " RELAX_DIFFUSE_SPECULAR pipelines=" +
                          std::to_string(n->pipelines_.size()) + " permanent=" + std::to_string(n->permanentPool_.size()) +
                          " transient=" + std::to_string(n->transientPool_.size()));
    return n;
}

// Tolerates an object that create abandoned halfway, hence the null checks. The buffer is unmapped
// before its reference goes, and the device reference is dropped last. The GPU must have finished
// all work that uses these resources.
NrdDenoiser::~NrdDenoiser() {
    if (constants_ && mappedConstants_) constants_->unmap(0, nullptr);
    mappedConstants_ = nullptr;
    if (instance_) nrd_lib::destroyInstance(instance_);
    instance_ = nullptr;
    for (NrdCaptureReadback& c : capture_) c.buffer = nullptr;
    constants_ = nullptr;
    descriptorHeap_ = nullptr;
    pipelines_.clear();
    permanentPool_.clear();
    transientPool_.clear();
    for (NrdTexture& t : textures_) t.resource = nullptr;
    device_ = nullptr;
}

// Records a barrier only when the state really changes, then stores the new state. The stored
// value describes the texture as of the last recorded command, so command lists must execute in
// the order they were recorded. A texture whose resource was released is skipped and keeps its old
// state.
void NrdDenoiser::transition(sgpu::CommandList* list, NrdTexture& texture, std::uint32_t state) {
    if (texture.state == state || !texture.resource) return;
    const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(
        texture.resource.get(), static_cast<ResourceStates>(texture.state), static_cast<ResourceStates>(state));
    list->resourceBarrier(1, &b);
    texture.state = state;
}

// Call this before the shaders that write the inputs: dispatch leaves textures it read in a
// shader-resource state. The list equals the set of writable views in writeViewDescriptors.
void NrdDenoiser::prepareInputs(sgpu::CommandList* list) {
    for (NrdSlot slot : {kNrdMotion, kNrdNormalRoughness, kNrdViewZ, kNrdNoisyDiffuse, kNrdNoisySpecular,
                         kNrdDiffuseFactor, kNrdSpecularFactor})
        transition(list, textures_[slot], stateBits(ResourceStates::UnorderedAccess));
}

// Fills four consecutive read views from srvStart and seven write views from uavStart, so the
// caller must reserve that much room. The order within each group is a contract with the shaders
// that bind them. With raw set, the first two read views show the noisy signals instead of the
// denoised ones, which lets the same shader display either.
void NrdDenoiser::writeViewDescriptors(sgpu::CpuDescriptorHandle srvStart, sgpu::CpuDescriptorHandle uavStart, bool raw) {
    const NrdSlot srvs[4] = {raw ? kNrdNoisyDiffuse : kNrdOutputDiffuse, raw ? kNrdNoisySpecular : kNrdOutputSpecular,
                             kNrdDiffuseFactor, kNrdSpecularFactor};
    for (int i = 0; i < 4; ++i) {
        sgpu::ShaderResourceViewDesc v;
        v.format = static_cast<Format>(textures_[srvs[i]].format);
        v.viewDimension = sgpu::SrvDimension::Texture2D;
        v.mostDetailedMip = 0;
        v.mipLevels = 1;
        device_->createShaderResourceView(textures_[srvs[i]].resource.get(), &v,
                                          {srvStart.ptr + static_cast<std::size_t>(i) * descriptorIncrement_});
    }
    const NrdSlot uavs[7] = {kNrdMotion, kNrdNormalRoughness, kNrdViewZ, kNrdNoisyDiffuse, kNrdNoisySpecular,
                             kNrdDiffuseFactor, kNrdSpecularFactor};
    for (int i = 0; i < 7; ++i) {
        sgpu::UnorderedAccessViewDesc v;
        v.format = static_cast<Format>(textures_[uavs[i]].format);
        v.viewDimension = sgpu::UavDimension::Texture2D;
        v.mipSlice = 0;
        device_->createUnorderedAccessView(textures_[uavs[i]].resource.get(), nullptr, &v,
                                           {uavStart.ptr + static_cast<std::size_t>(i) * descriptorIncrement_});
    }
}

// Returns a reference rather than a copy so that transition updates the stored state of the
// texture itself. The two factor textures are absent because they are used outside the library. A
// pool index beyond the pool leaves the switch and throws like an unknown type.
NrdTexture& NrdDenoiser::resourceFor(const nrd_lib::ResourceDesc& r) {
    using T = nrd_lib::ResourceType;
    switch (r.type) {
    case T::IN_MV: return textures_[kNrdMotion];
    case T::IN_NORMAL_ROUGHNESS: return textures_[kNrdNormalRoughness];
    case T::IN_VIEWZ: return textures_[kNrdViewZ];
    case T::IN_DIFF_RADIANCE_HITDIST: return textures_[kNrdNoisyDiffuse];
    case T::IN_SPEC_RADIANCE_HITDIST: return textures_[kNrdNoisySpecular];
    case T::OUT_DIFF_RADIANCE_HITDIST: return textures_[kNrdOutputDiffuse];
    case T::OUT_SPEC_RADIANCE_HITDIST: return textures_[kNrdOutputSpecular];
    case T::TRANSIENT_POOL:
        if (r.indexInPool < transientPool_.size()) return transientPool_[r.indexInPool];
        break;
    case T::PERMANENT_POOL:
        if (r.indexInPool < permanentPool_.size()) return permanentPool_[r.indexInPool];
        break;
    }
    fail(std::string("Unmapped NRD resource: ") + nrd_lib::getResourceTypeString(r.type));
}

// Records one denoised frame into the list. Constants and descriptors are written from the start
// of their buffers, so the GPU must have finished the work of an earlier call before the next one.
// After releasePools, ensureTextures has to run first. The caller's descriptor heap binding is
// replaced and must be set again for later passes.
void NrdDenoiser::dispatch(sgpu::CommandList* list, const float worldToView[16], const float viewToClip[16],
                           const float jitter[2], bool restart, std::uint32_t rectWidth, std::uint32_t rectHeight) {
    // If either side is zero, both are replaced by the full size.
    if (rectWidth == 0 || rectHeight == 0) {
        rectWidth = width_;
        rectHeight = height_;
    }
    if (rectWidth > width_ || rectHeight > height_) fail("NRD rectangle exceeds its resources");
    // History gathered at another rectangle size does not line up with the new one. Going from
    // 1280x720 to 960x540 forces a restart even if the caller did not ask for it, while
    // rectSizePrev below still reports 1280x720.
    if (previousRectWidth_ != 0 && (previousRectWidth_ != rectWidth || previousRectHeight_ != rectHeight)) restart = true;
    // A pending reset restarts the count at 0, which selects the first-frame handling below. The
    // request is cleared only at the end of the call, so it survives a throw in between.
    std::uint32_t frameIndex = historyResetRequested_ ? 0 : frameIndex_;

    nrd_lib::CommonSettings s;
    std::memcpy(s.viewToClipMatrix, viewToClip, sizeof s.viewToClipMatrix);
    std::memcpy(s.worldToViewMatrix, worldToView, sizeof s.worldToViewMatrix);
    // The first frame has no predecessor, so the current matrices and jitter stand in for the
    // previous ones and the camera appears not to have moved.
    const bool first = frameIndex == 0;
    std::memcpy(s.viewToClipMatrixPrev, first ? viewToClip : viewToClipPrevious_, sizeof s.viewToClipMatrixPrev);
    std::memcpy(s.worldToViewMatrixPrev, first ? worldToView : worldToViewPrevious_, sizeof s.worldToViewMatrixPrev);
    s.cameraJitter[0] = jitter[0];
    s.cameraJitter[1] = jitter[1];
    s.cameraJitterPrev[0] = first ? jitter[0] : lastCommonSettings_.cameraJitter[0];
    s.cameraJitterPrev[1] = first ? jitter[1] : lastCommonSettings_.cameraJitter[1];
    // With unit scale and the world-space flag, the motion texture must hold displacements in
    // world units, not pixels. writeCapture states the same convention in its manifest.
    s.motionVectorScale[0] = s.motionVectorScale[1] = s.motionVectorScale[2] = 1;
    s.isMotionVectorInWorldSpace = true;
    // The textures keep one size for the object's life, so the previous resource size equals the
    // current one. Only the rectangle inside them varies.
    s.resourceSize[0] = s.resourceSizePrev[0] = static_cast<std::uint16_t>(width_);
    s.resourceSize[1] = s.resourceSizePrev[1] = static_cast<std::uint16_t>(height_);
    s.rectSize[0] = static_cast<std::uint16_t>(rectWidth);
    s.rectSize[1] = static_cast<std::uint16_t>(rectHeight);
    s.rectSizePrev[0] = static_cast<std::uint16_t>(previousRectWidth_ ? previousRectWidth_ : rectWidth);
    s.rectSizePrev[1] = static_cast<std::uint16_t>(previousRectHeight_ ? previousRectHeight_ : rectHeight);
    s.timeDeltaBetweenFrames = fixedFrameDurationMs_;
    s.denoisingRange = 5000;
    s.frameIndex = frameIndex;
    // Frame index 0 wins over restart: it clears the history as well, which freshly created pool
    // textures need because their contents are not initialised. A plain restart keeps the frame
    // index counting.
    s.accumulationMode = frameIndex == 0 ? nrd_lib::AccumulationMode::CLEAR_AND_RESTART
                         : restart       ? nrd_lib::AccumulationMode::RESTART
                                         : nrd_lib::AccumulationMode::CONTINUE;
    checkNrd(nrd_lib::setCommonSettings(instance_, s), "NRD common settings");
    const nrd_lib::DispatchDesc* dispatches = nullptr;
    std::uint32_t count = 0;
    const std::uint32_t identifier = 0;
    checkNrd(nrd_lib::getComputeDispatches(instance_, &identifier, 1, dispatches, count), "NRD dispatches");
    const nrd_lib::InstanceDesc& desc = nrd_lib::getInstanceDesc(instance_);
    sgpu::DescriptorHeap* heaps[] = {descriptorHeap_.get()};
    list->setDescriptorHeaps(1, heaps);

    const sgpu::CpuDescriptorHandle cpuStart = descriptorHeap_->getCPUDescriptorHandleForHeapStart();
    const sgpu::GpuDescriptorHandle gpuStart = descriptorHeap_->getGPUDescriptorHandleForHeapStart();
    std::uint64_t offset = 0;
    std::uint32_t descriptors = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const nrd_lib::DispatchDesc& d = dispatches[i];
        const Pipeline& pipeline = pipelines_.at(d.pipelineIndex);
        list->setComputeRootSignature(pipeline.rootSignature.get());
        list->setPipelineState(pipeline.pipeline.get());
        // Constant buffer views must start on a 256-byte boundary, so the size is rounded up: 300
        // bytes take (300 + 255) / 256 = 2 blocks, or 512 bytes.
        const std::uint64_t slice = (static_cast<std::uint64_t>(d.constantBufferDataSize) + 255) / 256 * 256;
        // Both limits are tested before anything is written for this dispatch. The test in the
        // inner loop stops at resourcesNum, so the descriptor writes stay within what was checked
        // here.
        if (offset + slice > kArenaBytes || descriptors + d.resourcesNum > kHeapDescriptors) fail("NRD frame arena exceeded");
        std::memcpy(mappedConstants_ + offset, d.constantBufferData, d.constantBufferDataSize);
        list->setComputeRootConstantBufferView(0, constants_->getGPUVirtualAddress() + offset);
        const std::vector<nrd_lib::ResourceRangeDesc>& ranges = desc.pipelines.at(d.pipelineIndex).resourceRanges;
        std::uint32_t used = 0;
        for (std::size_t j = 0; j < ranges.size(); ++j) {
            // Each table begins at the next free descriptor, and the inner loop then fills its
            // entries consecutively. With ranges of 3 and 2 descriptors, parameter 1 starts at
            // offset 0 and parameter 2 at offset 3.
            list->setComputeRootDescriptorTable(static_cast<std::uint32_t>(j + 1),
                                                {gpuStart.ptr + static_cast<std::uint64_t>(descriptors) * descriptorIncrement_});
            for (std::uint32_t k = 0; k < ranges[j].descriptorsNum; ++k, ++used) {
                // This catches ranges that want more resources than the dispatch supplies; the
                // check after the loops catches leftovers. Either would bind wrong textures to the
                // shader.
                if (used >= d.resourcesNum) fail("NRD dispatch resources mismatch");
                const nrd_lib::ResourceDesc& r = d.resources[used];
                if (r.descriptorType != ranges[j].descriptorType) fail("NRD descriptor range mismatch");
                NrdTexture& texture = resourceFor(r);
                const sgpu::CpuDescriptorHandle handle{cpuStart.ptr + static_cast<std::size_t>(descriptors) * descriptorIncrement_};
                if (r.descriptorType == nrd_lib::DescriptorType::STORAGE_TEXTURE) {
                    transition(list, texture, stateBits(ResourceStates::UnorderedAccess));
                    sgpu::UnorderedAccessViewDesc v;
                    v.format = static_cast<Format>(texture.format);
                    v.viewDimension = sgpu::UavDimension::Texture2D;
                    device_->createUnorderedAccessView(texture.resource.get(), nullptr, &v, handle);
                } else {
                    transition(list, texture, stateBits(ResourceStates::NonPixelShaderResource));
                    sgpu::ShaderResourceViewDesc v;
                    v.format = static_cast<Format>(texture.format);
                    v.viewDimension = sgpu::SrvDimension::Texture2D;
                    v.mipLevels = 1;
                    device_->createShaderResourceView(texture.resource.get(), &v, handle);
                }
                ++descriptors;
            }
        }
        if (used != d.resourcesNum) fail("NRD dispatch resources mismatch");
        list->dispatch(d.gridWidth, d.gridHeight, 1);
        // A null resource makes the barrier cover all unordered access. It is needed because
        // transition records nothing when a texture stays in UnorderedAccess, and the next pass
        // may read or overwrite what this one wrote.
        const sgpu::ResourceBarrier all = sgpu::ResourceBarrier::uav(nullptr);
        list->resourceBarrier(1, &all);
        offset += slice;
    }
    // These four are the textures that writeViewDescriptors exposes for reading when raw is false,
    // so a following compute pass can sample them without barriers of its own.
    for (NrdSlot slot : {kNrdOutputDiffuse, kNrdOutputSpecular, kNrdDiffuseFactor, kNrdSpecularFactor})
        transition(list, textures_[slot], stateBits(ResourceStates::NonPixelShaderResource));

    // The history is saved only after the whole frame was recorded. If something above throws, the
    // previous matrices, rectangle and frame index still belong to the last complete frame.
    std::memcpy(worldToViewPrevious_, worldToView, sizeof worldToViewPrevious_);
    std::memcpy(viewToClipPrevious_, viewToClip, sizeof viewToClipPrevious_);
    previousRectWidth_ = rectWidth;
    previousRectHeight_ = rectHeight;
    frameIndex_ = frameIndex + 1;
    historyResetRequested_ = false;
    lastCommonSettings_ = s;
}

// Frees the library's working textures but keeps the slot textures, pipelines and instance. The
// pool entries stay in place with null resources. The GPU must be done with the textures before
// this call.
void NrdDenoiser::releasePools() {
    if (poolsReleased_) return;
    for (NrdTexture& t : permanentPool_) t.resource = nullptr;
    for (NrdTexture& t : transientPool_) t.resource = nullptr;
    poolsReleased_ = true;
}

// Returns the milliseconds spent recreating the pools, or 0 if they were not released. The new
// textures hold no history, so the next dispatch is made to start at frame 0. The flags change
// after createPools, so if that throws, a later call tries again.
double NrdDenoiser::ensureTextures() {
    if (!poolsReleased_) return 0;
    const auto start = std::chrono::steady_clock::now();
    createPools();
    historyResetRequested_ = true;
    poolsReleased_ = false;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sums the device's allocation sizes, which include alignment, for the slot and pool textures.
// Released pools count as zero; the constant buffer, descriptor heap and capture buffers are not
// included.
std::uint64_t NrdDenoiser::gpuMemoryBytes() const {
    std::uint64_t bytes = 0;
    auto add = [&](const NrdTexture& t) {
        if (t.resource) bytes += device_->getResourceAllocationInfo(0, t.resource->getDesc()).sizeInBytes;
    };
    for (const NrdTexture& t : textures_) add(t);
    for (const NrdTexture& t : permanentPool_) add(t);
    for (const NrdTexture& t : transientPool_) add(t);
    return bytes;
}

// Only records the copies. The list must be executed and finished before writeCapture maps the
// buffers. A repeated call drops the earlier buffers, so their copies must have completed too.
void NrdDenoiser::readbackCapture(sgpu::CommandList* list) {
    for (std::uint32_t slot = 0; slot < kNrdSlotCount; ++slot) {
        NrdTexture& texture = textures_[slot];
        NrdCaptureReadback& c = capture_[slot];
        const sgpu::ResourceDesc desc = texture.resource->getDesc();
        device_->getCopyableFootprints(desc, 0, 1, 0, &c.footprint, &c.rowCount, &c.rowBytes, &c.totalBytes);
        sgpu::HeapProperties heap;
        heap.type = sgpu::HeapType::Readback;
        c.buffer = nullptr;
        checkHr(device_->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(c.totalBytes),
                                                 ResourceStates::CopyDest, nullptr, c.buffer.put()),
                "NRD capture readback");
        c.buffer->setName("NRD capture readback");
        // The state is restored after the copy, so a capture can be inserted without disturbing
        // the passes around it.
        const std::uint32_t before = texture.state;
        transition(list, texture, stateBits(ResourceStates::CopySource));
        sgpu::TextureCopyLocation dest;
        dest.resource = c.buffer.get();
        dest.type = sgpu::TextureCopyType::PlacedFootprint;
        dest.placedFootprint = c.footprint;
        sgpu::TextureCopyLocation source;
        source.resource = texture.resource.get();
        source.type = sgpu::TextureCopyType::SubresourceIndex;
        source.subresourceIndex = 0;
        list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
        transition(list, texture, before);
    }
}

// Saves the copies from readbackCapture together with a manifest. The manifest's camera data comes
// from the last completed dispatch, so another dispatch between the two calls would describe a
// different frame than the textures show.
void NrdDenoiser::writeCapture(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    // Refusing a directory with contents keeps files of two captures from mixing. It also means
    // that a run which failed after writing a file needs another or emptied directory.
    if (fs::exists(directory) && (!fs::is_directory(directory) || !fs::is_empty(directory)))
        fail("NRD capture requires a new or empty directory");
    fs::create_directories(directory);
    const nrd_lib::RelaxSettings& r = relaxSettings_;
    const nrd_lib::CommonSettings& s = lastCommonSettings_;
    auto whole = [](std::uint32_t v) { return std::to_string(v); };
    std::string json = "{\"width\":" + whole(width_) + ",\"height\":" + whole(height_) + ",\"frame\":" + whole(s.frameIndex) +
                       ",\"minMaterialForDiffuse\":" + whole(r.minMaterialForDiffuse) +
                       ",\"minMaterialForSpecular\":" + whole(r.minMaterialForSpecular) +
                       ",\"diffusePrepassBlurRadius\":" + nrdJsonNumber(r.diffusePrepassBlurRadius) +
                       ",\"specularPrepassBlurRadius\":" + nrdJsonNumber(r.specularPrepassBlurRadius) +
                       ",\"atrousIterationNum\":" + whole(r.atrousIterationNum) +
                       ",\"hitDistanceReconstructionMode\":" + whole(r.hitDistanceReconstructionMode) +
                       ",\"historyFixFrameNum\":" + whole(r.historyFixFrameNum) +
                       ",\"diffuseMaxAccumulatedFrameNum\":" + whole(r.diffuseMaxAccumulatedFrameNum) +
                       ",\"diffuseMaxFastAccumulatedFrameNum\":" + whole(r.diffuseMaxFastAccumulatedFrameNum) +
                       ",\"specularMaxAccumulatedFrameNum\":" + whole(r.specularMaxAccumulatedFrameNum) +
                       ",\"specularMaxFastAccumulatedFrameNum\":" + whole(r.specularMaxFastAccumulatedFrameNum) +
                       ",\"materialClasses\":{\"dielectric\":0,\"metal\":1,\"thinLeaf\":2,\"lambert\":3}" +
                       ",\"cameraJitter\":" + floats(s.cameraJitter, 2) + ",\"cameraJitterPrev\":" +
                       floats(s.cameraJitterPrev, 2) + ",\"textures\":[";
    for (std::uint32_t slot = 0; slot < kNrdSlotCount; ++slot) {
        NrdCaptureReadback& c = capture_[slot];
        if (!c.buffer) fail("NRD capture was not recorded");
        const std::string file = std::string(kCaptureNames[slot]) + ".bin";
        void* mapped = nullptr;
        checkHr(c.buffer->map(0, nullptr, &mapped), "NRD capture map");
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(c.rowCount * c.rowBytes));
        // Rows in the readback buffer are padded to a 256-byte pitch, and the file drops that
        // padding. A row of 100 R16G16B16A16_FLOAT texels has 800 bytes at a pitch of 1024, so 800
        // are copied and the next row is read 1024 further on.
        for (std::uint32_t row = 0; row < c.rowCount; ++row)
            bytes.append(static_cast<const char*>(mapped) + c.footprint.offset +
                             static_cast<std::size_t>(row) * c.footprint.footprint.rowPitch,
                         static_cast<std::size_t>(c.rowBytes));
        // An empty range tells the driver that the CPU wrote nothing to the buffer.
        const sgpu::Range nothing{0, 0};
        c.buffer->unmap(0, &nothing);
        try {
            os_files::replaceFileContents(directory / file, bytes);
        } catch (const std::exception&) {
            fail("NRD capture write failed");
        }
        // Each buffer is freed once its file is written, so a second capture needs a new
        // readbackCapture.
        c.buffer = nullptr;
        json += std::string(slot ? "," : "") + "{\"file\":\"" + file + "\",\"dxgiFormat\":" +
                whole(textures_[slot].format) + ",\"rowBytes\":" + std::to_string(c.rowBytes) + "}";
    }
    json += "],\"timeDeltaBetweenFrames\":" + nrdJsonNumber(s.timeDeltaBetweenFrames) + ",\"frameClockMode\":\"" +
            (fixedFrameDurationMs_ > 0 ? "fixed" : "automatic") + "\",\"worldToView\":" + floats(s.worldToViewMatrix, 16) +
            ",\"worldToViewPrevious\":" + floats(s.worldToViewMatrixPrev, 16) + ",\"viewToClip\":" +
            floats(s.viewToClipMatrix, 16) + ",\"viewToClipPrevious\":" + floats(s.viewToClipMatrixPrev, 16) +
            ",\"worldSpaceMotion\":true,\"accumulationMode\":" + whole(static_cast<std::uint32_t>(s.accumulationMode)) +
            "}\n";
    // The manifest goes last, so its presence shows that the texture files were all written before
    // it.
    try {
        os_files::replaceFileContents(directory / "capture.json", json);
    } catch (const std::exception&) {
        fail("NRD capture manifest write failed");
    }
}
