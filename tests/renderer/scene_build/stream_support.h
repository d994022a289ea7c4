#pragma once
// Streamed scenes in tests: a renderer built for a stream, meshes and instances as the
// session hands them over, and the used bytes of a renderer buffer read back.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gpu_buffer_io.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_state.h"
#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace stream_test {

using scene_build_test::kRay;

// A renderer of a scene without meshes (two material layers), ready for beginStream.
inline std::unique_ptr<Renderer> streamRenderer(std::uint32_t materialVersion = 1) {
    tiny_scene::Builder empty(materialVersion);
    return std::make_unique<Renderer>(0, empty.asset(), kRay, 16, 16);
}

// The first `bytes` of a buffer kept in the non-pixel-shader-resource state.
inline std::vector<std::uint8_t> readBytes(Renderer& r, sgpu::Resource* buffer, std::uint64_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    if (bytes == 0) return out;
    auto readback = gpu_buffer_io::hostBuffer(r, bytes, sgpu::HeapType::Readback, sgpu::ResourceStates::CopyDest);
    gpu_buffer_io::runCopy(r, readback.get(), buffer, bytes, buffer, sgpu::ResourceStates::NonPixelShaderResource,
                           sgpu::ResourceStates::CopySource);
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "map");
    std::memcpy(out.data(), mapped, bytes);
    readback->unmap(0, nullptr);
    return out;
}

// Data of one mesh that stays alive for the stream.
struct MeshData {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices, colours, records, normals;

    StreamMesh mesh(std::uint32_t model, bool withRecords = true) const {
        StreamMesh m;
        m.model = model;
        m.vertexCount = static_cast<std::uint32_t>(positions.size() / 3);
        m.faceCount = static_cast<std::uint32_t>(indices.size() / 3);
        m.positions = positions.data();
        m.indices = indices.data();
        m.colours = colours.data();
        m.faceRecords = withRecords && !records.empty() ? records.data() : nullptr;
        m.normals = normals.empty() ? nullptr : normals.data();
        return m;
    }
};

// A square of side 2 h at height z facing +z; faces get layer `layer` (bit 30 when cut out).
inline MeshData square(float h, float z = 0, std::uint32_t layerWord = 1) {
    MeshData d;
    d.positions = {-h, -h, z, h, -h, z, h, h, z, -h, h, z};
    d.indices = {0, 1, 2, 0, 2, 3};
    d.colours = {0xFF0000FFu, 0xFF00FF00u};
    d.records = {1, 2, 3, layerWord, 4, 5, 6, layerWord};
    d.normals = {7, 8, 9, 10, 11, 12};
    return d;
}

inline StreamInstance instanceOf(std::uint32_t model, float x = 0, float y = 0, float z = 0, std::uint8_t mask = 0xFF,
                                 std::uint8_t moving = 0) {
    StreamInstance i;
    i.model = model;
    i.transform[3] = x;
    i.transform[7] = y;
    i.transform[11] = z;
    i.mask = mask;
    i.moving = moving;
    return i;
}

}  // namespace stream_test
