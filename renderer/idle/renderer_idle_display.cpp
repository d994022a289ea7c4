// The idle denoise on the renderer: when a still frame may be denoised (the eligibility
// rule), the denoised image the display passes read in place of the accumulation while it
// is shown, its display and re-presentation with changed post words, and the presents of a
// fade (display bytes written into the present target).

#include <cmath>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "app/records/render_choices.h"
#include "gpu/gpu_result.h"
#include "renderer/core/frame_settings.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

// Tests the conditions in order and stops at the first that fails, leaving its name in idleReason;
// an empty reason means eligible. The order decides what is reported: if the camera and an object
// both changed, the reason is "object".
bool Renderer::idleDenoiseEligibility(const CameraState& camera, const LightingSettings& settings, bool interaction,
                                      bool objectChanged, bool texturesChanged) {
    const AccumulationState& acc = frame_.accumulation;
    // Stores the reason and turns it into the result in one step, so the two cannot disagree: only
    // the empty string returns true.
    auto verdict = [this](const char* reason) {
        idle_.idleReason = reason;
        return idle_.idleReason.empty();
    };
    // The states that exclude the idle denoise: no real-time denoiser (the idle image takes
    // over from its frames), interaction, a high-quality render, a render element other than
    // the beauty, a region, the wavefront kernels, adaptive sampling, and a view that is not a
    // perspective one.
    if (!isNrdActive() || interaction || acc.highQuality || frame_.displayedElement != 0 || regionOn() || frame_.wavefront ||
        frame_.adaptiveSampling.state != 0 || projectionMode(settings) != 0)
        return verdict("not-eligible");
    if (!acc.historyValid) return verdict("history");
    if (acc.softRestartPending) return verdict("soft-restart");
    if (acc.sampleCount == 0) return verdict("no-samples");
    if (objectChanged) return verdict("object");
    // New preview faces leave the idle denoise: its frames are not shown, and its picture was
    // made before the faces arrived.
    if (acc.idle && acc.facesArrivedFlag) return verdict("preview-faces");
    // Changed textures only keep the idle state from starting; once the accumulation is idle they
    // no longer end it.
    if (texturesChanged && !acc.idle) return verdict("textures");
    // The first frame has no camera to compare with and counts as moved. After that, any
    // difference the comparison sees is enough.
    if (!frame_.hasLastCamera || !(camera == frame_.lastCamera)) return verdict("camera");
    // Post-only settings may differ without ending the idle state, because renderIdleDisplay can
    // apply them to the finished image without new samples.
    if (!sameExceptPostOnly(settings, acc.previousSettings)) return verdict("lighting");
    return verdict("");
}

// Takes three floats per pixel and rejects any other size before a buffer is created. For 1920 by
// 1080 that is 6,220,800 floats, while each GPU buffer takes 33,177,600 bytes, at 16 bytes per
// pixel.
void Renderer::setIdleImage(const std::vector<float>& rgb) {
    const auto W = static_cast<std::uint64_t>(core_.width), H = static_cast<std::uint64_t>(core_.height);
    if (rgb.size() != W * H * 3) throw std::runtime_error("Idle denoise image has the wrong size");
    const std::uint64_t bytes = W * H * 16;
    // The image and the buffer that saves the accumulation are created together and reused for
    // later images. Their size comes from the dimensions at that moment, so they are remade here
    // only after idleImage has been cleared.
    if (!idle_.idleImage) {
        idle_.idleImage = createBuffer(bytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true, "idle image");
        idle_.idleSavedLinear = createBuffer(bytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                        "idle accumulation copy");
    }
    uploadRgbImage(idle_.idleImage.get(), rgb, "idle image upload", "Idle denoise upload");
}

// Runs the display passes over the idle image and returns the settings it used: the current ones
// with only the post-only fields taken from the argument. The swap, the passes and the restore
// share one command list, so the accumulation is back in linearImage when submitAndWait returns.
// Presenting is left to the caller.
LightingSettings Renderer::renderIdleDisplay(const LightingSettings& post) {
    if (!idle_.idleImage) throw std::runtime_error("No idle denoise image to display");
    LightingSettings settings = post_.currentSettings;
    copyPostOnlySettings(settings, post);
    const LightingSettings display = elementDisplaySettings(settings);
    ensurePostLut(display);
    uploadPostEnvironment(effectiveLighting(display));
    ensurePostResources(display);
    const auto copy = [this](sgpu::Resource* to, sgpu::Resource* from) { recordOutputSizedCopy(to, from); };
    // The display passes read the linear image: the idle image takes its place for them, and
    // the accumulation (which idle frames go on adding to) is put back afterwards.
    resetCommandList();
    // Earlier shader writes to the linear image have to finish before the copy reads it.
    uavBarrier(nullptr);
    // Saving must come before overwriting; in the other order the saved copy would hold the idle
    // image and the accumulated samples would be lost.
    copy(idle_.idleSavedLinear.get(), frame_.linearImage.get());
    copy(frame_.linearImage.get(), idle_.idleImage.get());
    bindPostRoot();
    recordTonemapPasses(display, false);  // no early-sample filter on a denoised image
    recordBloomChain(display);
    // The passes above must be done with the linear image before the accumulation is copied back
    // over it.
    uavBarrier(nullptr);
    copy(frame_.linearImage.get(), idle_.idleSavedLinear.get());
    submitAndWait();
    return settings;
}

// Only records, so a command list must be open and the caller submits it. Both buffers must be in
// UnorderedAccess on entry and are back in it afterwards, which lets calls follow each other, as
// in renderIdleDisplay. The length comes from the current output size at 16 bytes per pixel, so
// both buffers must hold at least that much.
void Renderer::recordOutputSizedCopy(sgpu::Resource* to, sgpu::Resource* from) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(core_.width) * static_cast<std::uint64_t>(core_.height) * 16;
    transitionBarrier(from, ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    transitionBarrier(to, ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    core_.list->copyBufferRegion(to, 0, from, 0, bytes);
    transitionBarrier(to, ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    transitionBarrier(from, ResourceStates::CopySource, ResourceStates::UnorderedAccess);
}

// Replaces the accumulation with the idle image for good: unlike renderIdleDisplay, it saves
// nothing to restore. It does nothing unless the idle image is shown and both buffers exist.
void Renderer::keepShownIdleImage() {
    if (!idle_.idleImageShown || !idle_.idleImage || !frame_.linearImage) return;
    resetCommandList();
    uavBarrier(nullptr);
    recordOutputSizedCopy(frame_.linearImage.get(), idle_.idleImage.get());
    submitAndWait();
}

// Returns false and changes nothing when no idle image is shown. Otherwise it ends a running fade,
// renders the display with the given post settings and presents it. The settings are remembered as
// last presented only after the present list has been submitted, so an exception on the way leaves
// the previous record in place.
bool Renderer::presentIdleDenoised(const LightingSettings& settings) {
    if (!idle_.idleImageShown) return false;
    idle_.idleBlendActive = false;
    renderIdleDisplay(settings);
    resetCommandList();
    recordPresentCopy(ensurePresentTarget(), false, nullptr);
    submitAndWait();
    submitPresentList("Idle denoise present");
    idle_.idleLastPresented = settings;
    return true;
}

// Presents without running the display passes again and without touching the fade flag or the last
// presented settings, unlike presentIdleDenoised.
void Renderer::presentIdleDisplay() {
    resetCommandList();
    recordPresentCopy(ensurePresentTarget(), true, nullptr);
    submitAndWait();
    submitPresentList("Idle denoise present");
}

namespace {

// Rows of blue-green-red-alpha bytes into the texture's red-green-blue-alpha footprint.
void fillFootprint(std::uint8_t* mapped, const sgpu::PlacedSubresourceFootprint& footprint, std::uint32_t rows,
                   const std::vector<std::uint8_t>& bgra, std::uint32_t width) {
    // Source rows are tightly packed, but footprint rows start rowPitch bytes apart, which can be
    // more than width times 4. Each row start is therefore computed separately; one block copy
    // would slant the picture wherever the two differ.
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = mapped + footprint.offset + static_cast<std::uint64_t>(y) * footprint.footprint.rowPitch;
        const std::uint8_t* in = bgra.data() + static_cast<std::size_t>(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Swaps the first and third bytes: 10, 20, 30, 255 becomes 30, 20, 10, 255.
            row[4 * x + 0] = in[4 * x + 2];
            row[4 * x + 1] = in[4 * x + 1];
            row[4 * x + 2] = in[4 * x + 0];
            row[4 * x + 3] = in[4 * x + 3];
        }
    }
}

}  // namespace

// Uploads a finished picture straight into the present target, past the display passes. A wrong
// byte count throws before any GPU work. Without a target the upload is skipped, yet the present
// list is still submitted.
void Renderer::presentDisplayBytes(const std::vector<std::uint8_t>& bgra, const char* text) {
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    if (bgra.size() != static_cast<std::size_t>(W) * H * 4) throw std::runtime_error("Display bytes have the wrong size");
    sgpu::Resource* target = ensurePresentTarget();
    if (target) {
        sgpu::PlacedSubresourceFootprint footprint;
        std::uint32_t rows = 0;
        std::uint64_t total = 0;
        core_.device->getCopyableFootprints(target->getDesc(), 0, 1, 0, &footprint, &rows, nullptr, &total);
        // The size comes from the footprint query rather than from the byte vector, since it
        // includes row padding.
        ResourceRef upload = createBuffer(total, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                          "idle blend upload");
        void* mapped = nullptr;
        gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Idle denoise blend upload");
        // The smaller row count keeps the loop from reading past the H source rows or writing past
        // the target's rows.
        fillFootprint(static_cast<std::uint8_t*>(mapped), footprint, std::min(rows, H), bgra, W);
        upload->unmap(0, nullptr);
        resetCommandList();
        transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
        sgpu::TextureCopyLocation dest;
        dest.resource = target;
        sgpu::TextureCopyLocation source;
        source.resource = upload.get();
        source.type = sgpu::TextureCopyType::PlacedFootprint;
        source.placedFootprint = footprint;
        core_.list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
        transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
        // The GPU reads the upload buffer until the submission completes, so kept resources may be
        // released only after the wait.
        core_.keptAlive.push_back(upload);
        submitAndWait();
        releaseKeptResources(core_.transient);
    }
    submitPresentList(text);
}

// Writes the bytes into rayOutput rather than the present target and presents nothing.
void Renderer::writeDisplayBytes(const std::vector<std::uint8_t>& bgra) {
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    if (bgra.size() != static_cast<std::size_t>(W) * H * 4) throw std::runtime_error("Display bytes have the wrong size");
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint32_t rows = 0;
    std::uint64_t total = 0;
    core_.device->getCopyableFootprints(core_.rayOutput->getDesc(), 0, 1, 0, &footprint, &rows, nullptr, &total);
    ResourceRef upload = createBuffer(total, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "idle restore upload");
    void* mapped = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Idle denoise restore upload");
    fillFootprint(static_cast<std::uint8_t*>(mapped), footprint, std::min(rows, H), bgra, W);
    upload->unmap(0, nullptr);
    resetCommandList();
    // rayOutput rests in UnorderedAccess, not in Common like the present target, and must return
    // to it after the copy.
    transitionBarrier(core_.rayOutput.get(), ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    sgpu::TextureCopyLocation dest;
    dest.resource = core_.rayOutput.get();
    sgpu::TextureCopyLocation source;
    source.resource = upload.get();
    source.type = sgpu::TextureCopyType::PlacedFootprint;
    source.placedFootprint = footprint;
    core_.list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    transitionBarrier(core_.rayOutput.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(upload);
    submitAndWait();
    releaseKeptResources(core_.transient);
}
