// The surface probe: one ray into the scene on the GPU, against the frame's acceleration
// structures, ignoring ranges of instances (the objects being dragged). Synchronous: it
// records, submits and waits, between frames.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "renderer/frame/surface_probe.h"
#include "renderer/renderer.h"

namespace {

using sgpu::ResourceStates;

}  // namespace

// Turns the skip list into sorted, disjoint, non-empty ranges, at most kMaxSkipRanges of them.
// Each range is a first instance and a count. Taken by value, so the sort leaves the caller's list
// alone. For example {5,3}, {0,4}, {8,2}, {4,0} becomes {0,4}, {5,5}: the empty range drops out,
// and 8 touches the end of 5..7.
std::vector<SkipRange> mergeSkipRanges(std::vector<SkipRange> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<SkipRange> merged;
    for (const SkipRange& r : ranges) {
        if (r.second == 0) continue;
        if (!merged.empty()) {
            SkipRange& last = merged.back();
            // The end is computed in 64 bits because first plus count can pass the 32-bit limit:
            // 0xFFFFFFF0 + 0x20 would wrap to 0x10 and hide an overlap.
            const std::uint64_t lastEnd = static_cast<std::uint64_t>(last.first) + last.second;
            if (r.first <= lastEnd) {
                // The max matters when the new range lies inside the last one: {0,10} followed by
                // {2,3} must keep its end at 10, not shrink to 5.
                const std::uint64_t end = std::max(lastEnd, static_cast<std::uint64_t>(r.first) + r.second);
                last.second = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - last.first, 0xFFFFFFFFu));
                continue;
            }
        }
        merged.push_back(r);
    }
    // Too many ranges are reduced by joining the two neighbours with the smallest gap, one pair
    // per pass. The instances in that gap are then skipped too, so the narrowest gap costs the
    // fewest wrongly ignored instances.
    while (merged.size() > probe_contract::kMaxSkipRanges) {
        std::size_t best = 0;
        std::uint64_t bestGap = ~0ull;
        for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
            // Cannot underflow: the loop above leaves the ranges sorted, with each one starting
            // past the end of the one before.
            const std::uint64_t gap = merged[i + 1].first - (static_cast<std::uint64_t>(merged[i].first) + merged[i].second);
            if (gap < bestGap) {
                bestGap = gap;
                best = i;
            }
        }
        const std::uint64_t end = static_cast<std::uint64_t>(merged[best + 1].first) + merged[best + 1].second;
        merged[best].second = static_cast<std::uint32_t>(end - merged[best].first);
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return merged;
}

// Packs the ray and the ranges into the block the shader reads. The direction must already have
// unit length, and the ranges should come from mergeSkipRanges, since entries beyond
// kMaxSkipRanges are cut off here.
probe_contract::ProbeConstants probeConstants(const float origin[3], const float unitDirection[3], float maxDistance,
                                              const std::vector<SkipRange>& merged) {
    probe_contract::ProbeConstants c;
    // Clears the unused range slots and any padding, as the whole struct is copied to the GPU.
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.origin, origin, 12);
    // Written as a greater-than test so that a NaN distance, like zero or a negative one, falls
    // back to 0.001.
    c.maxDistance = maxDistance > 0.001f ? maxDistance : 0.001f;
    std::memcpy(c.direction, unitDirection, 12);
    c.rangeCount = static_cast<std::uint32_t>(std::min<std::size_t>(merged.size(), probe_contract::kMaxSkipRanges));
    // Ranges are stored flat as pairs: range 1 takes slots 2 (first) and 3 (count).
    for (std::uint32_t i = 0; i < c.rangeCount; ++i) {
        c.ranges[2 * i] = merged[i].first;
        c.ranges[2 * i + 1] = merged[i].second;
    }
    return c;
}

SurfaceProbeHit Renderer::castSurfaceProbe(Vec3f origin, Vec3f direction, const std::vector<SkipRange>& skip,
                                           float maxDistance) {
    const auto start = std::chrono::steady_clock::now();
    SurfaceProbeHit result;
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // The negated comparison also rejects a NaN length. A rejected ray returns the default result,
    // with elapsed left unset, before any GPU work.
    if (!(length > 1e-12f) || !std::isfinite(length) || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
        !std::isfinite(origin.z))
        return result;

    // The pipeline, root signature and buffers are built on the first valid probe and kept in
    // frame_ for later ones.
    if (!frame_.probePipeline) {
        sgpu::RootSignatureDesc desc;
        // The order of pushes fixes the root indices used when recording below: 0 to 5 are the
        // read-only views t0 to t5, 6 the constants and 7 the output.
        for (std::uint32_t t = 0; t < 6; ++t) {
            sgpu::RootParameter view;
            view.parameterType = sgpu::RootParameterType::Srv;
            view.shaderRegister = t;
            desc.parameters.push_back(view);
        }
        sgpu::RootParameter constants;
        constants.parameterType = sgpu::RootParameterType::Cbv;
        desc.parameters.push_back(constants);
        sgpu::RootParameter output;
        output.parameterType = sgpu::RootParameterType::Uav;
        desc.parameters.push_back(output);
        sgpu::Ref<sgpu::Blob> blob, error;
        gpu::throwIfFailed(sgpu::serializeRootSignature(desc, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
                           "Surface probe root signature");
        gpu::throwIfFailed(core_.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), frame_.probeRoot.put()),
                           "Surface probe root");
        std::ifstream in(core_.kernelFolder / "gizmo-pick.dxil", std::ios::binary);
        if (!in) throw std::runtime_error("gizmo-pick.dxil is missing next to the viewer");
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        sgpu::ComputePipelineStateDesc pipeline;
        pipeline.rootSignature = frame_.probeRoot.get();
        pipeline.cs.bytecode = bytes.data();
        pipeline.cs.bytecodeLength = bytes.size();
        gpu::throwIfFailed(core_.device->createComputePipelineState(pipeline, frame_.probePipeline.put()), "Surface probe pipeline");
        frame_.probeResult = createBuffer(probe_contract::kResultBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess,
                                    true, "surface probe result");
        frame_.probeReadback = createBuffer(probe_contract::kResultBytes, sgpu::HeapType::Readback, ResourceStates::CopyDest,
                                      false, "surface probe readback");
        frame_.probeConstants = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                       "surface probe constants");
    }

    const float o[3] = {origin.x, origin.y, origin.z};
    // With a unit direction, maxDistance and the returned distance are scene lengths, whatever the
    // length of the caller's vector.
    const float unit[3] = {direction.x / length, direction.y / length, direction.z / length};
    const probe_contract::ProbeConstants c = probeConstants(o, unit, maxDistance, mergeSkipRanges(skip));
    void* mapped = nullptr;
    gpu::throwIfFailed(frame_.probeConstants->map(0, nullptr, &mapped), "Surface probe constants");
    std::memcpy(mapped, &c, sizeof c);
    frame_.probeConstants->unmap(0, nullptr);

    resetCommandList();
    core_.list->setComputeRootSignature(frame_.probeRoot.get());
    core_.list->setPipelineState(frame_.probePipeline.get());
    const sgpu::GpuVirtualAddress none = emptyBuffer()->getGPUVirtualAddress();
    // Scene buffers that do not exist yet are bound to the empty buffer's address, so every root
    // view gets a real one.
    auto address = [none](const ResourceRef& r) { return r ? r->getGPUVirtualAddress() : none; };
    core_.list->setComputeRootShaderResourceView(0, address(scene_.tlas));
    core_.list->setComputeRootShaderResourceView(1, address(scene_.top.dynamicTlas));
    core_.list->setComputeRootShaderResourceView(2, address(scene_.vertexBuffer));
    core_.list->setComputeRootShaderResourceView(3, address(scene_.indexBuffer));
    core_.list->setComputeRootShaderResourceView(4, address(scene_.meshFirstEntries));
    core_.list->setComputeRootShaderResourceView(5, address(scene_.instanceToMeshBuffer));
    core_.list->setComputeRootConstantBufferView(6, frame_.probeConstants->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(7, frame_.probeResult->getGPUVirtualAddress());
    core_.list->dispatch(1, 1, 1);
    // Makes the shader's writes finish before the copy reads them.
    uavBarrier(frame_.probeResult.get());
    transitionBarrier(frame_.probeResult.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(frame_.probeReadback.get(), 0, frame_.probeResult.get(), 0, sizeof(probe_contract::ProbeResult));
    // Returns the buffer to the state it was created in, which the next probe's first transition
    // expects.
    transitionBarrier(frame_.probeResult.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    // The wait must come before the readback is mapped, and it also lets the next probe overwrite
    // the shared constants buffer.
    submitAndWait();

    probe_contract::ProbeResult r;
    const sgpu::Range read{0, sizeof r};
    gpu::throwIfFailed(frame_.probeReadback->map(0, &read, &mapped), "Surface probe readback");
    std::memcpy(&r, mapped, sizeof r);
    // An empty written range tells the driver that the CPU changed nothing in the readback buffer.
    const sgpu::Range none2{0, 0};
    frame_.probeReadback->unmap(0, &none2);
    // The hit flag is a float, so it is tested against one half. A non-finite or negative distance
    // counts as a miss, and the other fields then keep their defaults.
    if (r.hit > 0.5f && std::isfinite(r.distance) && r.distance >= 0) {
        result.hit = true;
        result.distance = r.distance;
        result.instance = r.instance;
        result.primitive = r.primitive;
        std::memcpy(result.normal, r.normal, 12);
        std::memcpy(result.position, r.position, 12);
    }
    // Milliseconds for the whole call, including the GPU wait and, on the first probe, the
    // pipeline setup.
    result.elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}
