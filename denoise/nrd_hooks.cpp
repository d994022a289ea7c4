/*
 * Adapts the denoiser and its background start-up to the interfaces a renderer works with.
 * BuiltInNrd owns one NrdDenoiser and forwards to it. StartupPort shares a DenoiserStartup with
 * the thread that fills it, and reads or empties that state under its mutex. A denoiser leaves the
 * shared state through takeNrd once, and from then on belongs to the renderer's wrapper.
 */
#include "denoise/nrd_hooks.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace {

class BuiltInNrd final : public NrdInstance {
public:
    explicit BuiltInNrd(std::unique_ptr<NrdDenoiser> d) : d_(std::move(d)) {}
    std::uint32_t width() const override { return d_->width(); }
    std::uint32_t height() const override { return d_->height(); }
    void writeViewDescriptors(sgpu::CpuDescriptorHandle srv, sgpu::CpuDescriptorHandle uav, bool raw) override {
        d_->writeViewDescriptors(srv, uav, raw);
    }
    std::uint64_t gpuMemoryBytes() const override { return d_->gpuMemoryBytes(); }
    void readbackCapture(sgpu::CommandList* list) override { d_->readbackCapture(list); }
    void writeCapture(const std::filesystem::path& folder) override { d_->writeCapture(folder); }
    void prepareInputs(sgpu::CommandList* list) override { d_->prepareInputs(list); }
    double ensureTextures() override { return d_->ensureTextures(); }
    void dispatch(sgpu::CommandList* list, const float worldToView[16], const float viewToClip[16], const float jitter[2],
                  bool restart, std::uint32_t width, std::uint32_t height) override {
        d_->dispatch(list, worldToView, viewToClip, jitter, restart, width, height);
    }

private:
    std::unique_ptr<NrdDenoiser> d_;
};

class StartupPort final : public NrdStartupPort {
public:
    explicit StartupPort(std::shared_ptr<DenoiserStartup> s) : s_(std::move(s)) {}
    std::unique_ptr<NrdInstance> takeNrd() override {
        std::unique_lock<std::mutex> lock(s_->mutex);
        // Blocks until nrdDone is set. The predicate also covers a start-up that finished before
        // this call and wake-ups for other changes.
        s_->changed.wait(lock, [&] { return s_->nrdDone; });
        std::unique_ptr<NrdDenoiser> built = std::move(s_->nrd);
        lock.unlock();
        // Null when the start-up built nothing or an earlier call took the result. Wrapping a null
        // would give an instance whose every call dereferences it.
        return built ? wrapNrdDenoiser(std::move(built)) : nullptr;
    }
    bool nrdPending() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return !s_->nrdDone;
    }
    bool allPending() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return !(s_->nrdDone && s_->fsrDone);
    }
    void memoryBytes(std::uint64_t& nrd, std::uint64_t& fsr) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Counts only what still waits here: after takeNrd the nrd figure is 0.
        nrd = s_->nrd ? s_->nrd->gpuMemoryBytes() : 0;
        fsr = s_->fsr ? s_->fsr->gpuMemoryBytes() : 0;
    }
    bool join() override {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            if (!s_->thread.joinable()) return s_->deviceRemoved;
            // Checked before the move: joining itself would throw with the handle in a local, and
            // destroying a joinable std::thread ends the process.
            if (s_->thread.get_id() == std::this_thread::get_id())
                throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
            thread = std::move(s_->thread);
        }
        // Joined without the mutex, since a worker waiting for that mutex could never finish. The
        // flag is read afterwards, so it includes what the worker set last.
        thread.join();
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->deviceRemoved;
    }

private:
    std::shared_ptr<DenoiserStartup> s_;
};

}  // namespace

std::unique_ptr<NrdInstance> wrapNrdDenoiser(std::unique_ptr<NrdDenoiser> denoiser) {
    return std::make_unique<BuiltInNrd>(std::move(denoiser));
}

std::shared_ptr<NrdStartupPort> startupPort(std::shared_ptr<DenoiserStartup> startup) {
    return std::make_shared<StartupPort>(std::move(startup));
}

void installNrdDenoiser() {
    setNrdFactory([](sgpu::Device* device, std::uint32_t width, std::uint32_t height, float ms) {
        return wrapNrdDenoiser(NrdDenoiser::create(device, width, height, ms));
    });
}
