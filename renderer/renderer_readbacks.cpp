// The captures the frame output stage takes of a finished frame, and the replacement of the
// accumulated image by one computed on the CPU. These are the least forms over the least
// post stage: its tone curve x / (1 + x) without bloom, glare or a logo; the post stage's
// own captures and post-process-and-present take their place when it comes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "renderer/frame_services.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

namespace {

// The least post stage's tone curve, as the ray-tonemap kernel applies it (data elements
// are shown as their values, clamped to 0..1).
float toneCurve(float v) { return v / (1.0f + v); }

}  // namespace

std::vector<float> Renderer::readLinearPixels() {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered linear image available");
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * height_;
    const std::uint64_t bytes = pixels * 16;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(linearImage_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, linearImage_.get(), 0, bytes);
    transitionBarrier(linearImage_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();
    std::vector<float> out(pixels * 4);
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "Linear image map");
    std::memcpy(out.data(), data, bytes);
    readback->unmap(0, nullptr);
    return out;
}

std::vector<float> Renderer::readExposedLinearPixels(const LightingSettings& settings) {
    std::vector<float> pixels = readLinearPixels();
    // Data elements carry no exposure.
    const std::uint32_t selected = frame_.displayedElement;
    const bool utility = selected < kRenderElementCount && renderElementInfo(selected).utility;
    const float factor = utility ? 1.0f : std::exp2(effectiveLighting(settings)[lighting::word::exposure]);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        if (factor != 1.0f)
            for (int c = 0; c < 3; ++c) pixels[i + c] *= factor;
        pixels[i + 3] = 1.0f;
    }
    return pixels;
}

std::vector<float> Renderer::readDisplayFloatPixels() {
    const std::vector<std::uint8_t> bytes = readRayOutput();
    const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
    std::vector<float> out(pixels * 4);
    for (std::size_t i = 0; i < pixels && i * 4 + 3 < bytes.size(); ++i) {
        for (int c = 0; c < 3; ++c) out[i * 4 + c] = bytes[i * 4 + c] / 255.0f;
        out[i * 4 + 3] = 1.0f;
    }
    return out;
}

std::vector<float> Renderer::captureDisplay16(const LightingSettings& settings) {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered image available");
    (void)settings;  // the least post stage has no post words
    std::vector<float> pixels = readLinearPixels();
    const bool data = displaysDataElement();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            const float v = pixels[i + c];
            const float display = !(std::isfinite(v) && v > 0) ? 0.0f : data ? std::min(v, 1.0f) : toneCurve(v);
            pixels[i + c] = std::round(display * 65535.0f) / 65535.0f;
        }
        pixels[i + 3] = 1.0f;
    }
    return pixels;
}

void Renderer::replaceLinearHistory(const std::vector<float>& rgb, const LightingSettings& settings) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * height_;
    if (rgb.size() != pixels * 3) throw std::runtime_error("Linear history replacement has the wrong size");
    if (frame_.quality.traceWidth != static_cast<std::uint32_t>(width_) ||
        frame_.quality.traceHeight != static_cast<std::uint32_t>(height_) || nrdOn_)
        throw std::runtime_error("Linear history replacement needs a full-resolution ordinary frame");
    (void)settings;  // the least post stage has no post words
    std::vector<float> rgba(pixels * 4);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const float v = rgb[i * 3 + c];
            rgba[i * 4 + c] = std::isfinite(v) && v > 0 ? v : 0.0f;
        }
        rgba[i * 4 + 3] = 1.0f;
    }
    ResourceRef upload = createBuffer(pixels * 16, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "linear history upload");
    void* data = nullptr;
    gpu::throwIfFailed(upload->map(0, nullptr, &data), "Linear history upload");
    std::memcpy(data, rgba.data(), pixels * 16);
    upload->unmap(0, nullptr);
    resetCommandList();
    transitionBarrier(linearImage_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    list_->copyBufferRegion(linearImage_.get(), 0, upload.get(), 0, pixels * 16);
    transitionBarrier(linearImage_.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    // Shown at once, as the post stage's present would.
    if (postProcessing_) recordTonemap();
    keptAlive_.push_back(upload);
    submitAndWait();
    releaseKeptResources(transient_);
}

void Renderer::replaceWithElement(std::uint32_t id, const std::vector<float>& rgb, const LightingSettings& settings) {
    if (id > 13 && id != 21 && id != 22 && id != 25) throw std::runtime_error("Unknown render element");
    if (frame_.accumulation.sampleCount == 0 || frame_.frameSequence == 0)
        throw std::runtime_error("No rendered frame to replace");
    frame_.displayedElement = id;
    frame_.accumulation.historyValid = true;
    replaceLinearHistory(rgb, settings);
}
