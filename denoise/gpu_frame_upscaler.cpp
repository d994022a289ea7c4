/*
 * Accumulates jittered phases of one still frame in a GPU upscaler and reads the result back as
 * floats. create builds the textures, fills depth and motion once and makes the FSR or DLSS
 * object; addPhase then uploads one image and dispatches, and resolve copies the output to the
 * CPU. These steps share one command list, which is open for recording between calls because
 * submitAndWait closes, runs, waits for and reopens it. They also share one upload buffer, so its
 * contents must stay untouched until the copy recorded from it has finished.
 */
#include "denoise/gpu_frame_upscaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/process/executable_path.h"
#include "denoise/oidn_api.h"
#include "denoise/viewport_denoiser_choice.h"
#include "gpu/fence_wait.h"
#include "gpu/queue_registry.h"
#include "platform/sgpu/texel.h"

namespace {

using sgpu::Format;
using sgpu::ResourceStates;

constexpr int kMethodFsr = 3;
constexpr int kMethodDlssSr = 4;

// Bytes per row at 8 bytes a pixel, rounded up to the 256-byte row alignment Direct3D 12 demands
// of buffer footprints. A width of 100 needs 800 bytes and gets 1024.
std::uint32_t alignedPitch(int width) { return (static_cast<std::uint32_t>(width) * 8 + 255) / 256 * 256; }

[[noreturn]] void fail(const char* step) { throw std::runtime_error(std::string("Upscale GPU: ") + step + " failed"); }

void check(sgpu::HRESULT hr, const char* step) {
    if (sgpu::failed(hr)) fail(step);
}

// Describes a buffer as rows of texels starting at offset 0. The pitch must be the one the CPU
// side uses to step through the rows, or the image comes out sheared.
sgpu::TextureCopyLocation placed(sgpu::Resource* buffer, Format format, int width, int height, std::uint32_t pitch) {
    sgpu::TextureCopyLocation l;
    l.resource = buffer;
    l.type = sgpu::TextureCopyType::PlacedFootprint;
    l.placedFootprint.offset = 0;
    l.placedFootprint.footprint = {format, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1, pitch};
    return l;
}

sgpu::TextureCopyLocation subresource(sgpu::Resource* texture) {
    sgpu::TextureCopyLocation l;
    l.resource = texture;
    l.type = sgpu::TextureCopyType::SubresourceIndex;
    l.subresourceIndex = 0;
    return l;
}

}  // namespace

// Infinity counts as not finite and so becomes 0 instead of the upper limit. The limit lies below
// 65504, the largest finite half float, so the later conversion cannot overflow to infinity.
float upscalerInputValue(float value) {
    if (!std::isfinite(value) || value < 0.0f) return 0.0f;
    return std::min(value, 65000.0f);
}

// The bounds are inclusive and tested in rising order: 1920 / 1280 = 1.5 gives 1, a ratio of 2
// gives 3 and a ratio of 3 gives 4.
int dlssSuperResolutionQuality(double r) {
    if (r <= 1.6) return 1;
    if (r <= 1.86) return 2;
    if (r <= 2.5) return 3;
    return 4;
}

bool dlssSuperResolutionAvailable(sgpu::Device* device, std::string& reason) {
    // Initialisation is attempted when NGX is not ready yet; the answer itself comes from the
    // cached status, whose text goes into the reason.
    if (!ngxReady()) initNgx(device, ngxDataFolder(), executableFolder(), false);
    const NgxStatus status = cachedNgxStatus();
    if (status.srAvailable) return true;
    reason = "DLSS Super Resolution unavailable (" + status.rrStatusText + "; nvngx_dlss.dll next to the program?)";
    return false;
}

bool gpuUpscalerSupports(sgpu::Device* device, int method, float factor, std::string& reason) {
    if (method != kMethodFsr && method != kMethodDlssSr) {
        reason = "not a phase upscaler";
        return false;
    }
    // The small slack lets a factor of 3 pass when float rounding puts it slightly above 3.
    if (factor > 3.0001f) {
        reason = "factor outside the upscaler's supported range (<= 3x)";
        return false;
    }
    // FSR3 is asked for real: on this platform its creation fails with the kit's error.
    if (method == kMethodFsr) return fsrAvailable(device, reason);
    return dlssSuperResolutionAvailable(device, reason);
}

// The initial state is the one the first barrier on this texture must name as its "before" state.
// The input textures therefore start in NonPixelShaderResource, where recordUploadCopy expects
// them, and the output starts in UnorderedAccess, where resolve expects it.
sgpu::Ref<sgpu::Resource> GpuFrameUpscaler::createTexture(const char* name, int width, int height, Format format,
                                                          bool unorderedAccess, ResourceStates initial) {
    sgpu::HeapProperties heap;
    heap.type = sgpu::HeapType::Default;
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(format, static_cast<std::uint64_t>(width),
                                                            static_cast<std::uint32_t>(height));
    if (unorderedAccess) desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
    desc.layout = sgpu::TextureLayout::Unknown;
    sgpu::Ref<sgpu::Resource> texture;
    check(device_->createCommittedResource(heap, sgpu::HeapFlags::None, desc, initial, nullptr, texture.put()), "texture");
    texture->setName(name);
    return texture;
}

sgpu::Ref<sgpu::Resource> GpuFrameUpscaler::createBuffer(std::uint64_t bytes, sgpu::HeapType type, ResourceStates initial) {
    sgpu::HeapProperties heap;
    heap.type = type;
    sgpu::Ref<sgpu::Resource> buffer;
    check(device_->createCommittedResource(heap, sgpu::HeapFlags::None, sgpu::ResourceDesc::buffer(bytes), initial, nullptr,
                                           buffer.put()),
          "buffer");
    buffer->setName("AI upscale buffer");
    return buffer;
}

std::unique_ptr<GpuFrameUpscaler> GpuFrameUpscaler::create(sgpu::Device* device, int method, int renderWidth,
                                                           int renderHeight, int outputWidth, int outputHeight,
                                                           float verticalFov) {
    // The object owns each part from the moment it is made, so an exception further down runs the
    // destructor on whatever exists by then. The constructor is private, which is why
    // std::make_unique cannot be used.
    std::unique_ptr<GpuFrameUpscaler> u(new GpuFrameUpscaler());
    u->device_ = sgpu::Ref<sgpu::Device>::share(device);
    u->method_ = method;
    u->renderWidth_ = renderWidth;
    u->renderHeight_ = renderHeight;
    u->outputWidth_ = outputWidth;
    u->outputHeight_ = outputHeight;
    u->verticalFov_ = verticalFov;
    u->queue_ = gpu::queueRegistry().upscaleQueue(device);
    check(device->createCommandAllocator(sgpu::CommandListType::Direct, u->allocator_.put()), "allocator");
    // Recording starts on this list without a reset first: the fills below write straight into it,
    // and submitAndWait leaves it open again afterwards.
    check(device->createCommandList(0, sgpu::CommandListType::Direct, u->allocator_.get(), nullptr, u->list_.put()),
          "list");
    check(device->createFence(0, sgpu::FenceFlags::None, u->fence_.put()), "fence");
    u->event_ = sgpu::Event::create(false, false);

    u->colour_ = u->createTexture("UpscaleColor", renderWidth, renderHeight, Format::R16G16B16A16_FLOAT, false,
                                  ResourceStates::NonPixelShaderResource);
    u->depth_ = u->createTexture("UpscaleDepth", renderWidth, renderHeight, Format::R32_FLOAT, false,
                                 ResourceStates::NonPixelShaderResource);
    u->motion_ = u->createTexture("UpscaleMotion", renderWidth, renderHeight, Format::R16G16_FLOAT, false,
                                  ResourceStates::NonPixelShaderResource);
    u->output_ = u->createTexture("UpscaleOutput", outputWidth, outputHeight, Format::R16G16B16A16_FLOAT, true,
                                  ResourceStates::UnorderedAccess);
    // The upload pitch is sized for 8-byte pixels. The depth and motion fills use 4-byte pixels
    // with the same pitch and buffer, so their rows fit with room to spare.
    u->uploadPitch_ = alignedPitch(renderWidth);
    u->readbackPitch_ = alignedPitch(outputWidth);
    u->upload_ = u->createBuffer(static_cast<std::uint64_t>(renderHeight) * u->uploadPitch_, sgpu::HeapType::Upload,
                                 ResourceStates::GenericRead);
    u->readback_ = u->createBuffer(static_cast<std::uint64_t>(outputHeight) * u->readbackPitch_,
                                   sgpu::HeapType::Readback, ResourceStates::CopyDest);

    // Depth is one constant and there is no motion between phases.
    const float depth = method == kMethodFsr ? 0.01f : 0.5f;
    // Each fill submits and waits on its own, because the next one overwrites the same upload
    // buffer.
    u->fillTexture(u->depth_.get(), Format::R32_FLOAT, 4, &depth);
    // One 32-bit zero covers both 16-bit float channels of a motion pixel.
    const std::uint32_t zero = 0;
    u->fillTexture(u->motion_.get(), Format::R16G16_FLOAT, 4, &zero);

    if (method == kMethodFsr) {
        u->fsr_ = std::make_unique<FsrUpscaler>();
        FsrCreateParams p;
        // The maximum render size is the exact phase size, as addPhase accepts no other size and
        // dynamic resolution is switched off below.
        p.maxRenderWidth = static_cast<std::uint32_t>(renderWidth);
        p.maxRenderHeight = static_cast<std::uint32_t>(renderHeight);
        p.displayWidth = static_cast<std::uint32_t>(outputWidth);
        p.displayHeight = static_cast<std::uint32_t>(outputHeight);
        p.hdr = p.depthInverted = p.depthInfinite = p.autoExposure = true;
        p.dynamicResolution = p.debugChecking = false;
        u->fsr_->create(device, p);
    } else if (method == kMethodDlssSr) {
        std::string reason;
        if (!dlssSuperResolutionAvailable(device, reason)) throw std::runtime_error(reason);
        u->dlss_ = newDlssFeature();
        DlssFeatureDesc d;
        d.superResolution = 1;
        // The ratio is taken from the widths alone; 3840 over 1920 is 2 and selects quality 3.
        d.quality = dlssSuperResolutionQuality(static_cast<double>(outputWidth) / renderWidth);
        d.renderWidth = static_cast<std::uint32_t>(renderWidth);
        d.renderHeight = static_cast<std::uint32_t>(renderHeight);
        d.outputWidth = static_cast<std::uint32_t>(outputWidth);
        d.outputHeight = static_cast<std::uint32_t>(outputHeight);
        d.depthType = 1;
        d.roughnessPacked = true;
        d.hdr = true;
        // This path describes its constant depth of 0.5 as not inverted, whereas the FSR path
        // above pairs 0.01 with inverted depth. The fill value and the flag belong together and
        // must be changed together.
        d.depthInverted = false;
        d.motionVectorsJittered = false;
        d.autoExposure = true;
        d.preset = 0;
        u->dlss_->create(u->list_.get(), d);
        // Creating the feature takes the command list, so that work is run to completion before
        // the first phase is recorded.
        u->submitAndWait();
    } else {
        throw std::runtime_error("Upscale GPU: unsupported method");
    }
    return u;
}

// The upscaler objects may refer to the device and textures, so they must not outlive them. The
// references are cleared by hand because the members' declaration order alone would destroy the
// parts in a different sequence.
GpuFrameUpscaler::~GpuFrameUpscaler() {
    // The upscaler goes first, then the event, then the Direct3D objects in reverse order.
    if (fsr_) destroyFsrUpscaler(fsr_);
    if (dlss_) destroyDlssFeature(dlss_);
    event_ = nullptr;
    readback_ = upload_ = output_ = motion_ = depth_ = colour_ = nullptr;
    fence_ = nullptr;
    list_ = nullptr;
    allocator_ = nullptr;
    queue_ = nullptr;
}

void destroyGpuFrameUpscaler(std::unique_ptr<GpuFrameUpscaler>& upscaler) { upscaler.reset(); }

// Runs what has been recorded and blocks until the GPU is done with it. On return the list is
// empty and open, and the upload and readback buffers are free for the CPU.
void GpuFrameUpscaler::submitAndWait() {
    check(list_->close(), "close");
    sgpu::CommandList* lists[] = {list_.get()};
    queue_->executeCommandLists(1, lists);
    check(queue_->signal(fence_.get(), fenceValue_ + 1), "signal");
    // The counter moves on once the signal has been accepted. If signal fails, fenceValue_ still
    // names the last value that was queued, and nothing waits for one that will not arrive.
    ++fenceValue_;
    // Work that has already finished needs no event, so the wait is skipped.
    if (fence_->getCompletedValue() < fenceValue_) {
        check(fence_->setEventOnCompletion(fenceValue_, event_.get()), "fence event");
        gpu::waitForFence(device_.get(), fence_.get(), fenceValue_, event_.get(), "AI upscale", 0);
    }
    // An allocator may be reset only when the GPU has finished with the commands stored in it, so
    // this has to follow the wait. The list is then reopened on the emptied allocator.
    check(allocator_->reset(), "allocator reset");
    check(list_->reset(allocator_.get(), nullptr), "list reset");
}

// Records the copy without submitting it. The texture goes from its resting state to CopyDest and
// back, so shaders find it in the same state before and after. The caller must leave the upload
// buffer alone until submitAndWait returns.
void GpuFrameUpscaler::recordUploadCopy(sgpu::Resource* texture, Format format, int width, int height,
                                        ResourceStates resting) {
    const sgpu::ResourceBarrier to = sgpu::ResourceBarrier::transition(texture, resting, ResourceStates::CopyDest);
    list_->resourceBarrier(1, &to);
    const sgpu::TextureCopyLocation dest = subresource(texture);
    const sgpu::TextureCopyLocation source = placed(upload_.get(), format, width, height, uploadPitch_);
    list_->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    const sgpu::ResourceBarrier back = sgpu::ResourceBarrier::transition(texture, ResourceStates::CopyDest, resting);
    list_->resourceBarrier(1, &back);
}

void GpuFrameUpscaler::fillTexture(sgpu::Resource* texture, Format format, std::uint32_t bytesPerPixel, const void* value) {
    void* mapped = nullptr;
    check(upload_->map(0, nullptr, &mapped), "upload map");
    for (int y = 0; y < renderHeight_; ++y) {
        // Rows start at multiples of the pitch, not of the pixel bytes. With a width of 100 and
        // 4-byte pixels, 400 bytes are written and the next row begins at byte 1024.
        auto* row = static_cast<std::uint8_t*>(mapped) + static_cast<std::size_t>(y) * uploadPitch_;
        for (int x = 0; x < renderWidth_; ++x) std::memcpy(row + static_cast<std::size_t>(x) * bytesPerPixel, value, bytesPerPixel);
    }
    upload_->unmap(0, nullptr);
    recordUploadCopy(texture, format, renderWidth_, renderHeight_, ResourceStates::NonPixelShaderResource);
    submitAndWait();
}

// Expects tightly packed rows of four half floats. They are copied one at a time because the
// buffer rows are padded to the pitch. Unlike fillTexture it does not submit, so the copy and the
// upscaler's dispatch go to the GPU in one submission.
void GpuFrameUpscaler::uploadTexture(sgpu::Resource* texture, const std::uint16_t* halves, int width, int height,
                                     ResourceStates resting) {
    void* mapped = nullptr;
    check(upload_->map(0, nullptr, &mapped), "upload map");
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<std::uint8_t*>(mapped) + static_cast<std::size_t>(y) * uploadPitch_,
                    halves + static_cast<std::size_t>(y) * width * 4, static_cast<std::size_t>(width) * 8);
    upload_->unmap(0, nullptr);
    recordUploadCopy(texture, Format::R16G16B16A16_FLOAT, width, height, resting);
}

void GpuFrameUpscaler::addPhase(const UpscaleImage& image, float jitterX, float jitterY) {
    // The textures were made for one size, and the loop below reads four floats for each pixel of
    // that size, so a different or invalid image is refused before anything is recorded.
    if (image.width != renderWidth_ || image.height != renderHeight_ || !image.valid())
        throw std::runtime_error("Upscale GPU: phase size mismatch");
    const std::size_t pixels = static_cast<std::size_t>(renderWidth_) * renderHeight_;
    std::vector<std::uint16_t> halves(pixels * 4);
    for (std::size_t p = 0; p < pixels; ++p) {
        // Colour is made finite, non-negative and small enough for a half float before conversion.
        // One bad pixel could otherwise spread through the upscaler's history into later phases.
        // The source alpha is ignored and replaced by 1.
        for (int c = 0; c < 3; ++c) halves[p * 4 + c] = sgpu::texel::floatToHalf(upscalerInputValue(image.pixels[p * 4 + c]));
        halves[p * 4 + 3] = sgpu::texel::floatToHalf(1.0f);
    }
    uploadTexture(colour_.get(), halves.data(), renderWidth_, renderHeight_, ResourceStates::NonPixelShaderResource);
    if (fsr_) {
        FsrDispatchInputs in;
        in.color = colour_.get();
        in.depth = depth_.get();
        in.motionVectors = motion_.get();
        in.output = output_.get();
        in.renderWidth = static_cast<std::uint32_t>(renderWidth_);
        in.renderHeight = static_cast<std::uint32_t>(renderHeight_);
        // The upscaler receives the jitter with its sign flipped: a phase traced at +0.25 pixels
        // is passed as -0.25. The DLSS branch does the same, so both must follow if the caller's
        // convention changes.
        in.jitterX = -jitterX;
        in.jitterY = -jitterY;
        in.motionVectorScaleX = static_cast<float>(renderWidth_);
        in.motionVectorScaleY = static_cast<float>(renderHeight_);
        in.frameTimeDeltaMs = 16.6f;
        in.cameraNear = 0.1f;
        in.cameraFar = 1e30f;
        in.cameraFovAngleVertical = verticalFov_;
        in.preExposure = 1;
        in.viewSpaceToMetersFactor = 1;
        // The first phase clears the history and later ones build on it. That accumulation is the
        // point of feeding several phases.
        in.reset = phaseCount_ == 0;
        fsr_->dispatch(list_.get(), in);
    } else {
        // create throws for methods other than FSR and DLSS, so without fsr_ the DLSS feature
        // exists here.
        DlssEvaluateInputs in;
        in.color = colour_.get();
        in.depth = depth_.get();
        in.motionVectors = motion_.get();
        in.output = output_.get();
        DlssEvaluateParams p;
        p.renderWidth = renderWidth_;
        p.renderHeight = renderHeight_;
        p.jitterX = -jitterX;
        p.jitterY = -jitterY;
        p.motionScaleX = static_cast<float>(renderWidth_);
        p.motionScaleY = static_cast<float>(renderHeight_);
        p.reset = phaseCount_ == 0;
        p.frameTimeDeltaMs = 16.6f;
        p.preExposure = 1;
        dlss_->evaluate(list_.get(), in, p);
    }
    submitAndWait();
    // Counted after the submission has succeeded. If the first phase throws, the count stays 0, so
    // a following phase still asks for a reset and resolve still refuses to run.
    ++phaseCount_;
}

// Reads the accumulated output back. It leaves phaseCount_ and the history alone and returns the
// output texture to UnorderedAccess, so further phases may follow.
UpscaleImage GpuFrameUpscaler::resolve() {
    if (phaseCount_ == 0) throw std::runtime_error("Upscale GPU: no phases");
    sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(output_.get(), ResourceStates::UnorderedAccess,
                                                               ResourceStates::CopySource);
    list_->resourceBarrier(1, &b);
    const sgpu::TextureCopyLocation dest = placed(readback_.get(), Format::R16G16B16A16_FLOAT, outputWidth_,
                                                  outputHeight_, readbackPitch_);
    const sgpu::TextureCopyLocation source = subresource(output_.get());
    list_->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    b = sgpu::ResourceBarrier::transition(output_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    list_->resourceBarrier(1, &b);
    // The copy must have finished before the mapping below is read.
    submitAndWait();

    void* mapped = nullptr;
    check(readback_->map(0, nullptr, &mapped), "readback map");
    UpscaleImage out;
    out.width = outputWidth_;
    out.height = outputHeight_;
    out.pixels.resize(static_cast<std::size_t>(outputWidth_) * outputHeight_ * 4);
    for (int y = 0; y < outputHeight_; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(mapped) +
                                                                 static_cast<std::size_t>(y) * readbackPitch_);
        for (int x = 0; x < outputWidth_; ++x) {
            // The source row is addressed through the padded pitch, the destination without
            // padding: pixel (2, 1) of an image 100 wide starts at float (100 + 2) × 4 = 408.
            float* o = &out.pixels[(static_cast<std::size_t>(y) * outputWidth_ + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const float v = sgpu::texel::halfToFloat(row[x * 4 + c]);
                // Negative and non-finite results become 0, the same rule as on input, but without
                // an upper limit.
                o[c] = std::isfinite(v) && v >= 0.0f ? v : 0.0f;
            }
            o[3] = 1.0f;
        }
    }
    // The empty range tells the driver that the CPU wrote nothing to the buffer.
    const sgpu::Range nothing{0, 0};
    readback_->unmap(0, &nothing);
    return out;
}
