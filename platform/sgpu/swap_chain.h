#pragma once
// Window swap chains. A present runs in order on the present queue: the current
// back buffer's pixels are handed to the present sink of the process (the window
// layer registers one and draws them into the window) and kept as the last
// presented image. Without a sink, presents still complete (headless runs).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sgpu/device.h"
#include "platform/sgpu/sync.h"

namespace sgpu {

enum class SwapEffect : std::uint32_t { Discard = 0, Sequential = 1, FlipSequential = 3, FlipDiscard = 4 };
enum class Scaling : std::uint32_t { Stretch = 0, None = 1, AspectRatioStretch = 2 };
enum class AlphaMode : std::uint32_t { Unspecified = 0, Premultiplied = 1, Straight = 2, Ignore = 3 };
enum class SwapChainFlags : std::uint32_t { None = 0, FrameLatencyWaitableObject = 64, AllowTearing = 2048 };
SGPU_FLAG_OPS(SwapChainFlags)
constexpr std::uint32_t kUsageRenderTargetOutput = 0x20;
constexpr std::uint32_t kPresentAllowTearing = 0x200;
constexpr std::uint32_t kWindowAssociationNoAltEnter = 0x2;
// getFrameStatistics before any frame was shown.
constexpr HRESULT kFrameStatisticsDisjoint = static_cast<HRESULT>(0x887A000Bu);

// What the display reports of the last frame it showed. Times are steady-clock
// nanoseconds (the performance counter of this platform, 1e9 ticks per second).
struct FrameStatistics {
    std::uint32_t presentCount = 0;        // present count of the frame last shown
    std::uint32_t presentRefreshCount = 0;
    std::uint32_t syncRefreshCount = 0;
    std::int64_t syncQpcTime = 0;
    std::int64_t syncGpuTime = 0;
};

// Decides, as a present completes on the queue, whether its frame reaches the screen
// (a test holds the shown count back by answering false) and may move its sync time.
using ShownHook = std::function<bool(std::uint32_t presentCount, std::int64_t& syncQpcTime)>;

struct SwapChainDesc {
    std::uint32_t width = 0, height = 0;
    Format format = Format::R8G8B8A8_UNORM;
    bool stereo = false;
    SampleDesc sampleDesc{};
    std::uint32_t bufferUsage = kUsageRenderTargetOutput;
    std::uint32_t bufferCount = 2;
    Scaling scaling = Scaling::Stretch;
    SwapEffect swapEffect = SwapEffect::FlipDiscard;
    AlphaMode alphaMode = AlphaMode::Unspecified;
    SwapChainFlags flags = SwapChainFlags::None;
};

// One presented frame: tightly packed rows of the swap chain's format.
struct PresentedImage {
    std::uint64_t window = 0;
    std::uint32_t width = 0, height = 0;
    Format format = Format::UNKNOWN;
    std::vector<std::uint8_t> pixels;
    std::uint64_t presentCount = 0;
};

// The process's present sink (one; empty to remove). Called on the present queue's thread.
void setPresentSink(std::function<void(const PresentedImage&)> sink);

class SwapChain final : public Object {
public:
    HRESULT getBuffer(std::uint32_t index, Resource** buffer);
    std::uint32_t getCurrentBackBufferIndex() const;
    HRESULT present(std::uint32_t syncInterval, std::uint32_t flags);
    // Only while no buffer is referenced outside the swap chain (InvalidCall otherwise).
    HRESULT resizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, Format format,
                          SwapChainFlags flags);
    HRESULT getDesc(SwapChainDesc* desc) const;
    HRESULT setMaximumFrameLatency(std::uint32_t frames);
    // Set when the swap chain can take another frame (requires the waitable-object flag).
    Event* getFrameLatencyWaitableObject() const { return latency_.get(); }
    HRESULT makeWindowAssociation(std::uint64_t window, std::uint32_t flags);
    PresentedImage lastPresented() const;
    // Presents asked of the swap chain so far (counted when present is called).
    HRESULT getLastPresentCount(std::uint32_t* count) const;
    // The last frame shown; kFrameStatisticsDisjoint while none was.
    HRESULT getFrameStatistics(FrameStatistics* statistics) const;
    void setShownHook(ShownHook hook);

private:
    friend HRESULT createSwapChainForWindow(Factory*, CommandQueue*, std::uint64_t, const SwapChainDesc&, SwapChain**);
    SwapChain(CommandQueue* queue, std::uint64_t window, const SwapChainDesc& desc);
    HRESULT makeBuffers();

    Ref<CommandQueue> queue_;
    std::uint64_t window_;
    SwapChainDesc desc_;
    std::vector<Ref<Resource>> buffers_;
    std::uint32_t current_ = 0;
    std::uint32_t maxLatency_ = 3;
    Ref<Event> latency_;
    // What queued presents touch: never the swap chain itself, so the queue's thread
    // is never the one that destroys it (and with it the queue).
    struct Shown {
        std::mutex mutex;
        PresentedImage last;
        std::uint64_t presents = 0;
        ShownHook hook;
        FrameStatistics statistics;
    };
    std::atomic<std::uint32_t> presentCalls_{0};
    std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
};

// A flip-model swap chain for a window (the window layer's handle) on a direct queue.
HRESULT createSwapChainForWindow(Factory* factory, CommandQueue* queue, std::uint64_t window, const SwapChainDesc& desc,
                                 SwapChain** swapChain);

} // namespace sgpu
