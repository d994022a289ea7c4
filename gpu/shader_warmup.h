#pragma once
// The shader warm-up service: compiles kernel files on background workers, one pipeline
// per path, and publishes each as a shared future. It owns the warm-up device and the
// global root signature on it; renderers on that device take its results. A renderer built
// before the service has a device lends it its own device and root signature.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace gpu {

using PipelineFuture = std::shared_future<sgpu::Ref<sgpu::PipelineState>>;

// Pipeline compilations running right now, on any thread.
std::atomic<int>& compilationsInFlight();

struct ShaderWarmupStats {
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;
    std::uint64_t failed = 0;
    std::int32_t inFlight = 0;
    std::uint64_t cached = 0;
    std::uint64_t stored = 0;
};

class ShaderWarmup {
public:
    static ShaderWarmup& instance();

    // Queues the paths not queued before. mode 0 normal priority, 1 below normal,
    // 2 below normal unless a renderer asked for normal priority. maxWorkers 0: half the
    // hardware threads, 2 to 8. The first call creates the device (and may throw).
    void enqueue(const std::vector<std::filesystem::path>& paths, int maxWorkers, int mode);
    // Waits for every queued compilation; failures are not rethrown.
    void waitAll();
    // Drops waiting jobs, joins the workers, releases the device and closes the pipeline cache.
    void reset();

    // The future of a normalised path, when it was queued on this device and root signature.
    std::optional<PipelineFuture> result(sgpu::Device* device, sgpu::RootSignature* rootSignature,
                                         const std::filesystem::path& path);
    // The future of a normalised path queued on the service's current device, if any.
    std::optional<PipelineFuture> queuedResult(const std::filesystem::path& path);
    bool isShared(sgpu::Device* device, sgpu::RootSignature* rootSignature);
    // The service's root signature when the device and serialised bytes are its own.
    sgpu::Ref<sgpu::RootSignature> sharedRootSignature(sgpu::Device* device, const std::vector<std::uint8_t>& bytes);
    // A renderer's root signature: the service's own as above; when the service has no device
    // yet, a new one made from the bytes, and the service takes it and the renderer's device as
    // its own, so that what it compiles from then on serves that renderer. Null when the
    // service works on another device.
    sgpu::Ref<sgpu::RootSignature> adoptRootSignature(sgpu::Device* device, const std::vector<std::uint8_t>& bytes);
    sgpu::Ref<sgpu::Device> device();
    bool hasWaitingJobs();
    // Mode-2 workers: cleared while a scene opening warms its twins, set when a renderer needs one.
    // Returns the previous value.
    bool setNormalPriority(bool on);

    std::uint64_t queued() const { return queued_.load(); }
    std::uint64_t finished() const { return finished_.load(); }
    std::uint64_t failed() const { return failed_.load(); }
    std::size_t workerCount();

private:
    struct Job {
        std::filesystem::path path;
        std::shared_ptr<std::promise<sgpu::Ref<sgpu::PipelineState>>> promise;
        int mode = 0;
    };
    void worker();
    void createDeviceLocked();
    void takeDeviceLocked(const sgpu::Ref<sgpu::Device>& device, const sgpu::Ref<sgpu::RootSignature>& signature,
                          const std::vector<std::uint8_t>& bytes);

    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    sgpu::Ref<sgpu::Device> device_;
    sgpu::Ref<sgpu::RootSignature> rootSignature_;
    std::vector<std::uint8_t> rootSignatureBytes_;
    std::map<std::string, PipelineFuture> results_;
    std::deque<Job> jobs_;
    std::vector<std::thread> workers_;
    std::uint32_t activeWorkers_ = 0;
    std::atomic<std::uint64_t> queued_{0}, finished_{0}, failed_{0};
    bool normalPriority_ = true;
    std::vector<int> loweredThreads_;
};

ShaderWarmupStats shaderWarmupStats();

// Default worker count for a number of hardware threads: half, clamped to 2..8.
unsigned defaultWarmupWorkers(unsigned hardwareThreads);

// Queues the material-records twins of an opening scene's kernels on a background thread,
// once the scene's own kernels are compiled.
void queueOpenWarmup(const std::filesystem::path& kernelFolder, std::uint32_t materialVersion, bool hasMaterialRecords,
                     bool shadow, const std::vector<std::filesystem::path>& openList);

}  // namespace gpu
