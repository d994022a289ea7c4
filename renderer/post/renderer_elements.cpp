// Render elements on the renderer: the selected element and its kernel parameter, the
// display settings of data elements, the automatic Z-depth range, the beauty-pass element
// buffer and its readback, the raw readback of the accumulated image, the emission switch
// of light-select passes, and the instance transform query of the element passes.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "kernels/frame/element_contract.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

namespace {

namespace ec = element_contract;
namespace lw = lighting::word;

// Lets a float travel in a 32-bit integer kernel parameter unchanged: 1.0 becomes 0x3F800000.
// Copying the bytes avoids reading the float through a pointer of another type.
std::uint32_t floatBits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// The raw primary pass has no entry in the element table, so its key is given here.
const char* elementKey(std::uint32_t id) { return id == ec::kRawPrimary ? "rawprimary" : renderElementInfo(id).key; }

// The range test must come first, because view elements such as the raw primary pass lie outside
// the table.
bool isUtilityTableElement(std::uint32_t id) { return id < kRenderElementCount && renderElementInfo(id).utility; }

}  // namespace

std::uint32_t bitCount(std::uint32_t mask) { return static_cast<std::uint32_t>(std::popcount(mask)); }

// A scene diagonal of 25 gives a range of 25. An empty or tiny scene, with a diagonal of 0.01 or
// less, gets 100 so that the range never falls to zero.
float Renderer::zDepthDefaultRange() const { return scene_.build.sceneDiagonal > 0.01f ? scene_.build.sceneDiagonal : 100.0f; }

bool Renderer::displaysDataElement() const { return isUtilityTableElement(frame_.displayedElement); }

// Both tests count: a change of element or emission clears historyValid while the sample count may
// still hold its old value.
bool Renderer::renderedImageAvailable() const {
    return frame_.accumulation.historyValid && frame_.accumulation.sampleCount != 0;
}

// The checks come before any change, so a refused id leaves the selection as it was. Choosing the
// current element again returns early and keeps the accumulated samples; a real change discards
// them, because samples of two elements must not be averaged.
void Renderer::selectRenderElement(std::uint32_t id) {
    if (!ec::isViewElement(id)) throw std::runtime_error("Unknown render element");
    if (id == frame_.displayedElement) return;
    if (id != 0 && frame_.wavefront)
        throw std::runtime_error("Render elements are not available with the experimental wavefront kernels");
    frame_.displayedElement = id;
    frame_.accumulation.historyValid = false;
    log_stream::writeLine(std::string("RENDER ELEMENT ") + elementKey(id));
}

// One 32-bit word whose meaning depends on the selected element: the bits of a radius, the bits of
// a depth range, or the mask of beauty-pass elements. Elements without a parameter get 0.
std::uint32_t Renderer::elementParameter() const {
    const std::uint32_t selected = frame_.displayedElement;
    if (selected == ec::kAmbientOcclusion) return floatBits(std::clamp(post_.aoRadius, 0.001f, 10000.0f));
    // These are the conditions of beautyElementsActive written out again. The two must change
    // together, or the kernel would get the feature bit without its mask, or the mask without the
    // bit.
    if (selected == ec::kBeauty && post_.beautyElementMask != 0 && !frame_.wavefront && !passes_.nrdOn && post_.beautyElementBuffer &&
        post_.beautyElementCapacity >= static_cast<std::uint64_t>(core_.height) * bitCount(post_.beautyElementMask) * core_.width)
        return post_.beautyElementMask;
    if (selected == ec::kZDepth) {
        // A range set by hand wins over the measured one, and the scene default is used when
        // neither is above zero. With 0 by hand and 42 measured, the kernel gets 42.
        const float range = post_.zDepthFarRange > 0 ? post_.zDepthFarRange : post_.autoDepthRange > 0 ? post_.autoDepthRange : zDepthDefaultRange();
        return floatBits(std::clamp(range, 0.01f, 1000000.0f));
    }
    return 0;
}

std::uint32_t Renderer::elementFeatureBits() const {
    const std::uint32_t selected = frame_.displayedElement;
    std::uint32_t bits = 0;
    // Beauty leaves the element field at zero, so a plain frame has no element bits set.
    if (selected != ec::kBeauty && ec::isViewElement(selected)) bits |= selected << ec::kFeatureElementShift;
    if (selected == ec::kDiffuseFilter) bits |= ec::kFeatureDiffuseFilter;
    if (post_.emissionExcluded) bits |= ec::kFeatureEmissionExcluded;
    if (beautyElementsActive()) bits |= ec::kFeatureBeautyElements;
    return bits;
}

void Renderer::setAoRadius(float radius) {
    // The negated test and isfinite refuse NaN and infinity along with zero and negative radii.
    // elementParameter later clamps the accepted value to 0.001 to 10000.
    if (!std::isfinite(radius) || !(radius > 0)) throw std::runtime_error("Ambient occlusion radius must be positive");
    if (radius == post_.aoRadius) return;
    post_.aoRadius = radius;
    // Other elements do not use the radius, so their samples stay valid. Selecting ambient
    // occlusion later resets the history anyway.
    if (frame_.displayedElement == ec::kAmbientOcclusion) frame_.accumulation.historyValid = false;
}

// For utility elements, bloom, glare, chromatic aberration and sharpening are turned off, since
// they would mix neighbouring pixels and falsify the data. The change is made on a copy in
// post_.elementDisplay; the caller's settings stay as they are.
LightingSettings Renderer::elementDisplaySettings(const LightingSettings& settings) {
    if (!isUtilityTableElement(frame_.displayedElement)) return settings;
    post_.elementDisplay = settings;
    post_.elementDisplay[lw::bloomEnabled] = 0;
    post_.elementDisplay[lw::glareEnabled] = 0;
    post_.elementDisplay[lw::chromaticAberration] = 0;
    post_.elementDisplay[lw::sharpenAmount] = 0;
    return post_.elementDisplay;
}

// Samples depth from a few rows of the auxiliary buffer rather than reading all of it, and stores
// the result for elementParameter. It submits a command list and waits for the GPU.
void Renderer::refreshAutoDepthRange() {
    const std::uint32_t w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    if (w == 0 || h == 0) return;
    // The centre rows of up to 48 equal bands.
    const std::uint32_t count = std::min<std::uint32_t>(h, 48);
    // Each pixel takes 16 bytes, four floats; the depth is the fourth, read below at p * 4 + 3.
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(w) * 16;
    ResourceRef readback = readbackBuffer(rowBytes * count);
    resetCommandList();
    transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    for (std::uint32_t i = 0; i < count; ++i) {
        // For a height of 1080 and 48 bands the rows are 11, 33, 56 and so on up to 1068. For a
        // height of 48 or less, each row is taken once. The 64-bit product cannot overflow, and
        // the result stays below h.
        const std::uint64_t row = static_cast<std::uint64_t>(h) * (2 * i + 1) / (2 * count);
        core_.list->copyBufferRegion(readback.get(), rowBytes * i, frame_.auxiliaryBuffer.get(), row * rowBytes, rowBytes);
    }
    // The buffer goes back to the unordered-access state in the same command list, which is the
    // state the next copy here expects it in.
    transitionBarrier(frame_.auxiliaryBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();

    std::vector<float> depths;
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "Z-depth range readback");
    const float* words = static_cast<const float*>(data);
    depths.reserve(static_cast<std::size_t>(w) * count);
    for (std::uint64_t p = 0; p < static_cast<std::uint64_t>(w) * count; ++p) {
        const float d = words[p * 4 + 3];
        // Non-finite, zero and negative depths and those from 4999 up are left out, so they cannot
        // stretch the range.
        if (std::isfinite(d) && d > 0 && d < 4999) depths.push_back(d);
    }
    readback->unmap(0, nullptr);
    // With so few usable samples the previous range is kept, or the scene default if none was
    // measured yet.
    if (depths.size() < 16) return;
    // The 95th percentile with a margin, at least 0.1 m.
    const std::size_t rank = depths.size() * 95 / 100;
    // Only the element at the rank has to be in its sorted place, so a full sort is not needed.
    std::nth_element(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(rank), depths.end());
    post_.autoDepthRange = std::max(depths[rank] * 1.05f, 0.1f);
    log_stream::writeLine("ZDEPTH RANGE auto=" + log_stream::formatDefault(post_.autoDepthRange) + " m");
}

// Choosing new elements restarts accumulation, since earlier samples were never split. Switching
// off with 0 keeps both the samples and the buffer, so a later mask that fits can use the buffer
// again.
void Renderer::setBeautyElements(std::uint32_t mask) {
    if (mask & ~ec::kBeautyElementMask) throw std::runtime_error("Only light split elements accumulate in the beauty pass");
    if (mask != 0 && frame_.wavefront)
        throw std::runtime_error("Render elements are not available with the experimental wavefront kernels");
    if (mask == post_.beautyElementMask) return;
    post_.beautyElementMask = mask;
    if (mask == 0) {
        log_stream::writeLine("BEAUTY ELEMENTS off");
        return;
    }
    frame_.accumulation.historyValid = false;
    // Before a trace size has been set it is 0, and the output size is used in its place.
    const std::uint64_t traceWidth = frame_.quality.traceWidth ? frame_.quality.traceWidth : static_cast<std::uint32_t>(core_.width);
    const std::uint64_t traceHeight = frame_.quality.traceHeight ? frame_.quality.traceHeight : static_cast<std::uint32_t>(core_.height);
    const std::uint64_t slots = traceWidth * traceHeight * bitCount(mask);
    // The buffer only grows. The GPU may still be using the old one, so waitIdle has to come
    // before the reset, and the old one is released before the larger one is created.
    if (!post_.beautyElementBuffer || post_.beautyElementCapacity < slots) {
        waitIdle();
        post_.beautyElementBuffer.reset();
        post_.beautyElementBuffer = createBuffer(slots * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                            "beauty-pass render elements");
        post_.beautyElementCapacity = slots;
    }
    std::string keys;
    for (std::uint32_t id = 0; id < 32; ++id)
        if (mask & (1u << id)) keys += (keys.empty() ? "" : ",") + std::string(renderElementInfo(id).key);
    // One slot is 16 bytes: three elements at 1920 by 1080 need 6220800 slots, logged as 94 after
    // integer division.
    log_stream::writeLine("BEAUTY ELEMENTS " + keys + " mb=" + std::to_string(slots * 16 / 1048576));
}

// Capacity is checked against the current output size on each call, so an enlarged output turns
// the elements off instead of letting the kernel write past the end of the buffer.
bool Renderer::beautyElementsActive() const {
    return post_.beautyElementMask != 0 && frame_.displayedElement == ec::kBeauty && !frame_.wavefront && !passes_.nrdOn &&
           post_.beautyElementBuffer &&
           post_.beautyElementCapacity >= static_cast<std::uint64_t>(bitCount(post_.beautyElementMask)) * core_.width * core_.height;
}

// Returns one RGB array per element id, each with three floats per pixel, or an empty map when no
// elements are chosen.
std::map<std::uint32_t, std::vector<float>> Renderer::readBeautyElements() {
    std::map<std::uint32_t, std::vector<float>> out;
    if (post_.beautyElementMask == 0) return out;
    if (!renderedImageAvailable() || !post_.beautyElementBuffer) throw std::runtime_error("No beauty-pass render elements rendered");
    // Slices are located by the output pixel count, so the trace size has to equal the output size
    // exactly or the offsets would fall in the wrong places.
    if (frame_.quality.traceWidth != static_cast<std::uint32_t>(core_.width) ||
        frame_.quality.traceHeight != static_cast<std::uint32_t>(core_.height) || frame_.quality.traceReduced || passes_.nrdOn)
        throw std::runtime_error("Beauty-pass render elements need a full-resolution final frame");
    const std::uint64_t n = static_cast<std::uint64_t>(core_.width) * core_.height;
    // Only the part used by the current mask is copied; the buffer can be larger from an earlier
    // one.
    const std::uint64_t bytes = n * bitCount(post_.beautyElementMask) * 16;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(post_.beautyElementBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, post_.beautyElementBuffer.get(), 0, bytes);
    transitionBarrier(post_.beautyElementBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "Beauty element readback");
    const float* words = static_cast<const float*>(data);
    // Slices are packed in order of rising id, with no gaps for ids that are not chosen. With two
    // bits set, the lower id is read from the start and the higher one from n * 4 floats on, so
    // slice moves on only for set bits.
    std::uint64_t slice = 0;
    for (std::uint32_t id = 0; id <= 28; ++id) {
        if (!(post_.beautyElementMask & (1u << id))) continue;
        std::vector<float>& rgb = out[id];
        rgb.resize(n * 3);
        const float* base = words + slice * n * 4;
        for (std::uint64_t p = 0; p < n; ++p)
            for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = base[p * 4 + c];
        ++slice;
    }
    readback->unmap(0, nullptr);
    return out;
}

// The result has the traced size, which can differ from the output size, with four floats per
// pixel. The caller's vector is resized, so passing the same one again can reuse its memory.
void Renderer::readHistoryRaw(std::vector<float>& out) {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered raw pass available");
    const std::uint64_t pixels = static_cast<std::uint64_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    const std::uint64_t bytes = pixels * 16;
    // The readback buffer is kept between passes and replaced only when too small. For a buffer
    // resource the described width is its size in bytes, so the comparison is in bytes.
    if (!post_.rawReadback || post_.rawReadback->getDesc().width < bytes) {
        ResourceRef fresh = readbackBuffer(bytes);
        post_.rawReadback = fresh;
    }
    resetCommandList();
    transitionBarrier(frame_.linearImage.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(post_.rawReadback.get(), 0, frame_.linearImage.get(), 0, bytes);
    transitionBarrier(frame_.linearImage.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();
    out.resize(pixels * 4);
    void* data = nullptr;
    gpu::throwIfFailed(post_.rawReadback->map(0, nullptr, &data), "Raw pass readback");
    std::memcpy(out.data(), data, bytes);
    post_.rawReadback->unmap(0, nullptr);
}

// Samples with and without emission must not be averaged, so a real change restarts accumulation.
// Setting the same value again costs nothing, which lets a series of passes call this freely.
void Renderer::setEmissionExcluded(bool excluded) {
    if (excluded == post_.emissionExcluded) return;
    post_.emissionExcluded = excluded;
    frame_.accumulation.historyValid = false;
}

// For an index past the last static instance it returns false and leaves out untouched, so the
// caller must test the result before using the twelve floats.
bool Renderer::instanceWorldTransform(std::uint32_t instance, float out[12]) const {
    if (instance >= scene_.staticInstances.size()) return false;
    // A moved instance's current record, else the scene's.
    std::memcpy(out, instanceDescFor(instance).transform, 12 * sizeof(float));
    return true;
}
