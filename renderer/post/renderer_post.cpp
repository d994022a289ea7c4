// The post stage on the renderer: its kernels and resources, the bloom, glare and
// composite passes, and the entry points that run the post stage again on the image the
// renderer holds (re-present, post-only updates, replaced linear images, elements).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/post/post_contract.h"
#include "renderer/core/frame_settings.h"
#include "renderer/post/glare_psf.h"
#include "renderer/post/passes.h"
#include "renderer/renderer.h"

namespace {

namespace lw = lighting::word;
using sgpu::ResourceStates;

// Settings words are floats, so a switch counts as on from 0.5 up: 1 is on, 0 is off, and NaN is
// off because the comparison fails.
bool on(float word) { return word >= 0.5f; }

// Rounds up so that a partly filled last group still runs: 1080 rows give 135 groups, 1081 give
// 136.
std::uint32_t groups8(std::uint32_t n) { return (n + 7) / 8; }

}  // namespace

// Reads the whole kernel file from the kernel folder and builds a compute pipeline on the shared
// root signature. A file that is absent or empty throws before the device is asked for anything.
PipelineRef Renderer::loadPostPipeline(const std::string& name) {
    const std::filesystem::path path = core_.kernelFolder / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open post-effect shader " + name);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("Post-effect shader is empty");
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = core_.rootSignature.get();
    // The descriptor only points into `bytes`, so that vector has to stay alive until the pipeline
    // has been created.
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    PipelineRef pipeline;
    gpu::throwIfFailed(core_.device->createComputePipelineState(desc, pipeline.put()), "Post-effect pipeline");
    // The lock covers only the map entry; the file read and the pipeline creation run outside it.
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[pipeline.get()] = path;
    return pipeline;
}

// An override of 0 or 1 decides alone. Any other value, such as the default -1, leaves the choice
// to the final-render flag or the accumulation's high-quality flag.
bool Renderer::glareQuality() const {
    if (post_.glareQualityOverride == 0 || post_.glareQualityOverride == 1) return post_.glareQualityOverride == 1;
    return post_.finalRender || frame_.accumulation.highQuality;
}

// Each element is 16 bytes, which matches the `elements * 16` sizes the buffers are created with.
// The slot counts from descriptorBase, not from the start of the heap.
void Renderer::createStructuredView(sgpu::Resource* buffer, std::uint64_t elements, std::uint32_t slotIndex) {
    sgpu::UnorderedAccessViewDesc d;
    d.format = sgpu::Format::UNKNOWN;
    d.viewDimension = sgpu::UavDimension::Buffer;
    d.firstElement = 0;
    d.numElements = static_cast<std::uint32_t>(elements);
    d.structureByteStride = 16;
    core_.device->createUnorderedAccessView(buffer, nullptr, &d, uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + slotIndex));
}

// Creates only what the enabled effects need and keeps it for later calls, so repeated calls with
// the same settings allocate nothing. The early returns go from the least demand to the greatest:
// no effect, HDR input only, bloom buffer, glare buffer.
void Renderer::ensurePostResources(const LightingSettings& settings) {
    ensurePostLut(settings);
    const bool bloom = on(settings[lw::bloomEnabled]), glare = on(settings[lw::glareEnabled]);
    // The FFT path needs a glare mode of 2 or more and a point-spread block in the post data,
    // where offset 0 stands for none. With mode 2 and offset 0 the sizes below are those of the
    // streak glare.
    const bool fftGlare = glare && settings[lw::glareMode] >= 1.5f && post_.postData.glarePsfOffset != 0;
    // Written as !(x > 0) so that a NaN amount counts as off, like 0.
    if (!bloom && !glare && !(settings[lw::chromaticAberration] > 0) && !(settings[lw::sharpenAmount] > 0)) return;
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    if (!post_.resources.hdrInput) {
        const sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(sgpu::Format::R16G16B16A16_FLOAT, W, H, 1, 1,
                                                                      sgpu::ResourceFlags::AllowUnorderedAccess);
        gpu::throwIfFailed(core_.device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc,
                                                            ResourceStates::UnorderedAccess, nullptr, post_.resources.hdrInput.put()),
                           "Post-effect HDR input");
        gpu::setDebugName(post_.resources.hdrInput.get(), "post-effect HDR input");
        sgpu::UnorderedAccessViewDesc view;
        view.format = sgpu::Format::R16G16B16A16_FLOAT;
        view.viewDimension = sgpu::UavDimension::Texture2D;
        core_.device->createUnorderedAccessView(post_.resources.hdrInput.get(), nullptr, &view,
                                           uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + post_contract::kHdrInputSlot));
    }
    // Chromatic aberration and sharpening on their own need the HDR input but neither of the
    // buffers below.
    if (!bloom && !glare) return;
    // Streak glare needs this buffer even with bloom off. FFT glare without bloom goes without it.
    if ((bloom || !fftGlare) && !post_.resources.bloom) {
        // Half the output's texels, and never fewer than the eight pyramid levels hold (a
        // 1 x 1 output still has eight 1 x 1 levels).
        const std::uint64_t pyramid = post_contract::bloomLevelOffset(W, H, 9);
        // For 1920 x 1080 the first term is 1,036,800 elements, or 16,588,800 bytes. For 1 x 1 the
        // division gives 0, and the pyramid size takes over.
        post_.resources.bloomElements = std::max<std::uint64_t>(static_cast<std::uint64_t>(W) * H / 2, pyramid);
        post_.resources.bloom = createBuffer(post_.resources.bloomElements * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                   "post bloom buffer");
        createStructuredView(post_.resources.bloom.get(), post_.resources.bloomElements, post_contract::kBloomSlot);
    }
    if (!glare) return;
    std::uint64_t needed = 0;
    if (fftGlare) {
        // The plan depends on the quality as well as the output size, so a switch to high quality
        // can ask for a larger buffer at the same resolution.
        const GlareFftPlan plan = computeGlareFftPlan(W, H, glareQuality());
        // One gather grid plus two transform planes share the buffer. A 480 x 270 grid with a 512
        // x 512 transform would need 129,600 + 524,288 = 653,888 elements.
        needed = static_cast<std::uint64_t>(plan.gridWidth) * plan.gridHeight +
                 2ull * plan.transformWidth * plan.transformHeight;
        // The FFT kernels are loaded on first use. The order of the names fixes the index of each
        // pipeline in the array.
        if (!post_.resources.fft[0]) {
            const char* names[5] = {"post-glare-gather.dxil", "post-glare-fft.dxil", "post-glare-multiply.dxil",
                                    "post-glare-kernel.dxil", "post-glare-coverage.dxil"};
            for (int i = 0; i < 5; ++i) post_.resources.fft[i] = loadPostPipeline(names[i]);
        }
    } else {
        needed = post_contract::streakPlaneElements(W, H) * 4;
    }
    // Capacity only grows: a buffer that is already large enough is kept, along with any
    // transformed kernel it holds.
    if (post_.resources.glare && post_.resources.glareCapacity >= needed) return;
    // Dropping the old reference first means this state does not hold two large buffers at once.
    post_.resources.glare.reset();
    post_.resources.glare = createBuffer(needed * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true, "post glare buffer");
    createStructuredView(post_.resources.glare.get(), needed, post_contract::kGlareSlot);
    post_.resources.glareCapacity = needed;
    // The transformed glare kernel lived in the buffer just replaced, so it has to be computed
    // again before FFT glare can reuse it.
    post_.resources.glareKernelValid = false;
}

// Binds everything the post kernels share, so the dispatches that follow change only the pipeline
// and the pass constant. It has to run after the command list is reset and before the first
// recordPostDispatch.
void Renderer::bindPostRoot() {
    using namespace frame_contract;
    core_.list->setComputeRootSignature(core_.rootSignature.get());
    sgpu::DescriptorHeap* heaps[] = {core_.heap.get()};
    core_.list->setDescriptorHeaps(1, heaps);
    const sgpu::GpuDescriptorHandle start = core_.heap->getGPUDescriptorHandleForHeapStart();
    // The second table starts one descriptor after the heap start; the step is the device's own
    // increment, which must be asked for and not assumed.
    sgpu::GpuDescriptorHandle slot1 = start;
    slot1.ptr += core_.device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);
    core_.list->setComputeRootDescriptorTable(kRootHeapTable, start);
    core_.list->setComputeRootConstantBufferView(kRootFrameConstants, frame_.frameConstantsBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootConstantBufferView(kRootFrameEnvironment, frame_.environmentBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootLinearImage, frame_.linearImage->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootHitRecords, frame_.auxiliaryBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootDescriptorTable(kRootTableA, slot1);
    // The denoiser's primary sun and resolved history once it made them, else the linear image.
    sgpu::Resource* const primarySun = passes_.nrdPrimarySun ? passes_.nrdPrimarySun.get() : frame_.linearImage.get();
    sgpu::Resource* const resolvedHistory = passes_.nrdResolvedHistory ? passes_.nrdResolvedHistory.get() : frame_.linearImage.get();
    core_.list->setComputeRootUnorderedAccessView(kRootNrdBuffer1, primarySun->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kRootNrdBuffer2, resolvedHistory->getGPUVirtualAddress());
    // Starts the pass constant at 0; recordPostDispatch overwrites it for each pass.
    core_.list->setComputeRoot32BitConstant(kRootFogPassOptions, 0, 0);
}

// x and y are thread group counts, not pixels. The barrier comes before the dispatch so that the
// pass sees what the previous one wrote, which leaves the last pass of a chain without a barrier
// after it.
void Renderer::recordPostDispatch(sgpu::PipelineState* pipeline, std::uint32_t passConstant, std::uint32_t x,
                                  std::uint32_t y) {
    uavBarrier(nullptr);
    core_.list->setPipelineState(pipeline);
    core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, passConstant, 0);
    dispatchLogged(pipeline, x, y, 1);
}

// Tonemaps the whole output, then may run the spatial filter over it. The filter is for early,
// noisy images: it stops at 32 accumulated samples and is skipped when the trace size differs from
// the output size.
void Renderer::recordTonemapPasses(const LightingSettings& settings, bool filterAllowed) {
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    recordPostDispatch(core_.tonemapKernel.get(), 0, groups8(W), groups8(H));
    const bool fullSize = frame_.quality.traceWidth == W && frame_.quality.traceHeight == H;
    if (filterAllowed && on(settings[lw::spatialFilter]) && frame_.accumulation.sampleCount < 32 && fullSize)
        recordPostDispatch(core_.filterKernel.get(), 0, groups8(W), groups8(H));
}

// Turns the pass list from bloomChain into dispatches, in list order. The resources must exist
// already, so ensurePostResources has to run first with the same settings.
void Renderer::recordBloomChain(const LightingSettings& settings) {
    const bool fftGlare = settings[lw::glareMode] >= 1.5f && post_.postData.glarePsfOffset != 0;
    const std::vector<post_passes::Pass> passes = post_passes::bloomChain(
        static_cast<std::uint32_t>(core_.width), static_cast<std::uint32_t>(core_.height), settings, fftGlare);
    if (passes.empty()) return;
    for (const post_passes::Pass& p : passes) {
        switch (p.kernel) {
        case post_passes::Kernel::BloomDown: recordPostDispatch(post_.bloomDownKernel.get(), p.pass, p.groupsX, p.groupsY); break;
        case post_passes::Kernel::BloomUp: recordPostDispatch(post_.bloomUpKernel.get(), p.pass, p.groupsX, p.groupsY); break;
        case post_passes::Kernel::Glare: recordPostDispatch(post_.glareKernel.get(), p.pass, p.groupsX, p.groupsY); break;
        // This entry stands for a whole sequence of passes that recordGlareFft records itself, so
        // its pass and group values are not used here.
        case post_passes::Kernel::GlareFft: recordGlareFft(settings); break;
        case post_passes::Kernel::Composite: recordPostDispatch(post_.compositeKernel.get(), p.pass, p.groupsX, p.groupsY); break;
        }
        // Streak glare writes into the same buffer that caches the transformed FFT kernel, so the
        // cached kernel is lost and must be marked stale.
        if (p.kernel == post_passes::Kernel::Glare) post_.resources.glareKernelValid = false;
    }
    // Makes the last pass's writes visible to whatever is recorded next, such as the present copy.
    uavBarrier(nullptr);
}

// Evaluates the sun and sky block anew, then patches the feature flags and the element parameter
// into it at their fixed byte offsets. The patches must follow the evaluation, which yields the
// whole block.
void Renderer::uploadPostEnvironment(const LightingSettings& effective) {
    FrameEnvironmentBytes env = evaluateSunSky(effective, 0, 0, false);
    const std::uint32_t features = traceFeatureFlags(), parameter = elementParameter();
    std::memcpy(env.data() + frame_contract::environment_offset::kFeatureFlags, &features, 4);
    std::memcpy(env.data() + frame_contract::environment_offset::kElementParameter, &parameter, 4);
    updateConstantBuffer(frame_.environmentBuffer.get(), env.data(), env.size());
}

// Runs the post stage on the linear image already held, without tracing. The passes follow the
// display settings, while the environment block is built from the effective lighting derived from
// them. The post work is submitted and waited for before the present list goes out.
void Renderer::postProcessAndPresent(const LightingSettings& settings) {
    const LightingSettings display = elementDisplaySettings(settings);
    ensurePostLut(display);
    const LightingSettings effective = effectiveLighting(display);
    uploadPostEnvironment(effective);
    resetCommandList();
    logCommand("reset");
    bindPostRoot();
    recordTonemapPasses(display, true);
    ensurePostResources(display);
    recordBloomChain(display);
    recordPresentCopy(ensurePresentTarget(), false, nullptr);
    logCommand("submit");
    submitAndWait();
    core_.presentedGeneration = frame_.cameraChangeCount;
    submitPresentList("Post-process present");
}

// Returns true only when a post setting differed and the image was presented again. False means
// there is no rendered image or nothing to change.
bool Renderer::updatePostOnly(const LightingSettings& settings) {
    if (!renderedImageAvailable()) return false;
    bool same = true;
    for (int word : postOnlyWords()) {
        // Words from 132 up are left to the block comparison below.
        if (word >= 132) continue;
        const float a = post_.currentSettings[word], b = settings[word];
        // A NaN on either side counts as a change, since it never compares equal.
        if (!(a == b)) {
            same = false;
            break;
        }
    }
    // Compares words 132 to 257 bit by bit, 504 bytes in all. Unlike the loop above, 0.0 and -0.0
    // differ here and identical NaNs match.
    if (same)
        same = std::memcmp(post_.currentSettings.words.data() + 132, settings.words.data() + 132, 126 * sizeof(float)) == 0;
    if (same) return false;
    // Works on a copy so that currentSettings takes the new values only after the present has
    // returned. If it throws, the old values stay and the next call sees the difference again.
    LightingSettings copy = post_.currentSettings;
    copyPostOnlySettings(copy, settings);
    postProcessAndPresent(copy);
    copyPostOnlySettings(post_.currentSettings, copy);
    return true;
}

// Puts a finished RGB image in place of the linear image and presents it. At 1920 x 1080 the
// vector must hold 6,220,800 floats. Only the post-only words are taken from `settings`; the
// others stay as they were for the current frame.
void Renderer::replaceLinearHistory(const std::vector<float>& rgb, const LightingSettings& settings) {
    const auto W = static_cast<std::uint64_t>(core_.width), H = static_cast<std::uint64_t>(core_.height);
    if (rgb.size() != W * H * 3) throw std::runtime_error("Linear history replacement has the wrong size");
    // The upload writes one texel per output pixel, so the trace size must match the output. With
    // the denoiser on, bindPostRoot can bind its resolved history instead of the linear image
    // written here.
    if (frame_.quality.traceWidth != W || frame_.quality.traceHeight != H || passes_.nrdOn)
        throw std::runtime_error("Linear history replacement needs a full-resolution ordinary frame");
    uploadRgbImage(frame_.linearImage.get(), rgb, "linear history upload", "Linear history upload");
    LightingSettings copy = post_.currentSettings;
    copyPostOnlySettings(copy, settings);
    postProcessAndPresent(copy);
}

// Accepts ids 0 to 13, 21, 22 and 25; 14, for example, throws.
void Renderer::replaceWithElement(std::uint32_t id, const std::vector<float>& image, const LightingSettings& settings) {
    if (id > 13 && id != 21 && id != 22 && id != 25) throw std::runtime_error("Unknown render element");
    if (frame_.frameSequence == 0 || frame_.accumulation.sampleCount == 0)
        throw std::runtime_error("No rendered frame to replace");
    // Both fields are set before the call below, because that call already runs the post stage and
    // presents.
    frame_.displayedElement = id;
    frame_.accumulation.historyValid = true;
    replaceLinearHistory(image, settings);
}

// Three floats per pixel into a four-float image on the device (alpha 1); negative and
// non-finite values become 0.
void Renderer::uploadRgbImage(sgpu::Resource* target, const std::vector<float>& rgb, const char* name,
                              const char* mapContext) {
    // `rgb` must hold three floats for each of these pixels; the size is not checked here. The
    // buffer takes 16 bytes per pixel, 33,177,600 at 1920 x 1080.
    const auto pixels = static_cast<std::uint64_t>(core_.width) * static_cast<std::uint64_t>(core_.height);
    ResourceRef upload = createBuffer(pixels * 16, sgpu::HeapType::Upload, ResourceStates::GenericRead, false, name);
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), mapContext);
    auto* out = static_cast<float*>(mapped);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const float v = rgb[i * 3 + c];
            // -0.5, NaN and infinity become 0, while 2.5 stays 2.5: values above 1 are kept for
            // the tonemap.
            out[i * 4 + c] = std::isfinite(v) && v > 0 ? v : 0.0f;
        }
        out[i * 4 + 3] = 1.0f;
    }
    upload->unmap(0, nullptr);
    resetCommandList();
    transitionBarrier(target, ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    core_.list->copyBufferRegion(target, 0, upload.get(), 0, pixels * 16);
    transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    // The GPU reads the upload buffer only when the list runs, so a reference is held past the
    // submission and released after the wait.
    core_.keptAlive.push_back(upload);
    submitAndWait();
    releaseKeptResources(core_.transient);
}
