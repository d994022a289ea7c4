// Scene piece uploads: the large per-scene tables go to default-heap buffers in steps of
// at most 256 MiB through one reusable, persistently mapped upload buffer per build; pieces
// that hold only zeros are filled from a 64 MiB zero buffer; in refine mode a piece of the
// same size is kept or overwritten inside its existing buffer.

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build_switches.h"
#include "renderer/scene_build_parallel.h"

namespace {

constexpr std::uint64_t kPieceBytes = 0x10000000;  // 256 MiB
constexpr std::uint64_t kZeroPieceBytes = 0x4000000;  // 64 MiB
// Pieces smaller than this are copied on one thread.
constexpr std::uint64_t kSmallCopyBytes = 16ull << 20;

using sgpu::ResourceStates;

// A hardware thread count of 0 is treated as one thread; otherwise the count is limited to the
// cap, so 16 hardware threads with a cap of 4 give 4.
unsigned threadsOr1(unsigned cap) {
    const unsigned hw = hardwareThreads();
    return hw == 0 ? 1 : std::min(hw, cap);
}

}  // namespace

// Tables of 256 MiB or more are copied in pieces, with a submit and a wait inside this call.
// Commands recorded in the list before the call are therefore submitted with the first piece, and
// the list is reset when it returns.
ResourceRef Renderer::uploadScenePiece(const void* data, std::uint64_t bytes, const char* name) {
    // A table the scene does not have still gets a buffer to bind: one zero word.
    static const std::uint32_t kNothing = 0;
    if (bytes == 0) return uploadBuffer(&kNothing, sizeof kNothing, name);
    if (bytes < kPieceBytes) return uploadBuffer(data, bytes, name);
    ResourceRef destination = createBuffer(bytes, sgpu::HeapType::Default, ResourceStates::CopyDest, false, name);
    const auto* source = static_cast<const std::uint8_t*>(data);
    if (!uploadReuseEnabled()) {
        for (std::uint64_t offset = 0; offset < bytes; offset += kPieceBytes) {
            // The last piece takes the remainder: 600 MiB goes as 256, 256 and 88 MiB.
            const std::uint64_t n = std::min(kPieceBytes, bytes - offset);
            ResourceRef piece = createBuffer(n, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                             "scene upload piece");
            void* mapped = nullptr;
            gpu::throwIfFailed(piece->map(0, nullptr, &mapped), "Map upload");
            std::memcpy(mapped, source + offset, n);
            piece->unmap(0, nullptr);
            list_->copyBufferRegion(destination.get(), offset, piece.get(), 0, n);
            // The recorded copy does not own its source, so the piece is held here until the wait
            // is over. Waiting after each piece also keeps only one of them alive at a time.
            uploadStaging_.push_back(std::move(piece));
            submitAndWait();
            releaseKeptResources(uploadStaging_);
            resetCommandList();
        }
    } else {
        std::atomic<bool> nonZero{false};
        // Reads the whole table first, so that one holding only zeros needs no copying on the CPU.
        parallelIsNonZero(bytes, threadsOr1(8), data, nonZero);
        if (nonZero.load()) {
            // Created by the first table that needs it and left mapped, so later tables of the
            // build write through the same pointer.
            if (!build_.uploadPiece) {
                build_.uploadPiece = createBuffer(kPieceBytes, sgpu::HeapType::Upload, ResourceStates::GenericRead,
                                                  false, "scene upload piece");
                void* mapped = nullptr;
                gpu::throwIfFailed(build_.uploadPiece->map(0, nullptr, &mapped), "Map upload");
                build_.uploadPieceMapping = static_cast<std::uint8_t*>(mapped);
            }
            for (std::uint64_t offset = 0; offset < bytes; offset += kPieceBytes) {
                const std::uint64_t n = std::min(kPieceBytes, bytes - offset);
                // Each pass overwrites the same memory, so the wait at the end of the previous
                // pass must have finished or the GPU would read the wrong piece.
                parallelMemcpy(n, n < kSmallCopyBytes ? 1 : threadsOr1(4), build_.uploadPieceMapping, source + offset);
                list_->copyBufferRegion(destination.get(), offset, build_.uploadPiece.get(), 0, n);
                // Copied, not moved: build_ keeps its own reference, and the buffer survives the
                // release below.
                uploadStaging_.push_back(build_.uploadPiece);
                submitAndWait();
                releaseKeptResources(uploadStaging_);
                resetCommandList();
            }
        } else {
            // Filled once and unmapped, because nothing writes to it again.
            if (!build_.zeroPiece) {
                build_.zeroPiece = createBuffer(kZeroPieceBytes, sgpu::HeapType::Upload, ResourceStates::GenericRead,
                                                false, "scene upload zero piece");
                void* mapped = nullptr;
                gpu::throwIfFailed(build_.zeroPiece->map(0, nullptr, &mapped), "Map upload");
                std::memset(mapped, 0, kZeroPieceBytes);
                build_.zeroPiece->unmap(0, nullptr);
            }
            // All copies read the same unchanging zeros, so they can be recorded together and need
            // a single wait. 300 MiB takes four copies of 64 MiB and one of 44.
            for (std::uint64_t offset = 0; offset < bytes; offset += kZeroPieceBytes)
                list_->copyBufferRegion(destination.get(), offset, build_.zeroPiece.get(), 0,
                                        std::min(kZeroPieceBytes, bytes - offset));
            uploadStaging_.push_back(build_.zeroPiece);
            submitAndWait();
            releaseKeptResources(uploadStaging_);
            resetCommandList();
        }
    }
    transitionBarrier(destination.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    return destination;
}

// The order of the tests matters: keepGeometryBuffers keeps the buffer even if the size differs,
// while keepAttributes counts only once the size is known to match. A replaced buffer is a new
// resource, so views of the old one have to be made again.
void Renderer::refreshScenePiece(ResourceRef& buffer, const void* data, std::uint64_t bytes, const char* name) {
    if (!build_.refineMode || !buffer) {
        buffer = uploadScenePiece(data, bytes, name);
        return;
    }
    if (build_.keepGeometryBuffers) return;
    if (buffer->getDesc().width != bytes || bytes == 0) {
        buffer = uploadScenePiece(data, bytes, name);
        return;
    }
    if (build_.keepAttributes) return;
    // Expects the buffer in the shader-readable state that a piecewise upload leaves it in, and
    // returns it to that state at the end.
    transitionBarrier(buffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    const auto* source = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t offset = 0; offset < bytes; offset += kPieceBytes) {
        const std::uint64_t n = std::min(kPieceBytes, bytes - offset);
        // Overwriting uses a fresh upload buffer for each piece, whatever the table's size, and
        // not the one shared through build_.
        ResourceRef piece =
            createBuffer(n, sgpu::HeapType::Upload, ResourceStates::GenericRead, false, "scene refine piece");
        void* mapped = nullptr;
        gpu::throwIfFailed(piece->map(0, nullptr, &mapped), "Map upload");
        std::memcpy(mapped, source + offset, n);
        piece->unmap(0, nullptr);
        list_->copyBufferRegion(buffer.get(), offset, piece.get(), 0, n);
        uploadStaging_.push_back(std::move(piece));
        submitAndWait();
        releaseKeptResources(uploadStaging_);
        resetCommandList();
    }
    transitionBarrier(buffer.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
}
