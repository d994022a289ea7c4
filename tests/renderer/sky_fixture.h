#pragma once
// The software device of the shared harness with a descriptor heap for the sky code, the frame
// hooks counted, a log capture, and background work a test can hold back with a gate.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "kernels/sky/sky_layout.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/environment.h"
#include "support/process_driver.h"
#include "support/sgpu_harness.h"

namespace sky_test {

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogLines() {
        log_stream::setTee([this](std::string_view l) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(l);
        });
    }
    ~LogLines() { log_stream::setTee(nullptr); }
    std::vector<std::string> starting(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

// A switch a background job waits on; the test opens it.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

class SkyTest : public ::testing::Test, protected test_support::SgpuHarness {
protected:
    void SetUp() override {
        sgpu::DeviceSettings settings;
        settings.kernelFolder = kernelFolder();
        sgpu::setDefaultDeviceSettings(settings);
        sgpu::FactoryConfig config;
        config.adapters = {adapterConfig()};
        sgpu::setDefaultFactoryConfig(config);
        ASSERT_NO_FATAL_FAILURE(openDevice(nullptr));
        sgpu::DescriptorHeapDesc heapDesc;
        heapDesc.numDescriptors = 64;
        heapDesc.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
        ASSERT_EQ(device->createDescriptorHeap(heapDesc, heap.put()), sgpu::hr::Ok);

        gpu.device = device.get();
        gpu.list = list.get();
        gpu.queue = queue.get();
        gpu.heap = heap.get();
        gpu.descriptorBase = 16;
        gpu.keptAlive = &keptAlive;
        gpu.kernelFolder = kernelFolder();
        gpu.uploadBuffer = [this](const void* data, std::uint64_t bytes, const char*) {
            ++uploads;
            uploadedBytes.push_back(bytes);
            return uploadBuffer(data, bytes);
        };
        gpu.submitAndWait = [this] { submit(); };
        gpu.resetCommandList = [] {};
        frame.noteEnvironmentChange = [this] { ++environmentChanges; };
        frame.invalidateHistory = [this] { ++historyInvalidations; };
        work = sky::defaultSkyWork();
        work.backdropWidth = 64;  // small backdrops keep the tests quick
    }

    void TearDown() override {
        // Jobs still running finish before the device goes.
        sky::dropCloudBackdrop(state);
        if (state.transientSkyJob && state.transientSkyJob->result.valid()) state.transientSkyJob->result.wait();
        // Later tests of this process create devices on the default adapter and kernel folder.
        sgpu::setDefaultDeviceSettings(sgpu::DeviceSettings{});
        sgpu::setDefaultFactoryConfig(sgpu::FactoryConfig{});
    }

    virtual std::filesystem::path kernelFolder() const { return HALCYTE_KERNEL_BUILD_DIR; }
    // A device lives while anything holds it and keeps its kernel folder: a test with a
    // kernel folder of its own takes an adapter of its own.
    virtual sgpu::AdapterConfig adapterConfig() const { return sgpu::AdapterConfig{}; }

    sky::BufferRef uploadBuffer(const void* data, std::uint64_t bytes) {
        sky::BufferRef r = buffer(std::max<std::uint64_t>(bytes, 4), sgpu::HeapType::Upload);
        void* p = nullptr;
        EXPECT_EQ(r->map(0, nullptr, &p), sgpu::hr::Ok);
        if (bytes) std::memcpy(p, data, bytes);
        r->unmap(0, nullptr);
        return r;
    }

    // The harness's submit, then the buffers the recorded work kept alive go.
    void submit() {
        SgpuHarness::submit();
        keptAlive.clear();
    }

    // The view in a slot after the descriptor base.
    const SgpuView& view(std::uint32_t slot) const {
        return *reinterpret_cast<const SgpuView*>(sky::skyDescriptor(gpu, slot).ptr);
    }

    void update(const LightingSettings& s) { sky::updateEnvironmentForSky(state, s, gpu, frame, work); }

    // Tests of the CPU cloud bake: the renderer's cloud kernels come from a folder that holds
    // none, so the GPU bake is unavailable as it is where a kernel is missing.
    void withoutCloudKernels() { gpu.kernelFolder = test_support::freshFolder("sky-without-cloud-kernels"); }

    sgpu::Ref<sgpu::DescriptorHeap> heap;
    std::vector<sky::BufferRef> keptAlive;

    sky::SkyGpu gpu;
    sky::SkyFrame frame;
    sky::SkyWork work;
    sky::SkyState state;
    int uploads = 0;
    std::vector<std::uint64_t> uploadedBytes;
    int environmentChanges = 0;
    int historyInvalidations = 0;
};

}  // namespace sky_test
