// Bottom-level acceleration structures: one per mesh, kept from the previous scene during
// an in-place refine, adopted from the outgoing renderer's donor when the content keys
// agree, otherwise built in batches of at most 64 structures and 256 MiB with compaction.
//
// With compaction, small structures of a batch are built side by side into one shared
// results buffer (each at its own 256-byte-aligned place) and then copied out into a
// buffer of their own: compacted when that is smaller, cloned otherwise, so that every
// mesh still owns one buffer that residency can evict alone. The compacted sizes are
// read back with the batch's own submission. Six command lists take turns, so that the
// next batches are recorded and queued while earlier ones run; a batch's copies open the
// next submission of its list (the last ones get submissions of their own) and run while
// that submission's builds run, which fill the other of the list's two results buffers.
// Every list but the first goes to a queue of its own (made for the stage, behind the
// render queue's work so far), so that the lists' batches run at once: the device's threads
// go on with one batch's builds while another's last builds finish, instead of waiting for
// the slowest build of every batch. The recording thread waits only for the batch its
// recorder ran six turns ago, so that the queues still hold batches while it records: where
// the device's threads take every processor, the recording thread mostly gets one when the
// queued work runs low, and then records several batches in a row. Further batches are
// in flight only while the others hold at most one batch's worth of memory (256 MiB of results
// and scratch) between them, so that structures waiting for their compaction copies never
// take more memory than one other batch in flight did; otherwise the oldest of them is
// waited for and its copies go in a submission of their own. What a recorder holds beyond
// its batch in flight goes as soon as that batch's work has run: the batch's own scratch and
// the buffers its copies replaced at once, and the shared buffers it keeps for its next
// batches only while all recorders together keep at most 64 MiB of them; the stage ends with
// none.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/process/log_stream.h"
#include "gpu/fence_wait.h"
#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build/keys.h"
#include "renderer/scene_build/switches.h"

namespace {

using sgpu::ResourceStates;

constexpr std::uint64_t kBatchBytes = 1ull << 28;  // 256 MiB
constexpr std::uint64_t kStructureLimit = 1ull << 32;
constexpr std::uint32_t kBatchBuilds = 64;
// Small builds of one batch take their scratch from one shared buffer, each at its own
// aligned offset so that the builds of a batch may run side by side; the buffer serves
// every batch again once the previous one has been waited for. Larger scratch keeps a
// buffer of its own.
constexpr std::uint64_t kSharedScratchBytes = 8ull << 20;
constexpr std::uint64_t kFirstSharedScratchBytes = 256ull << 10;
constexpr std::uint64_t kScratchAlignment = 256;
// The shared results buffer starts at 1 MiB and doubles up to 64 MiB; structures of more
// than a quarter of that keep a buffer of their own.
constexpr std::uint64_t kSharedResultsBytes = 64ull << 20;
constexpr std::uint64_t kFirstSharedResultsBytes = 1ull << 20;
// The shared buffers the recorders keep for their next batches, all together.
constexpr std::uint64_t kSpareRecorderBytes = 64ull << 20;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string mib(std::uint64_t bytes) { return log_stream::formatDefault(static_cast<double>(bytes) / 1048576.0); }

}  // namespace

void Renderer::buildBottomLevels(const Asset& scene, const std::shared_ptr<BlasDonor>& offered, bool computeKeys,
                                 const std::function<void(const char*)>& step) {
    const auto start = std::chrono::steady_clock::now();
    const bool compaction = blasCompactionEnabled();
    const std::uint32_t meshCount = static_cast<std::uint32_t>(scene.meshes.size());
    std::vector<std::uint8_t> opaque = computeOpaqueFlags(scene);

    // The previous structures a refine does not keep are freed on a thread of their own while
    // the builds run (a build of a new scene let the previous ones go at its start); the stage
    // waits for that thread before it ends.
    std::vector<ResourceRef> outgoing;
    if (scene_.build.refineMode)
        for (std::size_t m = 0; m < scene_.blasBook.previous.size(); ++m)
            if (scene_.blasBook.previous[m] &&
                !(m < meshCount && m < scene_.blasBook.opaque.size() && scene_.blasBook.opaque[m] == opaque[m]))
                outgoing.push_back(std::move(scene_.blasBook.previous[m]));
    std::jthread releaser;
    if (!outgoing.empty()) {
        try {
            releaser = std::jthread([&outgoing] { outgoing.clear(); });
        } catch (const std::system_error&) {
            outgoing.clear();
        }
    }

    // 1. Room for the compacted sizes of one batch: one pair per recorder (made with it, below).

    // 2. A donor of another or a removed device is refused.
    std::shared_ptr<BlasDonor> donor = blasHandoffEnabled() ? offered : nullptr;
    if (donor && (donor->device != core_.device.get() || core_.device->getDeviceRemovedReason() < 0)) {
        log_stream::writeLine("BLAS HANDOFF refused (another or a removed GPU device)");
        donor.reset();
    }

    // 3-5. Keys when there is a donor or the caller asked; opaque flags.
    scene_.blasBook.keys.clear();
    scene_.blasBook.shared.assign(meshCount, 0);
    const std::uint32_t buildFlags = compaction ? 6u : 4u;
    double keyMs = 0;
    if (donor || computeKeys) {
        const auto keyStart = std::chrono::steady_clock::now();
        scene_.blasBook.keys = computeMeshKeys(scene, buildFlags, opaque);
        keyMs = msSince(keyStart);
    }
    step("opaque-flags");

    // 6. One entry per mesh, in mesh order.
    struct Built {
        std::uint32_t index = 0;
        sgpu::GpuVirtualAddress address = 0;  // inside a shared results buffer, or 0 for an own buffer
        std::uint64_t bytes = 0;
    };
    // Six recorders take turns: while earlier batches run on the device the next ones are
    // recorded and submitted behind them. A batch's compaction copies open the same recorder's
    // next list.
    struct Recorder {
        sgpu::Ref<sgpu::CommandAllocator> allocator;
        sgpu::Ref<sgpu::CommandList> list;
        ResourceRef sizes, sizesReadback, scratch;           // shared by the recorder's batches
        ResourceRef results[2];                              // its batches take turns with them
        std::uint64_t resultsSize[2] = {0, 0}, scratchSize = 0;  // their last sizes, when given up
        std::uint32_t resultsTurn = 0;
        std::vector<ResourceRef> scratchKept;                // own and outgrown scratch of the batch in flight
        std::vector<ResourceRef> outgrown;                   // results buffers the batch in flight outgrew
        std::vector<ResourceRef> sources;                    // what the copies of the open list read or replace
        std::vector<Built> compact;                          // structures of the batch in flight
        std::uint64_t fenceValue = 0;                        // of the submission in flight; 0 when none
        std::uint64_t heldBytes = 0;                         // results and scratch of its batch in flight
        bool recording = false;
        // The later recorders' own queue, fence and event (the first uses the renderer's).
        sgpu::Ref<sgpu::CommandQueue> queue;
        sgpu::Ref<sgpu::Fence> fence;
        sgpu::Ref<sgpu::Event> event;
        std::uint64_t signalled = 0;
    };
    constexpr std::uint32_t kRecorders = 6;
    Recorder recorders[kRecorders];
    std::uint32_t turn = 0;
    struct Batch {
        std::uint64_t resultBytes = 0, scratchBytes = 0, sharedUsed = 0, resultsUsed = 0;
        std::uint32_t count = 0;
    } batch;
    std::vector<ResourceRef> list;
    list.reserve(meshCount);
    std::uint64_t kept = 0, rebuilt = 0, handed = 0, handedBytes = 0, builtBytes = 0, compactedBytes = 0;
    scene_.build.blasFlushes = 0;
    scene_.build.blasSpareRecorderPeak = 0;

    auto barrier = [](Recorder& r, const sgpu::ResourceBarrier& b) { r.list->resourceBarrier(1, &b); };
    auto waitFor = [&](Recorder& r, std::uint64_t value) {
        sgpu::Fence* fence = r.queue ? r.fence.get() : core_.fence.get();
        sgpu::Event* event = r.queue ? r.event.get() : core_.fenceEvent.get();
        if (fence->getCompletedValue() < value) {
            gpu::throwIfFailed(fence->setEventOnCompletion(value, event), "Fence event");
            gpu::waitForFence(core_.device.get(), fence, value, event, "GPU work", 0);
        }
        gpu::throwIfFailed(core_.device->getDeviceRemovedReason(), "GPU removed");
    };
    // What the render queue was given before this stage (the uploaded geometry among it).
    const std::uint64_t priorRenderWork = core_.fenceValue;
    // Whatever ends the stage (a cancellation too), nothing it submitted is still running.
    struct Drain {
        std::function<void()> wait;
        ~Drain() {
            try {
                wait();
            } catch (...) {
            }
        }
    } drain{[&] {
        for (Recorder& r : recorders)
            if (r.fenceValue) waitFor(r, r.fenceValue);
    }};
    // Reads the finished batch's compacted sizes and records its copies at the start of the
    // recorder's fresh list; what they replace is kept alive until that list has run.
    auto recordCopies = [&](Recorder& r) {
        const std::uint64_t n = r.compact.size();
        std::vector<std::uint64_t> compacted(n);
        const sgpu::Range read{0, static_cast<std::size_t>(8 * n)};
        void* mapped = nullptr;
        gpu::throwIfFailed(r.sizesReadback->map(0, &read, &mapped), "BLAS compacted size readback");
        std::memcpy(compacted.data(), mapped, 8 * n);
        const sgpu::Range none{0, 0};
        r.sizesReadback->unmap(0, &none);
        for (std::uint64_t k = 0; k < n; ++k) {
            const Built& b = r.compact[k];
            const bool smaller = compacted[k] != 0 && compacted[k] < b.bytes;
            if (!smaller && b.address == 0) {
                compactedBytes += list[b.index]->getDesc().width;
                continue;
            }
            const std::string name = "BLAS mesh " + std::to_string(b.index) + (smaller ? " (compacted)" : "");
            ResourceRef copy = createBuffer(smaller ? compacted[k] : b.bytes, sgpu::HeapType::Default,
                                            ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
            const sgpu::GpuVirtualAddress from = b.address ? b.address : list[b.index]->getGPUVirtualAddress();
            r.list->copyRaytracingAccelerationStructure(copy->getGPUVirtualAddress(), from,
                                                        smaller ? sgpu::AccelerationStructureCopyMode::Compact
                                                                : sgpu::AccelerationStructureCopyMode::Clone);
            if (list[b.index]) r.sources.push_back(std::move(list[b.index]));
            compactedBytes += copy->getDesc().width;
            list[b.index] = std::move(copy);
        }
        // No barrier: the builds that follow write neither the copies' sources nor their
        // destinations, so the device may run both at once.
        r.compact.clear();
    };
    // Makes a recorder ready to record: its last submission has run, its copies are recorded.
    auto open = [&](Recorder& r) {
        if (r.recording) return;
        if (!r.allocator) {
            if (&r != &recorders[0]) {
                sgpu::CommandQueueDesc desc;
                gpu::throwIfFailed(core_.device->createCommandQueue(desc, r.queue.put()), "BLAS queue");
                gpu::setDebugName(r.queue.get(), "BLAS build queue");
                gpu::throwIfFailed(core_.device->createFence(0, sgpu::FenceFlags::None, r.fence.put()), "BLAS fence");
                r.event = sgpu::Event::create(false, false);
                if (!r.event) throw std::runtime_error("Win32 event");
                // Its builds read the geometry the render queue uploaded.
                gpu::throwIfFailed(r.queue->wait(core_.fence.get(), priorRenderWork), "BLAS queue wait");
            }
            gpu::throwIfFailed(core_.device->createCommandAllocator(sgpu::CommandListType::Direct, r.allocator.put()),
                               "BLAS allocator");
            gpu::throwIfFailed(
                core_.device->createCommandList(0, sgpu::CommandListType::Direct, r.allocator.get(), nullptr, r.list.put()),
                "BLAS command list");
            if (compaction) {
                r.sizes = createBuffer(8 * kBatchBuilds, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                       "BLAS compacted sizes");
                r.sizesReadback = createBuffer(8 * kBatchBuilds, sgpu::HeapType::Readback, ResourceStates::CopyDest,
                                               false, "BLAS compacted sizes readback");
            }
        } else {
            if (r.fenceValue) waitFor(r, r.fenceValue);
            r.fenceValue = 0;
            r.heldBytes = 0;
            r.scratchKept.clear();
            r.sources = std::move(r.outgrown);
            r.outgrown.clear();
            gpu::throwIfFailed(r.allocator->reset(), "Reset allocator");
            gpu::throwIfFailed(r.list->reset(r.allocator.get(), nullptr), "Reset list");
        }
        if (!r.compact.empty()) recordCopies(r);
        r.recording = true;
    };
    // A recorder whose last submission has run (never waited for here) lets go of what no work
    // of its own needs: the batch's own and outgrown scratch, the buffers its copies replaced,
    // and, once its copies are recorded and have run, the results buffers its batch outgrew.
    auto finished = [&](const Recorder& r) {
        sgpu::Fence* fence = r.queue ? r.fence.get() : core_.fence.get();
        return !r.recording && (r.fenceValue == 0 || fence->getCompletedValue() >= r.fenceValue);
    };
    auto releaseFinished = [&](Recorder& r) {
        r.scratchKept.clear();
        r.sources.clear();
        if (r.compact.empty()) r.outgrown.clear();
    };
    // The shared buffers of finished recorders that no structure waiting for its copies lies
    // in are spare; beyond kSpareRecorderBytes of them the recorders whose turn comes last
    // (the one that recorded last first) give theirs up. `recorder` is about to record and
    // keeps its own.
    auto trimSpare = [&](std::uint32_t recorder) {
        std::vector<ResourceRef*> spare;
        std::uint64_t spareBytes = 0;
        for (std::uint32_t k = 1; k < kRecorders; ++k) {
            Recorder& r = recorders[(recorder + kRecorders - k) % kRecorders];
            if (!finished(r)) continue;
            releaseFinished(r);
            for (ResourceRef* b : {&r.scratch, &r.results[r.resultsTurn], r.compact.empty() ? &r.results[r.resultsTurn ^ 1] : nullptr})
                if (b && *b) {
                    spare.push_back(b);
                    spareBytes += (*b)->getDesc().width;
                }
        }
        for (ResourceRef* b : spare) {
            if (spareBytes <= kSpareRecorderBytes) break;
            spareBytes -= (*b)->getDesc().width;
            b->reset();
        }
        scene_.build.blasSpareRecorderPeak = std::max(scene_.build.blasSpareRecorderPeak, spareBytes);
    };
    auto submit = [&](Recorder& r) {
        r.fenceValue = r.queue ? submitList(r.queue.get(), r.fence.get(), r.signalled, r.list.get())
                               : submitToRenderQueue(r.list.get());
        r.recording = false;
    };
    // A batch goes to the device; the next one is recorded by the next recorder in turn.
    auto flush = [&] {
        if (batch.count == 0) return;
        Recorder& r = recorders[turn];
        barrier(r, sgpu::ResourceBarrier::uav(nullptr));
        if (compaction) {
            barrier(r, sgpu::ResourceBarrier::transition(r.sizes.get(), ResourceStates::UnorderedAccess,
                                                         ResourceStates::CopySource));
            r.list->copyBufferRegion(r.sizesReadback.get(), 0, r.sizes.get(), 0, 8 * r.compact.size());
            barrier(r, sgpu::ResourceBarrier::transition(r.sizes.get(), ResourceStates::CopySource,
                                                         ResourceStates::UnorderedAccess));
        }
        submit(r);
        r.heldBytes = batch.resultBytes + batch.scratchBytes;
        r.resultsTurn ^= 1u;
        ++scene_.build.blasFlushes;
        batch = Batch{};
        turn = (turn + 1) % kRecorders;
    };
    auto startBatch = [&] {
        throwIfBuildCancelled();
        // The other recorders, oldest first (the next in turn is the oldest): while two or
        // more of them hold a batch, and together more than one batch may, the oldest is
        // waited for and its copies go now rather than with its next batch.
        for (std::uint32_t k = 1; k + 1 < kRecorders; ++k) {
            std::uint32_t holding = 0;
            std::uint64_t held = 0;
            for (std::uint32_t j = k; j < kRecorders; ++j) {
                const Recorder& other = recorders[(turn + j) % kRecorders];
                holding += other.heldBytes ? 1 : 0;
                held += other.heldBytes;
            }
            if (holding < 2 || held <= kBatchBytes) break;
            Recorder& oldest = recorders[(turn + k) % kRecorders];
            if (!oldest.heldBytes) continue;
            if (oldest.compact.empty()) {
                waitFor(oldest, oldest.fenceValue);
                oldest.heldBytes = 0;
                oldest.scratchKept.clear();
            } else {
                open(oldest);
                submit(oldest);
            }
        }
        trimSpare(turn);
        open(recorders[turn]);
    };

    const sgpu::GpuVirtualAddress vertices = scene_.vertexBuffer->getGPUVirtualAddress();
    const sgpu::GpuVirtualAddress indices = scene_.indexBuffer->getGPUVirtualAddress();
    const std::vector<std::uint8_t>& previousOpaque = scene_.blasBook.opaque;
    // Places `bytes` in a shared buffer at `used`, 256-byte aligned by the caller: a buffer
    // too small is replaced by one of twice its size (at least `first`, at most `most`), the
    // outgrown one going to `kept` so that it lives as long as the work that uses it. Returns
    // 0 when the bytes do not fit even so.
    auto placeShared = [this](ResourceRef& shared, std::uint64_t& used, std::vector<ResourceRef>& kept,
                              std::uint64_t bytes, std::uint64_t first, std::uint64_t most, ResourceStates state,
                              const char* sharedName) -> sgpu::GpuVirtualAddress {
        const std::uint64_t have = shared ? shared->getDesc().width : 0;
        if (used + bytes > have && have < most) {
            if (shared) kept.push_back(std::move(shared));
            std::uint64_t size = std::max(first, 2 * have);
            while (size < bytes) size *= 2;
            shared = createBuffer(std::min(size, most), sgpu::HeapType::Default, state, true, sharedName);
            used = 0;
        }
        if (used + bytes > shared->getDesc().width) return 0;
        const sgpu::GpuVirtualAddress address = shared->getGPUVirtualAddress() + used;
        used += bytes;
        return address;
    };
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        // 6.1 Refine reuse of an unchanged mesh.
        if (scene_.build.refineMode) {
            if (m < scene_.blasBook.previous.size() && scene_.blasBook.previous[m] && m < previousOpaque.size() &&
                previousOpaque[m] == opaque[m]) {
                list.push_back(scene_.blasBook.previous[m]);
                ++kept;
                continue;
            }
            ++rebuilt;
        }
        // 6.2 Hand-off of an equal mesh.
        if (donor && m < donor->blas.size() && donor->blas[m] && m < scene_.blasBook.keys.size() &&
            scene_.blasBook.keys[m].valid() && m < donor->keys.size() && scene_.blasBook.keys[m].matches(donor->keys[m])) {
            list.push_back(donor->blas[m]);
            scene_.blasBook.shared[m] = 1;
            ++handed;
            handedBytes += donor->blas[m]->getDesc().width;
            continue;
        }
        // 6.3 Build.
        const AssetMesh& mesh = scene.meshes[m];
        if (batch.count == 0) startBatch();
        sgpu::GeometryDesc geometry;
        geometry.type = sgpu::GeometryType::Triangles;
        geometry.flags = opaque[m] ? sgpu::GeometryFlags::Opaque : sgpu::GeometryFlags::None;
        geometry.triangles.transform3x4 = 0;
        geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
        geometry.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
        geometry.triangles.indexCount = 3 * mesh.triangleCount;
        geometry.triangles.vertexCount = mesh.vertexCount;
        geometry.triangles.indexBuffer = indices + 12ull * mesh.firstTriangle;
        geometry.triangles.vertexBuffer = {vertices + 12ull * mesh.firstVertex, 12};
        sgpu::BuildRaytracingAccelerationStructureInputs inputs;
        inputs.type = sgpu::AccelerationStructureType::BottomLevel;
        inputs.flags = static_cast<sgpu::AccelerationStructureBuildFlags>(buildFlags);
        inputs.numDescs = 1;
        inputs.descsLayout = sgpu::ElementsLayout::Array;
        inputs.geometryDescs = &geometry;
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        if (pre.resultDataMaxSizeInBytes >= kStructureLimit || pre.scratchDataSizeInBytes >= kStructureLimit)
            throw std::runtime_error(
                "This scene is larger than the graphics API allows: one mesh has " + std::to_string(mesh.triangleCount) +
                " triangles, and its ray-tracing structure would need " +
                std::to_string(pre.resultDataMaxSizeInBytes >> 20) +
                " MB in one GPU buffer (at most 4 GB). Split that mesh in 3ds Max or Blender (or lower its "
                "displacement / subdivision detail) and update the scene.");
        if (batch.count > 0 && batch.scratchBytes + pre.scratchDataSizeInBytes > kBatchBytes) {
            flush();
            startBatch();
        }
        // 6.4 The structure, its scratch and the build.
        Recorder& rec = recorders[turn];
        ResourceRef& sharedResults = rec.results[rec.resultsTurn];
        ResourceRef& sharedScratch = rec.scratch;
        // A shared buffer given up comes back at the size it had.
        std::uint64_t& resultsSize = rec.resultsSize[rec.resultsTurn];
        const std::uint32_t n = static_cast<std::uint32_t>(list.size());
        const std::string name = "BLAS mesh " + std::to_string(n);
        const std::uint64_t resultBytes =
            (pre.resultDataMaxSizeInBytes + kScratchAlignment - 1) & ~(kScratchAlignment - 1);
        sgpu::GpuVirtualAddress resultAddress = 0;
        // An outgrown results buffer stays until the batch's copies have run.
        if (compaction && resultBytes <= kSharedResultsBytes / 4) {
            resultAddress = placeShared(sharedResults, batch.resultsUsed, rec.outgrown, resultBytes,
                                        std::max(kFirstSharedResultsBytes, resultsSize), kSharedResultsBytes,
                                        ResourceStates::RaytracingAccelerationStructure, "BLAS shared results");
            resultsSize = sharedResults->getDesc().width;
        }
        ResourceRef blas;
        if (resultAddress == 0)
            blas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
        const std::uint64_t scratchBytes = (pre.scratchDataSizeInBytes + kScratchAlignment - 1) & ~(kScratchAlignment - 1);
        ResourceRef scratch;
        sgpu::GpuVirtualAddress scratchAddress = 0;
        // An outgrown scratch buffer stays with the batch its builds belong to.
        if (scratchBytes <= kSharedScratchBytes / 4) {
            scratchAddress = placeShared(sharedScratch, batch.sharedUsed, rec.scratchKept, scratchBytes,
                                         std::max(kFirstSharedScratchBytes, rec.scratchSize), kSharedScratchBytes,
                                         ResourceStates::UnorderedAccess, "BLAS shared scratch");
            rec.scratchSize = sharedScratch->getDesc().width;
        }
        if (scratchAddress == 0) {
            const std::string scratchName = name + " scratch";
            scratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess,
                                   true, scratchName.c_str());
            scratchAddress = scratch->getGPUVirtualAddress();
        }
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs;
        build.destAccelerationStructureData = resultAddress ? resultAddress : blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratchAddress;
        if (compaction) {
            sgpu::RaytracingAccelerationStructurePostbuildInfoDesc info;
            info.infoType = sgpu::PostbuildInfoType::CompactedSize;
            info.destBuffer = rec.sizes->getGPUVirtualAddress() + 8ull * rec.compact.size();
            rec.list->buildRaytracingAccelerationStructure(&build, 1, &info);
        } else {
            rec.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        }
        list.push_back(std::move(blas));
        // 6.5 Bookkeeping of the batch.
        if (scratch) rec.scratchKept.push_back(std::move(scratch));
        batch.resultBytes += pre.resultDataMaxSizeInBytes;
        batch.scratchBytes += pre.scratchDataSizeInBytes;
        ++batch.count;
        builtBytes += pre.resultDataMaxSizeInBytes;
        if (compaction) rec.compact.push_back({n, resultAddress, pre.resultDataMaxSizeInBytes});
        // 6.6 A full batch goes now.
        if (batch.count >= kBatchBuilds || batch.resultBytes >= kBatchBytes || batch.scratchBytes >= kBatchBytes) flush();
    }
    // 7. The last batch, then the copies of the last batch of each recorder, older first.
    flush();
    for (std::uint32_t k = 0; k < kRecorders; ++k) {
        Recorder& r = recorders[turn];
        turn = (turn + 1) % kRecorders;
        if (r.compact.empty()) continue;
        open(r);
        submit(r);
    }
    drain.wait();
    // Nothing the recorders hold outlives the stage.
    for (Recorder& r : recorders) r = Recorder{};
    throwIfBuildCancelled();

    // 8. The list as built, once the previous one is gone.
    if (releaser.joinable()) releaser.join();
    scene_.blas = std::move(list);
    scene_.meshCount = meshCount;
    core_.evicted.assign(scene_.blas.size(), 0);
    core_.evictedCount = core_.evictedBytes = 0;
    scene_.blasBook.snapshot.clear();
    for (const ResourceRef& b : scene_.blas) scene_.blasBook.snapshot.push_back(b.get());
    scene_.blasBook.opaque = std::move(opaque);

    // 9. Refine counts.
    if (scene_.build.refineMode) {
        log_stream::writeLine("REFINE BLAS kept=" + std::to_string(kept) + " rebuilt=" + std::to_string(rebuilt));
        releaseKeptResources(scene_.blasBook.previous);
    }
    // 10. Compaction.
    if (compaction)
        log_stream::writeLine("BLAS COMPACTION meshes=" + std::to_string(scene_.blas.size() - handed - kept) +
                              " before_mb=" + mib(builtBytes) + " after_mb=" + mib(compactedBytes) +
                              " ms=" + log_stream::formatDefault(msSince(start)));
    // 11. Hand-off.
    if (donor) {
        if (handed > 0) scene_.blasBook.donorToken = donor->token;
        log_stream::writeLine("BLAS HANDOFF meshes=" + std::to_string(handed) + " of=" + std::to_string(meshCount) +
                              " offered=" + std::to_string(donor->offeredCount) + " mb=" + mib(handedBytes) +
                              " built=" + std::to_string(meshCount - handed) +
                              " key_ms=" + std::to_string(static_cast<long long>(keyMs)));
    } else if (computeKeys) {
        log_stream::writeLine("BLAS KEYS meshes=" + std::to_string(scene_.blasBook.keys.size()) +
                              " ms=" + std::to_string(static_cast<long long>(keyMs)));
    }
    // 12. Marks only matter when something was shared.
    if (handed == 0) scene_.blasBook.shared.clear();
    scene_.build.blasKept = kept;
    scene_.build.blasHandedOver = handed;
    step("blas");
}

std::shared_ptr<BlasDonor> Renderer::offerBlasDonor() {
    if (!blasHandoffEnabled()) {
        log_stream::writeLine("BLAS HANDOFF off (HALCYTE_BLAS_HANDOFF=0)");
        return nullptr;
    }
    if (scene_.blasBook.keys.empty() || scene_.blasBook.snapshot.size() < scene_.blasBook.keys.size()) return nullptr;
    auto donor = std::make_shared<BlasDonor>();
    donor->device = core_.device.get();
    donor->blas.resize(scene_.blasBook.keys.size());
    donor->keys = scene_.blasBook.keys;
    if (!scene_.blasBook.ownToken) scene_.blasBook.ownToken = std::make_shared<HandoffToken>();
    donor->token = scene_.blasBook.ownToken;
    scene_.blasBook.shared.assign(scene_.blas.size(), 0);
    for (std::size_t m = 0; m < scene_.blasBook.keys.size() && m < scene_.blas.size(); ++m) {
        if (!scene_.blas[m] || scene_.blas[m].get() != scene_.blasBook.snapshot[m] || (m < core_.evicted.size() && core_.evicted[m])) continue;
        donor->blas[m] = scene_.blas[m];
        scene_.blasBook.shared[m] = 1;
        donor->offeredBytes += scene_.blas[m]->getDesc().width;
        ++donor->offeredCount;
    }
    return donor;
}

std::uint64_t Renderer::blasHandoffBytes() const {
    if (!blasHandoffEnabled()) return 0;
    std::uint64_t bytes = 0;
    for (std::size_t m = 0; m < scene_.blasBook.keys.size() && m < scene_.blas.size() && m < scene_.blasBook.snapshot.size(); ++m)
        if (scene_.blas[m] && scene_.blas[m].get() == scene_.blasBook.snapshot[m] && !(m < core_.evicted.size() && core_.evicted[m]))
            bytes += scene_.blas[m]->getDesc().width;
    return bytes;
}

void Renderer::replaceMeshBlas(std::uint32_t mesh, ResourceRef blas) {
    if (mesh >= scene_.blas.size()) throw std::runtime_error("A mesh BLAS replacement names a mesh the scene does not have");
    if (scene_.blas[mesh]) core_.keptAlive.push_back(std::move(scene_.blas[mesh]));
    scene_.blas[mesh] = std::move(blas);
    if (mesh < core_.evicted.size()) core_.evicted[mesh] = 0;
    const sgpu::GpuVirtualAddress address = scene_.blas[mesh] ? scene_.blas[mesh]->getGPUVirtualAddress() : 0;
    for (std::size_t i = 0; i < scene_.staticInstances.size() && i < scene_.instanceMesh.size(); ++i)
        if (scene_.instanceMesh[i] == mesh) scene_.staticInstances[i].accelerationStructure = address;
    for (std::size_t k = 0; k < scene_.top.dynamicIds.size(); ++k) {
        const std::uint32_t i = scene_.top.dynamicIds[k];
        if (i < scene_.instanceMesh.size() && scene_.instanceMesh[i] == mesh) scene_.top.dynamicDescs[k].accelerationStructure = address;
    }
}
