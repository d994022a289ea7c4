// Moves of small ranges of the geometry buffers between CPU and GPU for live edits, the
// growth of a geometry buffer, and the per-frame watch of textures that live edits
// registered. Geometry buffers rest in the non-pixel-shader-resource state between
// transfers; every transfer takes them to the copy state it needs and back.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

namespace {

constexpr std::uint64_t kGrowthFloor = 16ull << 20;
constexpr std::int64_t kWatchLimitMs = 60000;

}  // namespace

std::vector<std::uint32_t> Renderer::readBufferRange(sgpu::Resource* buffer, std::uint64_t offset, std::uint64_t bytes,
                                                     const char* check) {
    using sgpu::ResourceStates;
    if (bytes == 0) return {};
    ResourceRef readback = createBuffer(bytes, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
    resetCommandList();
    transitionBarrier(buffer, ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, buffer, offset, bytes);
    transitionBarrier(buffer, ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
    submitAndWait();
    std::vector<std::uint32_t> words(bytes / 4);
    void* mapped = nullptr;
    const sgpu::Range read{0, bytes};
    gpu::throwIfFailed(readback->map(0, &read, &mapped), check);
    std::memcpy(words.data(), mapped, words.size() * 4);
    const sgpu::Range none{0, 0};
    readback->unmap(0, &none);
    return words;
}

void Renderer::writeBufferRange(sgpu::Resource* buffer, std::uint64_t offset, const void* data, std::uint64_t bytes,
                                const char* check) {
    using sgpu::ResourceStates;
    if (bytes == 0) return;
    ResourceRef upload = createBuffer(bytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false);
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(upload->map(0, &none, &mapped), check);
    std::memcpy(mapped, data, bytes);
    upload->unmap(0, nullptr);
    resetCommandList();
    transitionBarrier(buffer, ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    core_.list->copyBufferRegion(buffer, offset, upload.get(), 0, bytes);
    transitionBarrier(buffer, ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    submitAndWait();
}

std::uint64_t Renderer::growLiveBuffer(ResourceRef& buffer, std::uint64_t usedBytes, std::uint64_t neededBytes,
                                       std::uint64_t& capacity) {
    using sgpu::ResourceStates;
    if (capacity >= neededBytes) return 0;
    const std::uint64_t size = neededBytes + std::max(neededBytes / 8, kGrowthFloor);
    ResourceRef grown =
        createBuffer(size, sgpu::HeapType::Default, ResourceStates::CopyDest, false, "proxy frames grown geometry");
    transitionBarrier(buffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
    // A placeholder buffer (a scene without shading normals) holds less than its faces would use.
    usedBytes = std::min<std::uint64_t>(usedBytes, buffer->getDesc().width);
    if (usedBytes != 0) core_.list->copyBufferRegion(grown.get(), 0, buffer.get(), 0, usedBytes);
    transitionBarrier(buffer.get(), ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
    transitionBarrier(grown.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    // The recorded copy still reads the old buffer: it lives until the submission is done.
    core_.keptAlive.push_back(std::move(buffer));
    buffer = std::move(grown);
    const std::uint64_t grewBy = size - capacity;
    capacity = size;
    return grewBy;
}

std::uint64_t Renderer::growLiveGeometry(std::uint64_t oldVertices, std::uint64_t oldFaces, std::uint64_t vertices,
                                         std::uint64_t faces, std::uint64_t (&capacity)[5]) {
    ResourceRef* targets[5] = {&scene_.vertexBuffer, &scene_.indexBuffer, &scene_.faceColours, &scene_.materialFaces, &scene_.shadingNormals};
    const std::uint64_t used[5] = {oldVertices * 12, oldFaces * 12, oldFaces * 4, oldFaces * 16, oldFaces * 12};
    const std::uint64_t needed[5] = {vertices * 12, faces * 12, faces * 4, faces * 16, faces * 12};
    std::uint64_t grownBytes = 0;
    for (int k = 0; k < 5; ++k) grownBytes += growLiveBuffer(*targets[k], used[k], needed[k], capacity[k]);
    return grownBytes;
}

void Renderer::recordLiveUpload(sgpu::Resource* target, std::uint64_t offset, const void* data, std::uint64_t bytes) {
    using sgpu::ResourceStates;
    if (bytes == 0) return;
    ResourceRef staging =
        createBuffer(bytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false, "proxy frame upload");
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(staging->map(0, &none, &mapped), "Proxy frame upload");
    std::memcpy(mapped, data, bytes);
    const sgpu::Range written{0, bytes};
    staging->unmap(0, &written);
    transitionBarrier(target, ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    core_.list->copyBufferRegion(target, offset, staging.get(), 0, bytes);
    transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    core_.keptAlive.push_back(std::move(staging));
}

std::int64_t Renderer::liveNowNs() const {
    if (live_.liveClock) return live_.liveClock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Renderer::watchLiveTextures() {
    if (live_.pendingLiveTextures.empty() || (!live_.liveResidency && !scene_.textureService)) return;
    // The texture service's residency word, unless a source was installed.
    const auto residencyOf = [this](std::uint32_t handle) -> LiveTextureResidency {
        if (live_.liveResidency) return live_.liveResidency(handle);
        const texsvc::Residency r = scene_.textureService->residencyOf(handle);
        return {r.finestMip, r.mipCount};
    };
    const std::int64_t now = liveNowNs();
    std::vector<PendingLiveTexture> kept;
    kept.reserve(live_.pendingLiveTextures.size());
    for (PendingLiveTexture& entry : live_.pendingLiveTextures) {
        const LiveTextureResidency residency = residencyOf(entry.handle);
        const std::int64_t ageMs = (now - entry.startTime) / 1000000;
        const bool resident = residency.finestMip < 15;
        if (resident && !entry.reported) {
            entry.reported = true;
            log_stream::writeLine("LIVE TEXTURE RESIDENT layer=" + std::to_string(entry.layer) +
                                  " handle=" + std::to_string(entry.handle) + " mip=" +
                                  std::to_string(residency.finestMip) + " mips=" + std::to_string(residency.mipCount) +
                                  " ms=" + std::to_string(ageMs));
        }
        if (resident && residency.finestMip == 0) {
            log_stream::writeLine("LIVE TEXTURE FULL layer=" + std::to_string(entry.layer) +
                                  " handle=" + std::to_string(entry.handle) + " ms=" + std::to_string(ageMs));
            continue;
        }
        if (ageMs > kWatchLimitMs) continue;
        kept.push_back(entry);
    }
    live_.pendingLiveTextures = std::move(kept);
}
