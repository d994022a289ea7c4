#pragma once
// The steps a streamed scene shares between its operations: the five geometry buffers
// (creation, growth, tile commits), the staged copies through the upload piece, video
// memory samples and statistics, the static structure, the meshes' bottom levels and the
// scene bounds. A friend of the Renderer; every step runs on the renderer's thread.

#include <cstdint>
#include <vector>

#include "renderer/scene_build/stream_state.h"

class Renderer;

struct StreamSceneOps {
    // The renderer buffer a slot backs.
    static ResourceRef& rendererBuffer(Renderer& r, int index);
    // (Re)creates buffer `index` with room for `bytes`, reserved or committed, and binds it.
    static void create(Renderer& r, int index, std::uint64_t bytes, bool reserved);
    // Makes buffer `index` hold at least `bytes`; true when a larger copy replaced it.
    static bool ensure(Renderer& r, int index, std::uint64_t bytes);
    // Commits `bytes` more of a reserved buffer, from heaps of at most 1 GiB.
    static void commitTiles(Renderer& r, StreamGeometryBuffer& slot, std::uint64_t bytes, const char* name);
    // Makes the upload piece exist and rewinds it (nothing recorded may still read it).
    static void stageOpen(Renderer& r);
    // Copies `bytes` from `source` (zeros when null) to `buffer` at `offset` through the piece,
    // on the renderer's command list; waits whenever the piece is full.
    static void stageCopy(Renderer& r, sgpu::Resource* buffer, std::uint64_t offset, const void* source,
                          std::uint64_t bytes);
    // The process's local video memory use (0 when unknown); raises the peak.
    static std::uint64_t sampleVram(Renderer& r);
    static void refreshStats(Renderer& r);
    // Records the static structure's build over every instance descriptor (no submission).
    static void buildStaticTlas(Renderer& r);
    // Refuses a mesh whose bottom level would not fit one buffer (sizes need only counts and flags).
    static void checkBlasSize(Renderer& r, std::uint32_t vertexCount, std::uint32_t faceCount, bool opaque);
    // Builds or rebuilds the bottom level of each listed mesh.
    static void buildBlas(Renderer& r, const std::vector<std::uint32_t>& meshes);
    // Scene bounds, size and instanced triangles from the bound instances.
    static void updateSceneBounds(Renderer& r);
    // The stream's progress, or a refusal when no stream has begun.
    static StreamSceneState& begunState(Renderer& r);
};
