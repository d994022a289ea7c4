#pragma once
// The renderer's side of its real-time denoiser: the instance it owns and the background
// start-up that may have built one, seen through two small interfaces. The denoiser
// subsystem installs the factory and hands in the start-up; tests hand in recording ones.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/sgpu/sgpu.h"

class NrdInstance {
public:
    virtual ~NrdInstance() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // Four SRVs from srvStart and seven UAVs from uavStart; raw picks the noisy pair.
    virtual void writeViewDescriptors(sgpu::CpuDescriptorHandle srvStart, sgpu::CpuDescriptorHandle uavStart,
                                      bool raw) = 0;
    virtual std::uint64_t gpuMemoryBytes() const = 0;
    // Records the copies of its own textures for a capture, then writes them after the GPU ran.
    virtual void readbackCapture(sgpu::CommandList* list) = 0;
    virtual void writeCapture(const std::filesystem::path& folder) = 0;
    // Per frame: the inputs made writable before the trace; the pools restored when standby
    // released them (the milliseconds it took, 0 when nothing was released); the dispatch
    // (a 0 x 0 rectangle is the whole resource).
    virtual void prepareInputs(sgpu::CommandList* list) {}
    virtual double ensureTextures() { return 0; }
    virtual void dispatch(sgpu::CommandList* list, const float worldToView[16], const float viewToClip[16],
                          const float jitter[2], bool restart, std::uint32_t rectWidth, std::uint32_t rectHeight) {}
    virtual void requestHistoryReset() {}
    // Standby: the pools go, the slots and pipelines stay.
    virtual void releasePools() {}
    virtual bool poolsReleased() const { return false; }
};

class NrdStartupPort {
public:
    virtual ~NrdStartupPort() = default;
    // Waits until the start-up's denoiser step is done and empties its slot.
    virtual std::unique_ptr<NrdInstance> takeNrd() = 0;
    // Under the start-up's lock.
    virtual bool nrdPending() = 0;
    virtual bool allPending() = 0;
    // Bytes of what it built and has not handed over yet.
    virtual void memoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) = 0;
    // Joins the start-up thread when it is joinable; true when it saw the device removed.
    virtual bool join() = 0;
};

// Builds an instance for the device at width x height with a fixed frame duration (0 = real
// time); raises the denoiser's own errors.
using NrdFactory = std::function<std::unique_ptr<NrdInstance>(sgpu::Device* device, std::uint32_t width,
                                                              std::uint32_t height, float fixedFrameMs)>;

// The process-wide factory (none until the denoiser subsystem installs one).
void setNrdFactory(NrdFactory factory);
const NrdFactory& nrdFactory();
