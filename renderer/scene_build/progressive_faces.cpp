// Progressive face updates: a range of scene-wide faces gets new colours, face records or
// shading normals in place, without touching positions, indices or any structure. The
// call returns once the copies ran, so the caller may free its data at once.

#include <cstring>
#include <stdexcept>
#include <vector>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_sizing.h"

void Renderer::updateProgressiveFaces(std::uint64_t firstFace, std::uint64_t faceCount, const std::uint32_t* colours,
                                      const std::uint32_t* faceRecords, const std::uint32_t* normals) {
    // 1.
    if (faceCount == 0 || (!colours && !faceRecords && !normals)) return;
    // 2. Checked without the sum, which could wrap.
    if (!stream_sizing::faceRangeInside(firstFace, faceCount, scene_.build.faceCount))
        throw std::runtime_error("Progressive face range is outside the loaded scene");
    // 3. One upload per given source; the uploads go with the call, whatever happens.
    std::vector<ResourceRef> uploads;
    struct Target {
        const std::uint32_t* source;
        sgpu::Resource* buffer;
        std::uint64_t bytesPerFace;
    };
    const Target targets[3] = {{colours, scene_.faceColours.get(), 4},
                               {faceRecords, scene_.materialFaces.get(), 16},
                               {normals, scene_.shadingNormals.get(), 12}};
    resetCommandList();
    for (const Target& t : targets) {
        if (!t.source) continue;
        const std::uint64_t bytes = faceCount * t.bytesPerFace;
        ResourceRef upload =
            createOverwrittenBuffer(bytes, sgpu::HeapType::Upload, sgpu::ResourceStates::GenericRead, nullptr);
        void* mapped = nullptr;
        gpu::throwIfFailed(upload->map(0, nullptr, &mapped), "Progressive face upload");
        std::memcpy(mapped, t.source, bytes);
        upload->unmap(0, nullptr);
        transitionBarrier(t.buffer, sgpu::ResourceStates::NonPixelShaderResource, sgpu::ResourceStates::CopyDest);
        core_.list->copyBufferRegion(t.buffer, firstFace * t.bytesPerFace, upload.get(), 0, bytes);
        transitionBarrier(t.buffer, sgpu::ResourceStates::CopyDest, sgpu::ResourceStates::NonPixelShaderResource);
        uploads.push_back(std::move(upload));
    }
    // 4-6.
    submitAndWait();
    stream_.faceDataArrived = true;
}
