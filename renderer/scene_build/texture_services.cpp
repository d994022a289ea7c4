/*
 * Keeps the process-wide factories for the streamer and the bitmap service and creates both
 * through them. Installing and creating share one mutex, which guards only the factory variables.
 * A missing factory or a null result becomes an exception, so callers never get a null pointer
 * back.
 */
#include "renderer/scene_build/texture_services.h"

#include <mutex>
#include <stdexcept>

#include "scene/feature_switches.h"

namespace {

std::mutex factoryMutex;
texture_streaming::StreamerFactory streamerFactory;
texsvc::ServiceFactory serviceFactory;

}  // namespace

namespace texture_streaming {

void setStreamerFactory(StreamerFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    streamerFactory = std::move(factory);
}

std::shared_ptr<Streamer> open(sgpu::Device* device, sgpu::CommandQueue* queue, const StreamerOptions& options,
                               std::uint64_t dedicatedBytes) {
    StreamerFactory factory;
    {
        // The factory is copied under the lock and called after its release, so a slow creation
        // does not block other threads and a factory that itself installs one cannot deadlock.
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = streamerFactory;
    }
    if (!factory) throw std::runtime_error("texture streaming: this program has no tiled texture streamer");
    std::shared_ptr<Streamer> streamer = factory(device, queue, options, dedicatedBytes);
    if (!streamer) throw std::runtime_error("texture streaming: the streamer could not be created");
    return streamer;
}

std::uint64_t defaultBudget(std::uint64_t dedicatedBytes) {
    // A set budget wins whatever the memory size. Otherwise 8 GiB gives 4 GiB, and exactly 1 GiB
    // gives 512 MiB, the same as every smaller size, including 0.
    if (const std::uint64_t set = textureBudgetBytes()) return set;
    return dedicatedBytes < (1ull << 30) ? 512ull << 20 : dedicatedBytes / 2;
}

}  // namespace texture_streaming

namespace texsvc {

void setServiceFactory(ServiceFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    serviceFactory = std::move(factory);
}

std::shared_ptr<Service> create(sgpu::Device* device, sgpu::CommandQueue* queue, const ServiceOptions& options) {
    ServiceFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = serviceFactory;
    }
    if (!factory) throw std::runtime_error("this program has no bitmap texture service");
    std::shared_ptr<Service> service = factory(device, queue, options);
    if (!service) throw std::runtime_error("the texture service could not be created");
    return service;
}

bool enabled() { return readFeatureSwitches().textureService; }

}  // namespace texsvc
