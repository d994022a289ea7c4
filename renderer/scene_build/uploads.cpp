// Scene piece uploads: the large per-scene tables go to default-heap buffers in steps of
// at most 256 MiB through one reusable, persistently mapped upload buffer per build; pieces
// that hold only zeros are filled from a 64 MiB zero buffer; in refine mode a piece of the
// same size is kept or overwritten inside its existing buffer.

#include "renderer/scene_build/uploads.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/switches.h"

namespace {

// Only the last piece of a table can be shorter than this; such a reused piece is copied by one
// thread.
constexpr std::uint64_t kSmallCopyBytes = 16ull << 20;

using sgpu::ResourceStates;

// A count of 0 still gives one thread.
unsigned threadsOr1(unsigned hardware, unsigned cap) { return hardware == 0 ? 1 : std::min(hardware, cap); }

}  // namespace

// Only decides and touches no GPU state. The copies cover the range from 0 to bytes in order and
// without gaps: 600 MiB that are not known zeros give pieces of 256, 256 and 88 MiB.
ScenePiecePlan planScenePiece(std::uint64_t bytes, bool reuse, bool allZero, unsigned hardware) {
    ScenePiecePlan plan;
    // The test is strict, so a table of exactly 256 MiB already leaves the staged path.
    if (bytes < kScenePieceBytes) {
        plan.copies.push_back({0, bytes, false});
        return plan;
    }
    // Nothing rewrites the zero piece between copies, so they can share one submission and only
    // the last is marked. 300 MiB of zeros give four copies of 64 MiB and one of 44 MiB. At least
    // 256 MiB remain here, so back() has an element.
    if (reuse && allZero) {
        plan.path = ScenePiecePlan::Path::ZeroPiece;
        for (std::uint64_t offset = 0; offset < bytes; offset += kSceneZeroPieceBytes)
            plan.copies.push_back({offset, std::min(kSceneZeroPieceBytes, bytes - offset), false});
        plan.copies.back().submitAfter = true;
        return plan;
    }
    plan.path = reuse ? ScenePiecePlan::Path::ReusedPiece : ScenePiecePlan::Path::OwnPieces;
    for (std::uint64_t offset = 0; offset < bytes; offset += kScenePieceBytes)
        plan.copies.push_back({offset, std::min(kScenePieceBytes, bytes - offset), true});
    plan.copyThreads = threadsOr1(hardware, 4);
    return plan;
}

ResourceRef Renderer::uploadScenePiece(const void* data, std::uint64_t bytes, const char* name) {
    // A table the scene does not have still gets a buffer to bind: one zero word.
    static const std::uint32_t kNothing = 0;
    if (bytes == 0) return uploadBuffer(&kNothing, sizeof kNothing, name);
    const bool reuse = uploadReuseEnabled();
    const unsigned hardware = hardwareThreads();
    std::atomic<bool> nonZero{false};
    // Without this scan nonZero stays false and the plan is told the data is all zeros. That has
    // no effect, because planScenePiece looks at allZero only for large pieces with reuse on.
    if (bytes >= kScenePieceBytes && reuse) parallelIsNonZero(bytes, threadsOr1(hardware, 8), data, nonZero);
    const ScenePiecePlan plan = planScenePiece(bytes, reuse, !nonZero.load(), hardware);
    if (plan.path == ScenePiecePlan::Path::Staged) return uploadBuffer(data, bytes, name);

    // Every byte of the destination is copied in, and the staging pieces carry only what
    // they copy: neither needs zeroed memory.
    ResourceRef destination = createOverwrittenBuffer(bytes, sgpu::HeapType::Default, ResourceStates::CopyDest, name);
    const auto* source = static_cast<const std::uint8_t*>(data);
    ResourceRef from;
    if (plan.path == ScenePiecePlan::Path::ZeroPiece) {
        // Created and cleared on first use, then kept in scene_.build for later zero tables.
        // Nothing here writes to it again.
        if (!scene_.build.zeroPiece) {
            scene_.build.zeroPiece = createBuffer(kSceneZeroPieceBytes, sgpu::HeapType::Upload, ResourceStates::GenericRead,
                                            false, "scene upload zero piece");
            void* mapped = nullptr;
            gpu::throwIfFailed(scene_.build.zeroPiece->map(0, nullptr, &mapped), "Map upload");
            std::memset(mapped, 0, kSceneZeroPieceBytes);
            scene_.build.zeroPiece->unmap(0, nullptr);
        }
        from = scene_.build.zeroPiece;
    } else if (plan.path == ScenePiecePlan::Path::ReusedPiece && !scene_.build.uploadPiece) {
        // This buffer stays mapped, and later tables write through the stored pointer without
        // another map call.
        scene_.build.uploadPiece = createOverwrittenBuffer(kScenePieceBytes, sgpu::HeapType::Upload,
                                                     ResourceStates::GenericRead, "scene upload piece");
        void* mapped = nullptr;
        gpu::throwIfFailed(scene_.build.uploadPiece->map(0, nullptr, &mapped), "Map upload");
        scene_.build.uploadPieceMapping = static_cast<std::uint8_t*>(mapped);
    }
    for (const ScenePieceCopy& c : plan.copies) {
        // Stays 0 on each path: a piece is written at the start of its upload buffer, so only the
        // destination offset moves.
        std::uint64_t sourceOffset = 0;
        if (plan.path == ScenePiecePlan::Path::OwnPieces) {
            from = createOverwrittenBuffer(c.bytes, sgpu::HeapType::Upload, ResourceStates::GenericRead,
                                           "scene upload piece");
            void* mapped = nullptr;
            gpu::throwIfFailed(from->map(0, nullptr, &mapped), "Map upload");
            std::memcpy(mapped, source + c.offset, c.bytes);
            from->unmap(0, nullptr);
        } else if (plan.path == ScenePiecePlan::Path::ReusedPiece) {
            // The same memory is overwritten for each piece. This relies on the submitAndWait
            // below having finished the previous copy; without the wait the GPU could read the
            // next piece's bytes.
            from = scene_.build.uploadPiece;
            parallelMemcpy(c.bytes, c.bytes < kSmallCopyBytes ? 1 : plan.copyThreads, scene_.build.uploadPieceMapping,
                           source + c.offset);
        }
        core_.list->copyBufferRegion(destination.get(), c.offset, from.get(), sourceOffset, c.bytes);
        if (!c.submitAfter) continue;
        // The staging list holds a reference while the GPU reads the piece. It may be released
        // only after the wait, and the command list is reset before the next copy is recorded.
        core_.uploadStaging.push_back(from);
        submitAndWait();
        releaseKeptResources(core_.uploadStaging);
        resetCommandList();
        // Assigning the next buffer to `from` would create it before the old one is let go, so
        // this reference is dropped first and two large pieces do not overlap.
        if (plan.path == ScenePiecePlan::Path::OwnPieces) from.reset();
    }
    // Recorded after the last submission of the loop, so the state change goes out with whatever
    // the caller submits next.
    transitionBarrier(destination.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    return destination;
}

// The order of the tests matters: keepGeometryBuffers keeps the buffer without looking at its
// size, while keepAttributes keeps it only once the size is known to match.
void Renderer::refreshScenePiece(ResourceRef& buffer, const void* data, std::uint64_t bytes, const char* name) {
    if (!scene_.build.refineMode || !buffer) {
        buffer = uploadScenePiece(data, bytes, name);
        return;
    }
    if (scene_.build.keepGeometryBuffers) return;
    // A buffer cannot grow or shrink in place, so another size means a new upload. Empty data also
    // goes this way and ends as the one-word buffer.
    if (buffer->getDesc().width != bytes || bytes == 0) {
        buffer = uploadScenePiece(data, bytes, name);
        return;
    }
    if (scene_.build.keepAttributes) return;
    // The overwrite expects the buffer in the shader-read state, which the barrier at the end
    // restores for the next refresh.
    transitionBarrier(buffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    const auto* source = static_cast<const std::uint8_t*>(data);
    // Even a small table is submitted and waited for here, one upload buffer per piece.
    for (std::uint64_t offset = 0; offset < bytes; offset += kScenePieceBytes) {
        const std::uint64_t n = std::min(kScenePieceBytes, bytes - offset);
        ResourceRef piece =
            createOverwrittenBuffer(n, sgpu::HeapType::Upload, ResourceStates::GenericRead, "scene refine piece");
        void* mapped = nullptr;
        gpu::throwIfFailed(piece->map(0, nullptr, &mapped), "Map upload");
        std::memcpy(mapped, source + offset, n);
        piece->unmap(0, nullptr);
        core_.list->copyBufferRegion(buffer.get(), offset, piece.get(), 0, n);
        // The staging list becomes the owner, so the release after the wait drops the piece before
        // the next one is created.
        core_.uploadStaging.push_back(std::move(piece));
        submitAndWait();
        releaseKeptResources(core_.uploadStaging);
        resetCommandList();
    }
    transitionBarrier(buffer.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
}
