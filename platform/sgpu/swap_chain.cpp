/*
 * Keeps a ring of render-target textures for one window and copies the current one out to CPU
 * memory for each present. The calling thread only checks, counts and advances the ring index; a
 * closure queued on the command queue does the copy, updates the Shown state under its mutex,
 * calls the sink and sets the latency event. Creation validates the description before the buffers
 * are made, so a swap chain handed to a caller starts with 2 to 16 buffers.
 */
#include "platform/sgpu/swap_chain.h"

#include <chrono>
#include <cstring>

#include "platform/sgpu/queue.h"
#include "platform/sgpu/resource.h"

namespace sgpu {

namespace {
// Guards each access to sinkSlot. Both are function-local statics, built on first use, so a sink
// can be registered even during static initialization.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const PresentedImage&)>& sinkSlot() {
    static std::function<void(const PresentedImage&)> s;
    return s;
}
} // namespace

void setPresentSink(std::function<void(const PresentedImage&)> sink) {
    // present holds this mutex while the sink runs, so replacing a sink waits for a running call
    // to end. The mutex is not recursive: a sink must not call setPresentSink itself.
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

SwapChain::SwapChain(CommandQueue* queue, std::uint64_t window, const SwapChainDesc& desc)
    : queue_(Ref<CommandQueue>::share(queue)), window_(window), desc_(desc) {
    // Auto-reset and initially set, so the first wait returns at once, before anything was
    // presented.
    if (any(desc.flags & SwapChainFlags::FrameLatencyWaitableObject)) latency_ = Event::create(false, true);
}

// Replaces the whole ring from desc_ and restarts at index 0; resizeBuffers relies on it as much
// as creation does.
HRESULT SwapChain::makeBuffers() {
    Device* device = queue_->device();
    buffers_.clear();
    for (std::uint32_t i = 0; i < desc_.bufferCount; ++i) {
        Ref<Resource> r;
        ResourceDesc d = ResourceDesc::texture2D(desc_.format, desc_.width, desc_.height, 1, 1, ResourceFlags::AllowRenderTarget);
        if (HRESULT h = device->createCommittedResource(HeapProperties{}, HeapFlags::None, d, ResourceStates::Present, nullptr,
                                                        r.put());
            failed(h))
            return h;
        r->setName("swap chain buffer " + std::to_string(i));
        buffers_.push_back(std::move(r));
    }
    current_ = 0;
    return hr::Ok;
}

HRESULT createSwapChainForWindow(Factory* factory, CommandQueue* queue, std::uint64_t window, const SwapChainDesc& desc,
                                 SwapChain** swapChain) {
    // Reported without a device, because the device is reached through queue, which may be null
    // here.
    if (!factory || !queue || !swapChain) {
        detail::setLastFailure("createSwapChainForWindow: factory, queue and output are required");
        return hr::InvalidArg;
    }
    *swapChain = nullptr;
    if (HRESULT r = queue->device()->failIfRemoved("createSwapChainForWindow"); failed(r)) return r;
    if (desc.bufferCount < 2 || desc.bufferCount > 16 || desc.width == 0 || desc.height == 0 ||
        (desc.swapEffect != SwapEffect::FlipDiscard && desc.swapEffect != SwapEffect::FlipSequential) ||
        desc.sampleDesc.count != 1)
        return queue->device()->fail(hr::InvalidCall, MessageCategory::StateCreation,
                                     "createSwapChainForWindow: a flip-model swap chain of 2 to 16 single-sample buffers is required");
    if (desc.format != Format::R8G8B8A8_UNORM && desc.format != Format::B8G8R8A8_UNORM &&
        desc.format != Format::R16G16B16A16_FLOAT && desc.format != Format::R10G10B10A2_UNORM)
        return queue->device()->fail(hr::InvalidArg, MessageCategory::StateCreation,
                                     "createSwapChainForWindow: the format cannot be presented");
    // sc owns the object until detach, so a failure in makeBuffers releases it and the caller's
    // pointer stays null.
    Ref<SwapChain> sc = Ref<SwapChain>::adopt(new SwapChain(queue, window, desc));
    if (HRESULT r = sc->makeBuffers(); failed(r)) return r;
    *swapChain = sc.detach();
    return hr::Ok;
}

// The index names a fixed slot, not a position relative to the current buffer. The caller gets its
// own reference and must release it before resizeBuffers.
HRESULT SwapChain::getBuffer(std::uint32_t index, Resource** buffer) {
    if (!buffer || index >= buffers_.size()) {
        detail::setLastFailure("SwapChain::getBuffer: no buffer " + std::to_string(index));
        return hr::InvalidCall;
    }
    *buffer = Ref<Resource>(buffers_[index]).detach();
    return hr::Ok;
}

std::uint32_t SwapChain::getCurrentBackBufferIndex() const { return current_; }

// Returns once the copy is queued, not once the frame is shown. The sync interval is ignored.
HRESULT SwapChain::present(std::uint32_t, std::uint32_t flags) {
    Device* device = queue_->device();
    if (HRESULT r = device->failIfRemoved("SwapChain::present"); failed(r)) return r;
    if ((flags & kPresentAllowTearing) && !any(desc_.flags & SwapChainFlags::AllowTearing))
        return device->fail(hr::InvalidCall, MessageCategory::Execution,
                            "SwapChain::present: tearing asked of a swap chain made without it");
    // Counted after the checks, so a refused present leaves it unchanged. It can run ahead of
    // shown->presents, which rises only when the queue reaches the closure.
    presentCalls_.fetch_add(1);
    // This reference keeps the texture alive until the closure is done, and makes resizeBuffers
    // refuse while the present is pending.
    Ref<Resource> image = buffers_[current_];
    // With three buffers the index goes 0, 1, 2, 0.
    current_ = (current_ + 1) % static_cast<std::uint32_t>(buffers_.size());
    std::shared_ptr<Shown> shown = shown_;
    Ref<Event> latency = latency_;
    std::uint64_t window = window_;
    SwapChainDesc desc = desc_;
    queue_->enqueue([shown, latency, image, window, desc] {
        PresentedImage out;
        out.window = window;
        out.width = desc.width;
        out.height = desc.height;
        out.format = desc.format;
        std::uint32_t rowBytes = out.width * formatInfo(out.format).bytesPerUnit;
        PlacedSubresourceFootprint f = image->footprint(0);
        out.pixels.resize(static_cast<std::size_t>(rowBytes) * out.height);
        // Copied row by row because the texture's pitch may exceed the packed width. With 400
        // packed bytes and a pitch of 512, row 2 is read at f.offset + 1024 and written at 800.
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::memcpy(&out.pixels[static_cast<std::size_t>(y) * rowBytes], image->data() + f.offset + y * f.footprint.rowPitch,
                        rowBytes);
        {
            std::lock_guard<std::mutex> lock(shown->mutex);
            out.presentCount = ++shown->presents;
            shown->last = out;
            std::int64_t sync = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            const auto count = static_cast<std::uint32_t>(out.presentCount);
            // The hook runs under shown->mutex, so it must not call lastPresented,
            // getFrameStatistics or setShownHook. Answering false freezes only the statistics: if
            // frame 3 is held back they stay at 2, then jump to 4 when the next is accepted.
            if (!shown->hook || shown->hook(count, sync)) {
                shown->statistics.presentCount = count;
                shown->statistics.presentRefreshCount = count;
                shown->statistics.syncRefreshCount = count;
                shown->statistics.syncQpcTime = sync;
                shown->statistics.syncGpuTime = sync;
            }
        }
        {
            // shown->mutex is already released, so a sink may call lastPresented.
            std::lock_guard<std::mutex> lock(sinkMutex());
            if (sinkSlot()) sinkSlot()(out);
        }
        // Set last, so a waiter wakes after the sink has had the frame. Sets do not add up: two
        // presents finishing before a wait give one wake.
        if (latency) latency->set();
    });
    return hr::Ok;
}

HRESULT SwapChain::resizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, Format format,
                                 SwapChainFlags flags) {
    // Checked for all buffers before anything changes, so a refusal leaves the ring and desc_
    // intact.
    for (const auto& b : buffers_)
        if (b->refCount() > 1)
            return queue_->device()->fail(hr::InvalidCall, MessageCategory::StateCreation,
                                          "SwapChain::resizeBuffers: a buffer is still referenced outside the swap chain");
    // Zero or UNKNOWN keeps the present value, but flags are always replaced, so callers pass the
    // old ones again to keep them.
    if (count) desc_.bufferCount = count;
    if (width) desc_.width = width;
    if (height) desc_.height = height;
    if (format != Format::UNKNOWN) desc_.format = format;
    desc_.flags = flags;
    return makeBuffers();
}

HRESULT SwapChain::getDesc(SwapChainDesc* desc) const {
    if (!desc) return hr::InvalidArg;
    *desc = desc_;
    return hr::Ok;
}

HRESULT SwapChain::setMaximumFrameLatency(std::uint32_t frames) {
    if (frames == 0 || frames > 16) return hr::InvalidArg;
    if (!latency_) {
        detail::setLastFailure("SwapChain::setMaximumFrameLatency: the swap chain has no frame-latency object");
        return hr::InvalidCall;
    }
    maxLatency_ = frames;
    return hr::Ok;
}

HRESULT SwapChain::makeWindowAssociation(std::uint64_t, std::uint32_t) { return hr::Ok; }

HRESULT SwapChain::getLastPresentCount(std::uint32_t* count) const {
    if (!count) return hr::InvalidArg;
    *count = presentCalls_.load();
    return hr::Ok;
}

HRESULT SwapChain::getFrameStatistics(FrameStatistics* statistics) const {
    if (!statistics) return hr::InvalidArg;
    std::lock_guard<std::mutex> lock(shown_->mutex);
    // Frames are numbered from 1, so 0 marks that none has been accepted yet.
    if (shown_->statistics.presentCount == 0) return kFrameStatisticsDisjoint;
    *statistics = shown_->statistics;
    return hr::Ok;
}

void SwapChain::setShownHook(ShownHook hook) {
    std::lock_guard<std::mutex> lock(shown_->mutex);
    shown_->hook = std::move(hook);
}

// Returns a full copy of the pixels, empty before the first present completes.
PresentedImage SwapChain::lastPresented() const {
    std::lock_guard<std::mutex> lock(shown_->mutex);
    return shown_->last;
}

} // namespace sgpu
