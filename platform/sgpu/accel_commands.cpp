// Recording and execution of acceleration-structure commands.

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"

namespace sgpu {

namespace commands {

// Checks acceleration-structure builds ahead of time and later runs them, along with copies and
// post-build size queries. planBuild turns a description into a BuildJob that owns copies of the
// geometry descriptions and names its buffers; runBuild executes one job and attaches the result
// to the destination buffer at an offset. runBuilds and runAccelCopies cut their lists into waves
// of work that may overlap in time, finishing one wave before starting the next, so list order
// holds wherever two entries conflict. Structures are found by address through the buffer that
// contains it, and the lookup here yields null when there is no such buffer. Failures at execution
// are reported as device messages, not returned.
std::shared_ptr<AccelerationStructure> accelAt(Device& device, GpuVirtualAddress va) {
    Ref<Resource> r = device.resourceAt(va);
    return r ? r->accelAtAddress(va) : nullptr;
}

// Returns null with `reason` set at the first check that fails. `hold` is called as each buffer is
// found, so a plan refused late has already passed some buffers to it. The job itself keeps plain
// pointers, which stay valid only as long as whatever `hold` does keeps the buffers alive.
std::shared_ptr<BuildJob> planBuild(Device& device, const BuildRaytracingAccelerationStructureDesc& desc,
                                    std::string* reason, const std::function<void(Object*)>& hold) {
    auto job = std::make_shared<BuildJob>();
    job->desc = desc;
    const auto& in = desc.inputs;
    if (in.type == AccelerationStructureType::BottomLevel) {
        // The layout decides which of the two description pointers counts. A bottom level with
        // zero geometries passes without either one.
        if (in.numDescs && !(in.descsLayout == ElementsLayout::Array ? static_cast<const void*>(in.geometryDescs)
                                                                     : static_cast<const void*>(in.geometryDescPointers))) {
            *reason = "geometry descriptions are missing";
            return nullptr;
        }
        for (std::uint32_t i = 0; i < in.numDescs; ++i)
            job->geometries.push_back(in.descsLayout == ElementsLayout::Array ? in.geometryDescs[i]
                                                                              : *in.geometryDescPointers[i]);
        // The caller's description pointers are dropped, since its arrays need not outlive this
        // call. The layout becomes Array because job->geometries is a flat copy; runBuild points
        // the description at that copy again just before building.
        job->desc.inputs.geometryDescs = nullptr;
        job->desc.inputs.geometryDescPointers = nullptr;
        job->desc.inputs.descsLayout = ElementsLayout::Array;
        for (const GeometryDesc& g : job->geometries) {
            // A zero address means the geometry lacks that input, for instance no index buffer or
            // no transform, and is skipped. Any other address has to lie in a known buffer.
            for (GpuVirtualAddress va : {g.triangles.vertexBuffer.startAddress, g.triangles.indexBuffer, g.triangles.transform3x4})
                if (va) {
                    Ref<Resource> r = device.resourceAt(va);
                    if (!r) {
                        *reason = "a geometry address belongs to no resource";
                        return nullptr;
                    }
                    hold(r.get());
                    // `reads` may hold the same buffer several times, which is harmless because it
                    // is only searched for membership when copies are checked against builds.
                    job->reads.push_back(r.get());
                }
        }
    } else if (in.numDescs) {
        // Only the buffer of the records is looked up. The bottom levels that the records name do
        // not enter `reads`, which is why a top-level build is never judged independent of copies.
        Ref<Resource> r = device.resourceAt(in.instanceDescs);
        if (!r) {
            *reason = "the instance records belong to no resource";
            return nullptr;
        }
        hold(r.get());
        job->reads.push_back(r.get());
    }
    if (desc.destAccelerationStructureData % kRaytracingAccelerationStructureByteAlignment) {
        *reason = "the destination must be 256-byte aligned";
        return nullptr;
    }
    Ref<Resource> dest = device.resourceAt(desc.destAccelerationStructureData);
    if (!dest) {
        *reason = "the destination belongs to no resource";
        return nullptr;
    }
    // The size model needs the geometry descriptions, so a temporary copy of the inputs points at
    // the job's own array. The job's inputs keep their null pointer.
    BuildRaytracingAccelerationStructureInputs sized = job->desc.inputs;
    sized.geometryDescs = job->geometries.data();
    RaytracingAccelerationStructurePrebuildInfo info = accelPrebuildInfo(sized, device.settings().accelSizeScale);
    // Addresses here are host addresses, so subtracting the buffer's data pointer gives the byte
    // offset. A destination 1024 bytes into a 4096-byte buffer has a capacity of 3072.
    std::uint64_t offset = desc.destAccelerationStructureData - reinterpret_cast<std::uintptr_t>(dest->data());
    job->destCapacity = dest->getDesc().width - offset;
    // At least one byte, so that the range is never empty. Two builds at the same address A with
    // zero bytes would compare A < A and seem disjoint; with one byte, A < A + 1 makes them
    // overlap and puts them in separate waves.
    job->destBytes = std::max<std::uint64_t>(info.resultDataMaxSizeInBytes, 1);
    if (job->destCapacity < info.resultDataMaxSizeInBytes) {
        *reason = "the destination holds " + std::to_string(job->destCapacity) + " bytes, the build needs " +
                  std::to_string(info.resultDataMaxSizeInBytes);
        return nullptr;
    }
    if (!any(dest->getDesc().flags & ResourceFlags::AllowUnorderedAccess)) {
        *reason = "acceleration-structure buffers must allow unordered access";
        return nullptr;
    }
    hold(dest.get());
    job->dest = dest.get();
    // The host bytes of each geometry, where they lie inside one buffer (otherwise the build
    // looks again and reports what it finds).
    if (in.type == AccelerationStructureType::BottomLevel) {
        // One entry per geometry, in the same order, because build() indexes `known` by geometry.
        // For top levels, and for bottom levels without geometries, the list stays empty and
        // runBuild passes null.
        for (const GeometryDesc& g : job->geometries) job->hosts.push_back(findHostRanges(device, g));
    }
    bool update = any(in.flags & AccelerationStructureBuildFlags::PerformUpdate);
    // Updates and full builds have separate scratch sizes in the prebuild info. The room is
    // counted from the scratch address to the end of its buffer, as for the destination.
    std::uint64_t scratchNeeded = update ? info.updateScratchDataSizeInBytes : info.scratchDataSizeInBytes;
    Ref<Resource> scratch = device.resourceAt(desc.scratchAccelerationStructureData);
    if (!scratch ||
        scratch->getDesc().width - (desc.scratchAccelerationStructureData - reinterpret_cast<std::uintptr_t>(scratch->data())) <
            scratchNeeded) {
        *reason = "the scratch buffer is missing or smaller than " + std::to_string(scratchNeeded) + " bytes";
        return nullptr;
    }
    hold(scratch.get());
    job->scratch = scratch.get();
    if (update) {
        // A zero source address means an update in place, so the destination doubles as the
        // source. runBuild and independent() apply the same rule, and the three have to agree.
        Ref<Resource> src = device.resourceAt(desc.sourceAccelerationStructureData ? desc.sourceAccelerationStructureData
                                                                                   : desc.destAccelerationStructureData);
        if (!src) {
            *reason = "the update source belongs to no resource";
            return nullptr;
        }
        hold(src.get());
        job->source = src.get();
    }
    return job;
}

// Runs one planned job. It may be called from several threads at once, each with its own
// ExecContext; `measure` tells build() whether other builds may be running alongside. On failure
// it reports the reason and leaves the destination's attached structure and the post-build records
// as they were.
void runBuild(ExecContext& cx, const BuildJob& job, BuildMeasure measure) {
    Device& device = *cx.device;
    BuildRaytracingAccelerationStructureDesc desc = job.desc;
    // Set on the local copy of the description: the job is const and its own pointer was cleared
    // by planBuild.
    desc.inputs.geometryDescs = job.geometries.data();
    std::string reason;
    Ref<Resource> dest = Ref<Resource>::share(job.dest);
    // A wrong state is reported but does not stop the build.
    if (dest->state() != ResourceStates::RaytracingAccelerationStructure)
        device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kResourceState,
                       "acceleration-structure build into '" + dest->name() + "', which is not in the acceleration-structure state");
    std::uint64_t offset = desc.destAccelerationStructureData - reinterpret_cast<std::uintptr_t>(dest->data());
    std::shared_ptr<AccelerationStructure> result;
    bool update = any(desc.inputs.flags & AccelerationStructureBuildFlags::PerformUpdate);
    GpuVirtualAddress sourceVa = desc.sourceAccelerationStructureData ? desc.sourceAccelerationStructureData
                                                                      : desc.destAccelerationStructureData;
    // The source structure is looked up now rather than while planning, because an earlier build
    // or copy in the same list may be what puts it there.
    std::shared_ptr<AccelerationStructure> source = update ? accelAt(device, sourceVa) : nullptr;
    if (update && !source) {
        reason = "the update source holds no structure";
    } else if (update && !AccelerationStructure::updatable(*source, desc, &reason)) {
        // refused with the reason
    } else if (update && sourceVa == desc.destAccelerationStructureData && !source->sharesScene()) {
        // Refitting changes the scene itself, so it is allowed only when the result replaces its
        // own source and no clone or compacted copy shares that scene.
        result = AccelerationStructure::refit(device, source, desc, &reason);
    } else {
        // An update into another buffer, or of a structure whose scene a clone or a
        // compacted copy shares, leaves its source alone: build afresh, keeping the update flag.
        if (update) desc.inputs.flags = static_cast<AccelerationStructureBuildFlags>(
                        static_cast<std::uint32_t>(desc.inputs.flags) & ~static_cast<std::uint32_t>(AccelerationStructureBuildFlags::PerformUpdate));
        // Reached by plain builds and by updates that cannot be done in place. For the latter only
        // the PerformUpdate bit has been cleared; the other flags pass through. The size handed
        // over is destBytes, not destCapacity, so a structure in a large shared buffer does not
        // claim its neighbours' room.
        result = AccelerationStructure::build(device, desc, job.destBytes, &reason, measure,
                                             job.hosts.empty() ? nullptr : job.hosts.data());
    }
    if (!result) {
        device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kInvalidArgument,
                       "acceleration-structure build into '" + dest->name() + "' failed: " + reason);
        return;
    }
    // The structure lives in Embree's memory; the buffer's own bytes stay untouched, so a
    // fresh buffer never takes a page of memory for it.
    dest->setAccel(offset, result);
    // The structure just built answers its own post-build information (looking it up again
    // would take the buffer's lock, which every build of a shared buffer takes too).
    for (std::size_t i = 0; i < job.postbuild.size(); ++i)
        writePostbuild(device, job.postbuild[i], result.get(), job.postbuildOut[i]);
}

namespace {

// Builds of at least this many triangles or instances use every thread of the device
// alone; smaller ones run one per thread, side by side.
constexpr std::uint64_t kSideBySidePrimitives = 100000;

// Counts instances for a top level, whole triangles for a bottom level. Geometry without an index
// format counts by vertices: 299,999 vertices give 99,999 triangles and a small build, 300,000
// give 100,000 and a large one. The division is per geometry, so leftover vertices of one never
// add to the next.
std::uint64_t primitivesOf(const BuildJob& job) {
    if (job.desc.inputs.type == AccelerationStructureType::TopLevel) return job.desc.inputs.numDescs;
    std::uint64_t n = 0;
    for (const GeometryDesc& g : job.geometries)
        n += (g.triangles.indexFormat == Format::UNKNOWN ? g.triangles.vertexCount : g.triangles.indexCount) / 3;
    return n;
}

// Whether `job` may run beside the wave: the same level (so no top level names a bottom
// level the wave is building), a destination range no build of the wave writes (builds may
// share a buffer at distinct places), and no update reading a range the wave writes.
bool independent(const BuildJob& job, const std::vector<const BuildJob*>& wave) {
    auto overlaps = [](GpuVirtualAddress a, std::uint64_t aBytes, GpuVirtualAddress b, std::uint64_t bBytes) {
        // Ranges are half-open, so neighbours do not clash: 256 bytes at 0 and 256 bytes at 256
        // give 0 < 512 but not 256 < 256.
        return a < b + bBytes && b < a + aBytes;
    };
    const GpuVirtualAddress dest = job.desc.destAccelerationStructureData;
    const bool update = any(job.desc.inputs.flags & AccelerationStructureBuildFlags::PerformUpdate);
    // For an update without a source address this is the destination, whose range the first
    // overlap test already covers.
    const GpuVirtualAddress source = update && job.desc.sourceAccelerationStructureData ? job.desc.sourceAccelerationStructureData
                                                                                         : dest;
    for (const BuildJob* other : wave) {
        if (other->desc.inputs.type != job.desc.inputs.type) return false;
        const GpuVirtualAddress written = other->desc.destAccelerationStructureData;
        if (overlaps(written, other->destBytes, dest, job.destBytes)) return false;
        if (update && overlaps(written, other->destBytes, source, job.destBytes)) return false;
    }
    return true;
}

// Runs the builds of one wave, in any order it likes, and returns when all are done. Small builds
// go first, side by side; large ones follow one after another on the calling thread, each measured
// by the device's total.
void runWave(ExecContext& cx, const std::vector<const BuildJob*>& wave) {
    if (wave.size() == 1) {
        runBuild(cx, *wave[0]);
        return;
    }
    std::vector<const BuildJob*> small, large;
    for (const BuildJob* job : wave) (primitivesOf(*job) < kSideBySidePrimitives ? small : large).push_back(job);
    // A single small build has nothing to run beside, so it joins the large ones and gets the
    // device to itself.
    if (small.size() == 1) {
        large.insert(large.begin(), small[0]);
        small.clear();
    }
    if (!small.empty()) {
        // Largest first, each thread taking the next build as it finishes one: the round ends
        // soon after its slowest build, instead of waiting for a large build that started last.
        std::vector<std::pair<std::uint64_t, const BuildJob*>> order;
        order.reserve(small.size());
        for (const BuildJob* job : small) order.emplace_back(primitivesOf(*job), job);
        // Sizes are computed once into the pairs, so the sort does not walk the geometries at
        // every comparison. Stable sorting keeps builds of equal size in list order.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Hands out each index exactly once across threads. Takers that find nothing left push it
        // past the end, which only ends their loops.
        std::atomic<std::size_t> next{0};
        cx.device->arena().execute([&] {
            // Asked inside the arena, so that the limit is that of the device's arena. Three
            // builds on sixteen threads make three takers; forty builds make sixteen, each looping
            // for more.
            const std::size_t takers =
                std::min<std::size_t>(order.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
            tbb::parallel_for(
                std::size_t{0}, takers,
                [&](std::size_t) {
                    // Each taker works on its own copy of the context, so that concurrent builds
                    // do not share one.
                    ExecContext own = cx;
                    for (std::size_t i = next.fetch_add(1); i < order.size(); i = next.fetch_add(1))
                        runBuild(own, *order[i].second, BuildMeasure::ThisThread);
                },
                tbb::simple_partitioner());
        });
    }
    for (const BuildJob* job : large) runBuild(cx, *job);
}

} // namespace

// Groups neighbouring jobs greedily without reordering them. For bottom levels A and B at separate
// places followed by a top level T, A and B form one wave and T the next, so T sees both finished.
// A job is compared with the current wave only, because earlier waves have completed.
void runBuilds(ExecContext& cx, const std::vector<const BuildJob*>& jobs) {
    std::vector<const BuildJob*> wave;
    for (const BuildJob* job : jobs) {
        if (!wave.empty() && !independent(*job, wave)) {
            runWave(cx, wave);
            wave.clear();
        }
        wave.push_back(job);
    }
    if (!wave.empty()) runWave(cx, wave);
}

// Writes one record per address, in the order of `sources`. The vector of shared pointers keeps
// the structures alive while the plain pointers in `found` are used; an address without a
// structure becomes a null entry and ends up as a zeroed record.
void runPostbuild(ExecContext& cx, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                  const std::vector<GpuVirtualAddress>& sources) {
    std::vector<std::shared_ptr<AccelerationStructure>> structures;
    structures.reserve(sources.size());
    for (GpuVirtualAddress va : sources) structures.push_back(accelAt(*cx.device, va));
    std::vector<const AccelerationStructure*> found;
    for (const auto& as : structures) found.push_back(as.get());
    writePostbuild(*cx.device, desc, found);
}

std::uint64_t postbuildRecordSize(PostbuildInfoType type) {
    return type == PostbuildInfoType::Serialization ? 16 : 8;
}

namespace {

// One structure's post-build record of `type`, written to `out`.
void writeRecord(PostbuildInfoType type, const AccelerationStructure& as, std::uint8_t* out) {
    // Both words start at zero. Types with 8-byte records copy only the first; Serialization
    // copies both, with the second left at zero.
    std::uint64_t v[2] = {0, 0};
    switch (type) {
    case PostbuildInfoType::CompactedSize: v[0] = as.compactedSize(); break;
    case PostbuildInfoType::CurrentSize: v[0] = as.resultSize(); break;
    case PostbuildInfoType::ToolsVisualization: v[0] = as.resultSize(); break;
    case PostbuildInfoType::Serialization: v[0] = as.resultSize(); v[1] = 0; break;
    }
    std::memcpy(out, v, postbuildRecordSize(type));
}

} // namespace

// The range for all records is checked at once, before anything is written: three compacted sizes
// need 24 bytes, and if they do not fit, none is stored.
void writePostbuild(Device& device, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                    const std::vector<const AccelerationStructure*>& sources) {
    const std::uint64_t recordSize = postbuildRecordSize(desc.infoType);
    std::uint8_t* out = device.hostRange(desc.destBuffer, recordSize * sources.size());
    if (!out) {
        device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kOutOfBounds,
                       "post-build information does not fit its destination buffer");
        return;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i]) {
            writeRecord(desc.infoType, *sources[i], out + recordSize * i);
        } else {
            device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kInvalidArgument,
                           "post-build information asked of an address that holds no structure");
            // A missing structure still takes up its slot, so later records keep their places:
            // with 8-byte records, the third is at byte 16 whatever happened to the first two.
            std::memset(out + recordSize * i, 0, recordSize);
        }
    }
}

void writePostbuild(Device& device, const RaytracingAccelerationStructurePostbuildInfoDesc& desc,
                    const AccelerationStructure* source, std::uint8_t* out) {
    // Without a resolved output pointer or a structure, the list version takes over: it looks up
    // the destination range and reports whichever problem it finds.
    if (!out || !source) return writePostbuild(device, desc, std::vector<const AccelerationStructure*>{source});
    writeRecord(desc.infoType, *source, out);
}

// Attaches a copy of the source structure to the destination. The source is resolved at execution,
// so it sees structures that earlier commands attached.
void runAccelCopy(ExecContext& cx, const AccelCopyJob& job) {
    Device& device = *cx.device;
    const GpuVirtualAddress dest = job.dest, source = job.source;
    const AccelerationStructureCopyMode mode = job.mode;
    auto src = job.sourceResource->accelAtAddress(source);
    Ref<Resource> d = Ref<Resource>::share(job.destResource);
    if (!src || !d) {
        device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kInvalidArgument,
                       "acceleration-structure copy from an address that holds no structure");
        return;
    }
    auto copy = src->copy(mode);
    std::uint64_t offset = dest - reinterpret_cast<std::uintptr_t>(d->data());
    // The room needed is the copy's own result size, which depends on the mode, so the copy is
    // made before the check. If it does not fit, it is dropped and the destination keeps what it
    // had.
    if (d->getDesc().width - offset < copy->resultSize()) {
        device.message(MessageCategory::Execution, MessageSeverity::Error, message_id::kOutOfBounds,
                       "acceleration-structure copy into '" + d->name() + "': " + std::to_string(copy->resultSize()) +
                           " bytes do not fit");
        return;
    }
    d->setAccel(offset, copy);
}

static Resource* resourceOf(Device& device, GpuVirtualAddress va) {
    Ref<Resource> r = device.resourceAt(va);
    return r.get(); // held by the recording
}

// Splits the copies into waves judged by whole buffers. For A to B, A to C, B to D, the first two
// share a wave since both only read A; the third reads B, which was written, and starts a new one.
// Copies to separate places in one destination buffer also end up in separate waves.
void runAccelCopies(ExecContext& cx, const std::vector<const AccelCopyJob*>& jobs) {
    // Below this many copies of a wave, one thread does them.
    constexpr std::size_t kParallelCopies = 8;
    Device& device = *cx.device;
    // Hides the function of the same name that runs builds. Seven copies stay on the calling
    // thread; eight or more are spread over the device's arena, each with its own context.
    auto runWave = [&](const std::vector<const AccelCopyJob*>& wave) {
        if (wave.size() < kParallelCopies) {
            for (const AccelCopyJob* job : wave) runAccelCopy(cx, *job);
            return;
        }
        device.arena().execute([&] {
            tbb::parallel_for(std::size_t{0}, wave.size(), [&](std::size_t i) {
                ExecContext own = cx;
                runAccelCopy(own, *wave[i]);
            });
        });
    };
    std::vector<const AccelCopyJob*> wave;
    std::vector<Resource*> written, read;
    for (const AccelCopyJob* job : jobs) {
        Resource* dest = job->destResource;
        Resource* source = job->sourceResource;
        const bool clash = std::find(written.begin(), written.end(), dest) != written.end() ||
                           std::find(read.begin(), read.end(), dest) != read.end() ||
                           std::find(written.begin(), written.end(), source) != written.end();
        // The current copy was not added yet, so it becomes the first of the new wave. Both buffer
        // lists restart as well, since the wave they described has finished.
        if (clash) {
            runWave(wave);
            wave.clear();
            written.clear();
            read.clear();
        }
        wave.push_back(job);
        written.push_back(dest);
        read.push_back(source);
    }
    if (!wave.empty()) runWave(wave);
}

namespace {

// Whether the copies touch nothing the builds write and write nothing the builds read,
// judged by whole buffers. Top-level builds read the bottom levels their records name, so
// they never run beside copies.
bool copiesBesideBuilds(Device& device, const std::vector<const AccelCopyJob*>& copies,
                        const std::vector<const BuildJob*>& builds) {
    std::vector<Resource*> written, read;
    for (const BuildJob* job : builds) {
        if (job->desc.inputs.type != AccelerationStructureType::BottomLevel) return false;
        // The buffers were found while recording.
        written.push_back(job->dest);
        // Scratch and post-build destinations count as written, just like the result buffer.
        written.push_back(job->scratch);
        written.insert(written.end(), job->postbuildDests.begin(), job->postbuildDests.end());
        // An update without a source address reads its destination, which is already among the
        // written buffers. If planning set no source buffer although an address is given, the
        // buffer is looked up here.
        if (job->desc.sourceAccelerationStructureData)
            read.push_back(job->source ? job->source : resourceOf(device, job->desc.sourceAccelerationStructureData));
        read.insert(read.end(), job->reads.begin(), job->reads.end());
    }
    // Sorted for the binary search in `in`; duplicates do no harm.
    std::sort(written.begin(), written.end());
    std::sort(read.begin(), read.end());
    auto in = [](const std::vector<Resource*>& set, Resource* r) { return std::binary_search(set.begin(), set.end(), r); };
    for (const AccelCopyJob* job : copies) {
        Resource* dest = job->destResource;
        Resource* source = job->sourceResource;
        // A copy may read a buffer that the builds also only read. A copy with a null buffer
        // counts as dependent, which sends everything down the sequential path.
        if (!dest || !source || in(written, dest) || in(read, dest) || in(written, source)) return false;
    }
    return true;
}

} // namespace

// When the two lists may conflict, all copies finish before the first build starts, so builds see
// their results. Otherwise both run at once, and the call still returns only after both are done,
// because parallel_invoke waits for its two functions.
void runAccelCopiesAndBuilds(ExecContext& cx, const std::vector<const AccelCopyJob*>& copies,
                             const std::vector<const BuildJob*>& builds) {
    if (!copiesBesideBuilds(*cx.device, copies, builds)) {
        runAccelCopies(cx, copies);
        runBuilds(cx, builds);
        return;
    }
    // The copies fill the threads that the builds' last stragglers leave idle.
    ExecContext forCopies = cx;
    cx.device->arena().execute([&] {
        tbb::parallel_invoke([&] { runAccelCopies(forCopies, copies); }, [&] { runBuilds(cx, builds); });
    });
}

} // namespace commands
} // namespace sgpu
