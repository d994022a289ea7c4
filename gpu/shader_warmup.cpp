/*
 * Compiles kernels into pipelines on worker threads and hands each one out as a shared future
 * keyed by normalised path. enqueue makes sure a device and root signature exist, stores a future
 * and a job per new path and starts workers, which take jobs in order, fulfil the promises and
 * count the results. A single mutex guards the device, queue, results and thread lists; compiling
 * and waiting happen outside it, since workers need the lock to finish a job. Renderers can share
 * the service's device or lend it theirs through adoptRootSignature. queueOpenWarmup adds a
 * scene's twin kernels from a detached thread.
 */
#include "gpu/shader_warmup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "gpu/debug_layer.h"
#include "gpu/gpu_result.h"
#include "gpu/kernel_files.h"
#include "gpu/pipeline_cache.h"
#include "gpu/root_signature.h"

namespace gpu {
namespace {

constexpr int kBelowNormalNice = 5;

// The key is purely textual: a/./b and a/x/../b both become a/b, but links are not resolved, and a
// relative and an absolute path to one file stay two keys.
std::string normalised(const std::filesystem::path& path) { return path.lexically_normal().string(); }

// On Linux PRIO_PROCESS with a thread id changes that one thread, not the whole process. The
// result is not checked, so priority stays a best effort.
void setThreadNice(int tid, int nice) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); }

}  // namespace

std::atomic<int>& compilationsInFlight() {
    static std::atomic<int> counter{0};
    return counter;
}

// 12 hardware threads give 6 workers and 32 give 8. A count of 0, which hardware_concurrency
// returns when it does not know, gives 2.
unsigned defaultWarmupWorkers(unsigned hardwareThreads) { return std::clamp(hardwareThreads / 2, 2u, 8u); }

// The object is never destroyed, so workers and the detached thread may still use it while the
// process exits.
ShaderWarmup& ShaderWarmup::instance() {
    static ShaderWarmup* service = new ShaderWarmup;
    return *service;
}

// The caller holds mutex_. Members are assigned in the last step, so a throw before it leaves
// device_ null and the next enqueue tries again.
void ShaderWarmup::createDeviceLocked() {
    const GpuSelection& selection = adapterSelection();
    if (!selection.adapter) throwIfFailed(sgpu::hr::NotFound, "Hardware GPU");
    setUpDeviceDebugging();
    sgpu::Ref<sgpu::Device> device;
    throwIfFailed(sgpu::createDevice(selection.adapter.get(), sgpu::FeatureLevel::Level12_0, device.put()), "D3D12");
    attachDebugMessages(device.get());
    sgpu::Ref<sgpu::Blob> blob = serializeRootSignature(kDescriptorBase);
    sgpu::Ref<sgpu::RootSignature> signature;
    throwIfFailed(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), signature.put()),
                  "Root signature");
    takeDeviceLocked(device, signature, blob->bytes());
}

// The caller holds mutex_. Device, signature and bytes change together, because the lookups
// compare them as one set, and the pipeline cache is opened for exactly this pair.
void ShaderWarmup::takeDeviceLocked(const sgpu::Ref<sgpu::Device>& device, const sgpu::Ref<sgpu::RootSignature>& signature,
                                    const std::vector<std::uint8_t>& bytes) {
    device_ = device;
    rootSignature_ = signature;
    rootSignatureBytes_ = bytes;
    PipelineCache::instance().open(device_.get(), rootSignatureBytes_);
}

void ShaderWarmup::enqueue(const std::vector<std::filesystem::path>& paths, int maxWorkers, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_) createDeviceLocked();
    for (const auto& path : paths) {
        const std::string key = normalised(path);
        // A path whose compilation failed keeps its entry too, so it is not tried again until
        // reset clears the results.
        if (results_.count(key)) continue;
        auto promise = std::make_shared<std::promise<sgpu::Ref<sgpu::PipelineState>>>();
        results_.emplace(key, promise->get_future().share());
        jobs_.push_back(Job{path, promise, mode});
        queued_.fetch_add(1);
    }
    const unsigned limit = maxWorkers > 0 ? static_cast<unsigned>(maxWorkers)
                                          : defaultWarmupWorkers(std::thread::hardware_concurrency());
    // Running workers count towards the limit. With 3 jobs and a limit of 8, three workers start;
    // with 2 already active and 2 jobs waiting, none is added, as the active ones will take them.
    while (activeWorkers_ < limit && activeWorkers_ < jobs_.size()) {
        ++activeWorkers_;
        workers_.emplace_back([this] { worker(); });
    }
}

void ShaderWarmup::worker() {
    const int tid = static_cast<int>(::gettid());
    for (;;) {
        Job job;
        sgpu::Ref<sgpu::Device> device;
        sgpu::Ref<sgpu::RootSignature> signature;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.empty()) {
                // Leaving the count in the same locked step that saw the empty queue keeps enqueue
                // from relying on a worker that is about to exit.
                --activeWorkers_;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // The local references keep the device and signature alive for the compilation without
            // holding the lock.
            device = device_;
            signature = rootSignature_;
        }
        const auto start = std::chrono::steady_clock::now();
        if (job.mode != 0) setThreadNice(tid, kBelowNormalNice);
        bool registered = false;
        // The decision is made under the lock, so a concurrent setNormalPriority either is seen
        // here or finds this thread in the list and raises it mid-job. Mode 1 threads are not
        // listed and stay lowered for the whole job.
        if (job.mode == 2) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (normalPriority_) {
                setThreadNice(tid, 0);
            } else {
                loweredThreads_.push_back(tid);
                registered = true;
            }
        }
        bool failed = false;
        // A failure travels to the waiters through the future; escaping the thread function, it
        // would end the process.
        try {
            job.promise->set_value(createComputePipeline(device.get(), signature.get(), job.path));
        } catch (...) {
            failed = true;
            job.promise->set_exception(std::current_exception());
        }
        // Taken off the list before the next job, which may have another mode. A worker registers
        // for one job at a time, so its id is present exactly once.
        if (registered) {
            std::lock_guard<std::mutex> lock(mutex_);
            loweredThreads_.erase(std::find(loweredThreads_.begin(), loweredThreads_.end(), tid));
        }
        if (job.mode != 0) setThreadNice(tid, 0);
        std::uint64_t finished = 0, queued = 0;
        {
            // The counters are atomic for lock-free readers, yet they change under the mutex so
            // that waitAll cannot check its condition, miss the notification and sleep on.
            std::lock_guard<std::mutex> lock(mutex_);
            finished = finished_.fetch_add(1) + 1;
            if (failed) failed_.fetch_add(1);
            queued = queued_.load();
        }
        finishedChanged_.notify_all();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        log_stream::writeLine(std::string("SHADER WARMUP ") + (failed ? "FAILED " : "compiled ") +
                              log_stream::escapeValue(job.path.filename().string()) + " " + seconds + " s (" +
                              std::to_string(finished) + "/" + std::to_string(queued) + ")");
    }
}

// The futures are copied so that the waiting happens without the lock. The final condition also
// covers jobs added in the meantime.
void ShaderWarmup::waitAll() {
    std::vector<PipelineFuture> futures;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [path, future] : results_) futures.push_back(future);
    }
    for (auto& future : futures) future.wait();
    // Each worker counts its job just after fulfilling it: wait for the counts as well, so
    // that statistics read afterwards include every job.
    std::unique_lock<std::mutex> lock(mutex_);
    finishedChanged_.wait(lock, [this] { return jobs_.empty() && finished_.load() >= queued_.load(); });
}

// The order matters: emptying the queue makes workers stop after their current job, the joins run
// unlocked because those workers still need the mutex, and the device and cache go once the joined
// workers are done with them. activeWorkers_ is counted down by the workers themselves.
void ShaderWarmup::reset() {
    std::vector<std::thread> workers;
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(jobs_);
        workers.swap(workers_);
    }
    dropped.clear();  // their promises break, so waiters learn the jobs are gone
    for (std::thread& worker : workers) worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    results_.clear();
    rootSignature_.reset();
    device_.reset();
    rootSignatureBytes_.clear();
    queued_ = 0;
    finished_ = 0;
    failed_ = 0;
    PipelineCache::instance().close();
}

// Device and signature are compared by pointer, since a pipeline serves the pair it was built
// with. The returned future may still be pending or hold an exception.
std::optional<PipelineFuture> ShaderWarmup::result(sgpu::Device* device, sgpu::RootSignature* rootSignature,
                                                   const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!device_ || device_.get() != device || rootSignature_.get() != rootSignature) return std::nullopt;
    auto it = results_.find(normalised(path));
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

std::optional<PipelineFuture> ShaderWarmup::queuedResult(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = results_.find(normalised(path));
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

bool ShaderWarmup::isShared(sgpu::Device* device, sgpu::RootSignature* rootSignature) {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_ && device_.get() == device && rootSignature_.get() == rootSignature;
}

sgpu::Ref<sgpu::RootSignature> ShaderWarmup::sharedRootSignature(sgpu::Device* device,
                                                                 const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ && device_.get() == device && rootSignature_ && rootSignatureBytes_ == bytes) return rootSignature_;
    return nullptr;
}

// Three outcomes: the existing signature when device and bytes match, null when the service has a
// device but either differs, and a new signature when it has none.
sgpu::Ref<sgpu::RootSignature> ShaderWarmup::adoptRootSignature(sgpu::Device* device,
                                                                const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_) {
        if (device_.get() == device && rootSignature_ && rootSignatureBytes_ == bytes) return rootSignature_;
        return nullptr;
    }
    // Made under the lock, so that no compilation can start on a device of its own meanwhile.
    sgpu::Ref<sgpu::RootSignature> signature;
    throwIfFailed(device->createRootSignature(0, bytes.data(), bytes.size(), signature.put()), "Root signature");
    takeDeviceLocked(sgpu::Ref<sgpu::Device>::share(device), signature, bytes);
    return signature;
}

sgpu::Ref<sgpu::Device> ShaderWarmup::device() {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
}

// A job being compiled has already left the queue, so false does not mean that the work is
// finished.
bool ShaderWarmup::hasWaitingJobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !jobs_.empty();
}

// Switching on raises the listed threads at once. Switching off leaves running compilations alone
// and takes effect when a worker starts its next mode 2 job.
bool ShaderWarmup::setNormalPriority(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool was = normalPriority_;
    normalPriority_ = on;
    if (on && !was)
        for (int tid : loweredThreads_) setThreadNice(tid, 0);
    return was;
}

std::size_t ShaderWarmup::workerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return activeWorkers_;
}

// The values are read one after another without a common lock, so they may not belong to a single
// instant.
ShaderWarmupStats shaderWarmupStats() {
    ShaderWarmup& w = ShaderWarmup::instance();
    return ShaderWarmupStats{w.queued(), w.finished(), w.failed(), compilationsInFlight().load(),
                             PipelineCache::instance().cached(), PipelineCache::instance().stored()};
}

void queueOpenWarmup(const std::filesystem::path& kernelFolder, std::uint32_t materialVersion, bool hasMaterialRecords,
                     bool shadow, const std::vector<std::filesystem::path>& openList) {
    if (!hasMaterialRecords) return;
    if (const char* value = std::getenv("HALCYTE_OPEN_WARMUP")) {
        const std::string text(value);
        // Values of up to three characters starting with 0 turn the warm-up off, such as 0 or 00;
        // 0000 or false leave it on.
        if (text.size() <= 3 && !text.empty() && text[0] == '0') return;
    }
    ShaderWarmup& service = ShaderWarmup::instance();
    service.setNormalPriority(false);
    // Material version 6 passes true and false here, version 8 or later passes true twice.
    std::vector<std::filesystem::path> twins =
        hmrTwinFiles(kernelFolder, materialVersion >= 5, materialVersion >= 8, shadow);
    if (twins.empty()) return;
    std::vector<PipelineFuture> futures;
    for (const auto& path : openList)
        if (auto f = service.queuedResult(path)) futures.push_back(*f);
    // The thread outlives this call, so it owns its lists by move. wait does not rethrow, so a
    // failed kernel of the scene does not stop the twins.
    std::thread([twins = std::move(twins), futures = std::move(futures)]() {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& f : futures) f.wait();
        ShaderWarmup& warmup = ShaderWarmup::instance();
        std::size_t missing = 0;
        // Counted before enqueue, after which every twin would be found; the number is used for
        // the log line and to skip a needless call.
        for (const auto& twin : twins)
            if (!warmup.queuedResult(twin)) ++missing;
        if (missing != 0) {
            try {
                // At most two workers, in mode 2. enqueue can throw when it has to create the
                // device, and nothing above a detached thread would catch that.
                warmup.enqueue(twins, 2, 2);
            } catch (const std::exception& e) {
                log_stream::writeLine(std::string("SHADER WARMUP open kernels skipped: ") + e.what());
                return;
            }
        }
        log_stream::writeLine("SHADER WARMUP open kernels queued=" + std::to_string(missing) + " of " +
                              std::to_string(twins.size()) + " after_ms=" +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
    }).detach();
}

}  // namespace gpu
