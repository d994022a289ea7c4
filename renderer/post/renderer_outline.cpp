// The selection outline and the present copy. The outline is never part of the rendered
// image: it is drawn while the finished display image is copied into the present target,
// so readbacks and outputs stay clean and the outline can change without tracing. A mask
// kernel finds the pixels of the selected instances by ray queries; a draw kernel puts the
// outline on the mask's silhouette into a copy of the display image.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/records/render_choices.h"
#include "gpu/gpu_result.h"
#include "kernels/frame/camera_rays.h"
#include "kernels/post/post_contract.h"
#include "renderer/core/render_switches.h"
#include "renderer/post/snapshot_encoding.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

namespace {

namespace lw = lighting::word;

// Just under the largest float, about 3.4e38, so it is still finite after the cast to float.
constexpr double kHugeBound = 3.0e38;

// A union of instance world boxes in double precision, handed out as floats: none when no
// instance counted or a coordinate is not finite as a float.
struct BoundsSum {
    // The box starts inside out, so the first add replaces every side: min(3e38, 5) is 5.
    double box[6] = {kHugeBound, kHugeBound, kHugeBound, -kHugeBound, -kHugeBound, -kHugeBound};
    // Needed because the inside-out start values are finite floats and would pass the test in
    // result() as a real box.
    bool any = false;
    void add(const double b[6]) {
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], b[k]);
            box[3 + k] = std::max(box[3 + k], b[3 + k]);
        }
        any = true;
    }
    std::optional<std::array<float, 6>> result() const {
        if (!any) return std::nullopt;
        std::array<float, 6> out;
        for (int k = 0; k < 6; ++k) out[k] = static_cast<float>(box[k]);
        if (!std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
        return out;
    }
};
using sgpu::ResourceStates;

// Room for 4096 ranges of two 32-bit words each, which is 32768 bytes; change it together with
// kMaxFurtherRanges.
constexpr std::uint64_t kRangesBytes = 32768;
constexpr std::uint32_t kMaxFurtherRanges = 4096;
constexpr std::uint64_t kBoundsInstanceCap = 65536;
constexpr float kOutlineColour[3] = {0.9098039f, 0.49019608f, 0.050980393f};  // 232, 125, 13

// Root parameter indices. They must keep the order of d.parameters in outlineRootSignatureDesc,
// since the bindings in recordPresentCopy use them as positions.
enum OutlineRoot : std::uint32_t { kStaticTlas, kDynamicTlas, kConstants, kMask, kCopy, kRanges };

// Copies the bits without converting the value, so that integers can travel in the float lanes of
// the constant block. The kernel has to read such a lane back as an integer.
float wordAsFloat(std::uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Everything is a root view, so the bindings are plain GPU addresses and need no descriptor heap
// slots. The second argument is the shader register, counted separately for each kind of view.
sgpu::RootSignatureDesc outlineRootSignatureDesc() {
    sgpu::RootSignatureDesc d;
    auto view = [](sgpu::RootParameterType type, std::uint32_t reg) {
        sgpu::RootParameter p;
        p.parameterType = type;
        p.shaderRegister = reg;
        return p;
    };
    using T = sgpu::RootParameterType;
    d.parameters = {view(T::Srv, 0), view(T::Srv, 1), view(T::Cbv, 0), view(T::Uav, 0), view(T::Uav, 1), view(T::Srv, 2)};
    return d;
}

}  // namespace

// The size check comes before any assignment, so a rejected selection leaves the current one in
// place. The generation rises on every call, even for an identical selection, which makes the next
// outlined frame upload the ranges and recompute the mask. A primaryFirst of -1 means no
// selection, as isOutlineReady tests.
void Renderer::setOutlineSelection(std::int64_t primaryFirst, std::uint32_t primaryCount, std::vector<OutlineRange> further) {
    if (further.size() > kMaxFurtherRanges) throw std::invalid_argument("An outline selection holds at most 4096 ranges");
    post_.outline.primaryFirst = primaryFirst;
    post_.outline.primaryCount = primaryCount;
    post_.outline.further = std::move(further);
    ++frame_.selectionGeneration;
}

// Returns false for an instance that should not count, and then leaves box untouched. With
// countHidden only retired instances are left out; without it, hidden ones and those with a zero
// instance mask are left out too.
bool Renderer::instanceWorldBox(std::uint64_t i, std::uint64_t instances, bool countHidden, double box[6]) const {
    // The eight corners of the instance's mesh box through its current transform.
    if (i >= instances) return false;
    const RaytracingInstanceDesc& d = instanceDescFor(static_cast<std::uint32_t>(i));
    if (countHidden) {
        const LiveSceneState* live = live_.liveScene.get();
        if (live && i < live->retiredInstances.size() && live->retiredInstances[i]) return false;
    } else if ((i < live_.liveHidden.size() && live_.liveHidden[i]) || d.instanceMask() == 0) {
        return false;
    }
    const std::uint64_t m = scene_.instanceMesh[i];
    // Mesh bounds are six floats each, minimum then maximum, so mesh 2 needs at least 18 floats in
    // the array.
    if (6 * m + 6 > scene_.build.meshBounds.size()) return false;
    const float* b = &scene_.build.meshBounds[6 * m];
    // Written as a negated test so that NaN bounds are rejected along with inside-out ones: any
    // comparison with NaN is false.
    if (!(b[0] <= b[3] && b[1] <= b[4] && b[2] <= b[5])) return false;
    for (int k = 0; k < 3; ++k) box[k] = kHugeBound, box[3 + k] = -kHugeBound;
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner chooses minimum or maximum on one axis. Corner 5 takes the maximum x,
        // the minimum y and the maximum z. All eight are needed because a rotation can turn any of
        // them into the outermost one.
        const double p[3] = {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]};
        for (int k = 0; k < 3; ++k) {
            const double w =
                d.transform[k][0] * p[0] + d.transform[k][1] * p[1] + d.transform[k][2] * p[2] + d.transform[k][3];
            box[k] = std::min(box[k], w);
            box[3 + k] = std::max(box[3 + k], w);
        }
    }
    return true;
}

// The union box over all ranges, or none when no instance counted. Ranges may overlap or repeat,
// as a union does not change when a box is added twice.
std::optional<std::array<float, 6>> Renderer::instanceBounds(const std::vector<OutlineRange>& ranges,
                                                             bool countHidden) const {
    // The shorter of the two arrays limits the index, because instanceWorldBox relies on it before
    // reading instanceMesh.
    const std::uint64_t instances = std::min<std::uint64_t>(scene_.staticInstances.size(), scene_.instanceMesh.size());
    BoundsSum sum;
    double box[6];
    for (const OutlineRange& r : ranges) {
        // Added in 64 bits, since first + count could wrap in 32 bits and end the loop too early.
        // A range running past the last instance is cut short.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(r.first) + r.count, instances);
        for (std::uint64_t i = r.first; i < end; ++i)
            if (instanceWorldBox(i, instances, countHidden, box)) sum.add(box);
    }
    return sum.result();
}

// Gives slots + 1 entries: one box per slot, then the union of every counted instance. One walk
// over the instances serves all slots, instead of one walk per slot.
std::vector<std::optional<std::array<float, 6>>> Renderer::instanceBoundsBySlot(const std::vector<std::uint32_t>& slotOf,
                                                                                std::uint32_t slots,
                                                                                bool countHidden) const {
    const std::uint64_t instances = std::min<std::uint64_t>(scene_.staticInstances.size(), scene_.instanceMesh.size());
    std::vector<BoundsSum> sums(std::size_t(slots) + 1);
    // The reference stays valid because sums is never resized after this point.
    BoundsSum& all = sums.back();
    double box[6];
    const std::uint64_t end = std::min<std::uint64_t>(slotOf.size(), instances);
    for (std::uint64_t i = 0; i < end; ++i) {
        if (!instanceWorldBox(i, instances, countHidden, box)) continue;
        all.add(box);
        // A slot number of slots or more means the instance belongs to no slot; it still counts in
        // the overall box.
        if (slotOf[i] < slots) sums[slotOf[i]].add(box);
    }
    std::vector<std::optional<std::array<float, 6>>> out;
    out.reserve(sums.size());
    for (const BoundsSum& sum : sums) out.push_back(sum.result());
    return out;
}

// Reduces the camera to one corner ray plus the change in origin and direction across the image's
// width and height. A ray at (u, v) is then row 0 + u * row 1 + v * row 2 for the origin, and rows
// 3 to 5 likewise for the direction. This linear form is kept only for projection mode 0;
// otherwise cameraValid turns the outline off.
void Renderer::setOutlineCamera(const LightingSettings& settings, const PickCamera& cam, std::uint32_t width,
                                std::uint32_t height, bool nonPerspective) {
    post_.outline.cameraValid = !nonPerspective && projectionMode(settings) == 0 && width > 0 && height > 0;
    if (!post_.outline.cameraValid) return;
    const camera_rays::LensWords lens = camera_rays::lensWordsFromSettings(effectiveLighting(settings).words.data());
    auto ray = [&](float u, float v) {
        // Maps the image range 0 to 1 onto -1 to 1, so u = 0 and u = 1 are opposite edges.
        return camera_rays::cameraRay(lens, camera_rays::v3(cam.eye), camera_rays::v3(cam.forward), camera_rays::v3(cam.right),
                                      camera_rays::v3(cam.up), cam.lensScale, cam.aspect, 2 * u - 1, 2 * v - 1);
    };
    const camera_rays::CameraRay a = ray(0, 0), b = ray(1, 0), c = ray(0, 1);
    // row() fills only three lanes, so this gives the fourth ones a defined value.
    std::memset(post_.outline.camera, 0, sizeof post_.outline.camera);
    auto row = [&](int r, camera_rays::V3 v) {
        post_.outline.camera[r][0] = v.x;
        post_.outline.camera[r][1] = v.y;
        post_.outline.camera[r][2] = v.z;
    };
    row(0, a.origin);
    row(1, b.origin - a.origin);
    row(2, c.origin - a.origin);
    row(3, a.direction);
    row(4, b.direction - a.direction);
    row(5, c.direction - a.direction);
    row(6, a.forward);
    const bool clipping = cameraClippingEnabled();
    // The clip distances ride in the free fourth lanes of rows 4 and 5, and recordPresentCopy
    // carries them over to the same lanes. Both are zero when clipping is off.
    post_.outline.camera[4][3] = clipping ? settings[lw::clipNear] : 0.0f;
    post_.outline.camera[5][3] = clipping ? settings[lw::clipFar] : 0.0f;
}

// The one test for whether an outline may be drawn. recordPresentCopy and presentSelectionOutline
// both use it, so they agree on when the plain image is wanted. Both acceleration structures are
// required because their addresses are bound without a further check.
bool Renderer::isOutlineReady() const {
    return post_.outline.strength > 0 && !post_.outline.selectionTint && !frame_.accumulation.highQuality && post_.outline.cameraValid &&
           post_.outline.primaryFirst != -1 && post_.outline.primaryCount > 0 && scene_.tlas && scene_.top.dynamicTlas;
}

// Needs the root signature to exist already. The slot is emptied first, so a missing file or a
// failed creation never leaves an older pipeline behind.
void Renderer::loadOutlinePipeline(const std::string& file, sgpu::Ref<sgpu::PipelineState>& slot) {
    slot.reset();
    std::ifstream in(core_.kernelFolder / file, std::ios::binary);
    if (!in) throw std::runtime_error(file + " is missing next to the viewer");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error(file + " is missing next to the viewer");
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = post_.outline.root.get();
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    gpu::throwIfFailed(core_.device->createComputePipelineState(desc, slot.put()), "Selection outline pipeline");
    // Held only for the map entry; the file read and the pipeline creation happen outside the
    // lock.
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[slot.get()] = core_.kernelFolder / file;
}

// Records the copy into target, with the outline when it is ready, and submits nothing. A null
// source means the ray output. On the outline path the source must be in UnorderedAccess and the
// target in Common, and both are returned to those states.
void Renderer::recordPresentCopy(sgpu::Resource* target, bool forceMask, sgpu::Resource* source) {
    // 1, 2. The source, and the plain copy when no outline shows.
    if (!source) source = core_.rayOutput.get();
    // Cleared before the early returns, so that after a plain copy, or with no target, the flag
    // says that no outline is showing. Only the end of the full path sets it.
    post_.outline.drawn = false;
    if (!target) return;
    if (!isOutlineReady()) {
        recordPlainPresentCopy(target, source);
        return;
    }
    // 3. The frame's live acceleration-structure updates.
    recordLiveAccelerationUpdates();
    // 4. First use: root signature, pipelines and the upload buffers.
    if (!post_.outline.draw) {
        // The draw pipeline doubles as the mark that setup is complete. An exception here costs
        // the outline but not the frame: it is logged, the plain copy is recorded, and the next
        // call tries again.
        try {
            sgpu::Ref<sgpu::Blob> blob, error;
            gpu::throwIfFailed(sgpu::serializeRootSignature(outlineRootSignatureDesc(), sgpu::RootSignatureVersion::V1_0,
                                                            blob.put(), error.put()),
                               "Selection outline root signature");
            post_.outline.root.reset();
            gpu::throwIfFailed(core_.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(),
                                                            post_.outline.root.put()),
                               "Selection outline root");
            loadOutlinePipeline("selection-outline-mask.dxil", post_.outline.mask);
            loadOutlinePipeline("selection-outline-draw.dxil", post_.outline.draw);
            post_.outline.constants = createBuffer(256, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                              "selection outline constants");
            post_.outline.ranges = createBuffer(kRangesBytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                           "selection outline ranges");
            // A key no generation is expected to reach, so the first use uploads the ranges.
            post_.outline.rangesKey = ~0ull;
        } catch (const std::exception& error) {
            // The pipeline is loaded before the two upload buffers are made. If a buffer failed
            // and this stayed set, the next frame would skip setup and use buffers that do not
            // exist.
            post_.outline.draw.reset();
            log_stream::writeLine(std::string("SELECTION OUTLINE unavailable: ") + error.what());
            recordPlainPresentCopy(target, source);
            return;
        }
    }
    // 5. The present-copy and mask buffers at the display's footprint and size.
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint64_t total = 0;
    // The copy layout may pad each row, so the buffer size comes from the device and not from
    // width times height.
    core_.device->getCopyableFootprints(source->getDesc(), 0, 1, 0, &footprint, nullptr, nullptr, &total);
    const auto W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    // The copy buffer must fit the layout exactly and is remade on any change of size, while the
    // mask buffer below only grows. After a shrink the larger mask stays, and the new W and H in
    // the constant block force it to be recomputed.
    if (!post_.outline.copyBuffer || post_.outline.copyBytes != total) {
        post_.outline.copyBuffer = createBuffer(total, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                           "selection outline present copy");
        post_.outline.copyBytes = total;
        post_.outline.maskValid = false;
    }
    // Widened before multiplying to avoid 32-bit overflow; 1920 by 1080 takes 8294400 bytes.
    const std::uint64_t maskBytes = static_cast<std::uint64_t>(W) * H * 4;
    if (!post_.outline.maskBuffer || post_.outline.maskBytes < maskBytes) {
        post_.outline.maskBuffer = createBuffer(maskBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                           "selection outline mask");
        post_.outline.maskBytes = maskBytes;
        post_.outline.maskValid = false;
    }
    // 6. The constant block.
    post_contract::OutlineConstants block{};
    for (int r = 0; r < 7; ++r)
        for (int k = 0; k < 3; ++k) block.rows[r][k] = post_.outline.camera[r][k];
    // The fourth lanes of the camera rows carry the integers, bit for bit: the size, then the
    // first instance and count of the primary range.
    block.rows[0][3] = wordAsFloat(W);
    block.rows[1][3] = wordAsFloat(H);
    block.rows[2][3] = wordAsFloat(static_cast<std::uint32_t>(post_.outline.primaryFirst));
    block.rows[3][3] = wordAsFloat(post_.outline.primaryCount);
    block.rows[4][3] = post_.outline.camera[4][3];
    block.rows[5][3] = post_.outline.camera[5][3];
    // The range count sits above the low eight bits, which are left for flags: three further
    // ranges give 768. The limit of 4096 ranges fits easily.
    std::uint32_t flags = static_cast<std::uint32_t>(post_.outline.further.size()) << 8;
    // The row pitch in 32-bit pixels: 7680 bytes become 1920. The draw kernel needs it because
    // rows in the copy buffer can be longer than the image.
    block.rows[8][3] = wordAsFloat(footprint.footprint.rowPitch / 4);
    for (int k = 0; k < 3; ++k) block.rows[9][k] = kOutlineColour[k];
    block.rows[9][3] = 1.0f;
    // 7. The further ranges of a new selection.
    bool rangesChanged = false;
    if (post_.outline.rangesKey != frame_.selectionGeneration) {
        void* mapped = nullptr;
        gpu::throwIfFailed(post_.outline.ranges->map(0, nullptr, &mapped), "Selection outline ranges");
        auto* pairs = static_cast<std::uint32_t*>(mapped);
        // Fits the buffer because setOutlineSelection refuses more than 4096 ranges. Entries after
        // the new count may be left from an earlier selection; the count in the flags lane marks
        // where the list ends.
        for (std::size_t i = 0; i < post_.outline.further.size(); ++i) {
            pairs[2 * i] = post_.outline.further[i].first;
            pairs[2 * i + 1] = post_.outline.further[i].count;
        }
        post_.outline.ranges->unmap(0, nullptr);
        post_.outline.rangesKey = frame_.selectionGeneration;
        rangesChanged = true;
    }
    // 8. Bounds of a selection of at most 65536 instances.
    std::vector<OutlineRange> all{{static_cast<std::uint32_t>(post_.outline.primaryFirst), post_.outline.primaryCount}};
    all.insert(all.end(), post_.outline.further.begin(), post_.outline.further.end());
    std::uint64_t instances = 0;
    // Summed in 64 bits, and overlapping ranges count twice, so the total can exceed the number of
    // distinct instances.
    for (const OutlineRange& r : all) instances += r.count;
    // The boxes are gathered on the CPU for every outlined frame, so very large selections go
    // without. The bounds flag then stays clear and rows 7 and 8 keep zero coordinates.
    if (instances <= kBoundsInstanceCap)
        if (const auto box = instanceBounds(all)) {
            for (int k = 0; k < 3; ++k) {
                // Widens each side by a thousandth of the extent, with the extent taken as at
                // least 1. A flat side gets 0.001 and one 500 long gets 0.5, so a flat selection
                // still has a box with some thickness.
                const float pad = std::max((*box)[3 + k] - (*box)[k], 1.0f) * 0.001f;
                block.rows[7][k] = (*box)[k] - pad;
                block.rows[8][k] = (*box)[3 + k] + pad;
            }
            flags |= post_contract::kOutlineBounds;
        }
    // Written after the bounds are decided, since the flag may have been added just above, and
    // before the comparison, which has to see it.
    block.rows[6][3] = wordAsFloat(flags);
    // 9. The mask is recomputed when something it depends on changed (the strength lane
    // is not compared).
    const bool recompute = forceMask || !post_.outline.maskValid || rangesChanged ||
                           std::memcmp(post_.outline.cachedBlock, block.rows, sizeof block) != 0;
    // Must stay ahead of the next line. The cached copy keeps zero in the strength lane, so a
    // fading outline reuses its mask; storing the strength first would make every later comparison
    // differ.
    std::memcpy(post_.outline.cachedBlock, block.rows, sizeof block);
    // Full strength becomes an opacity of 0.9.
    block.rows[7][3] = post_.outline.strength * 0.9f;
    void* mapped = nullptr;
    gpu::throwIfFailed(post_.outline.constants->map(0, nullptr, &mapped), "Selection outline constants");
    std::memcpy(mapped, &block, sizeof block);
    post_.outline.constants->unmap(0, nullptr);
    // 10. Bindings.
    core_.list->setComputeRootSignature(post_.outline.root.get());
    // Both pipelines were created with this root signature, so one set of bindings serves the mask
    // and the draw dispatch.
    core_.list->setComputeRootShaderResourceView(kStaticTlas, scene_.tlas->getGPUVirtualAddress());
    core_.list->setComputeRootShaderResourceView(kDynamicTlas, scene_.top.dynamicTlas->getGPUVirtualAddress());
    core_.list->setComputeRootConstantBufferView(kConstants, post_.outline.constants->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kMask, post_.outline.maskBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(kCopy, post_.outline.copyBuffer->getGPUVirtualAddress());
    core_.list->setComputeRootShaderResourceView(kRanges, post_.outline.ranges->getGPUVirtualAddress());
    // Groups of 8 by 8 pixels, rounded up: a height of 1080 gives 135 groups, 1081 gives 136.
    const std::uint32_t gx = (W + 7) / 8, gy = (H + 7) / 8;
    // 11. The mask.
    if (recompute) {
        core_.list->setPipelineState(post_.outline.mask.get());
        dispatchLogged(post_.outline.mask.get(), gx, gy, 1);
        post_.outline.maskValid = true;
        ++post_.outline.maskDispatches;
    }
    // 12. Copy, draw and copy into the target.
    uavBarrier(post_.outline.maskBuffer.get());
    transitionBarrier(source, ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopyDest);
    // The image goes through a buffer, which the draw kernel changes in place. The source is only
    // read, so the rendered image never contains the outline.
    sgpu::TextureCopyLocation toBuffer{post_.outline.copyBuffer.get(), sgpu::TextureCopyType::PlacedFootprint, 0, footprint};
    sgpu::TextureCopyLocation fromSource{source, sgpu::TextureCopyType::SubresourceIndex, 0, {}};
    core_.list->copyTextureRegion(&toBuffer, 0, 0, 0, &fromSource, nullptr);
    // The kernel writes to this buffer next, so it must leave the copy state first.
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::CopyDest, ResourceStates::UnorderedAccess);
    transitionBarrier(source, ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.list->setPipelineState(post_.outline.draw.get());
    dispatchLogged(post_.outline.draw.get(), gx, gy, 1);
    // The draw dispatch has to finish writing before the buffer is copied into the target.
    uavBarrier(post_.outline.copyBuffer.get());
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    transitionBarrier(target, ResourceStates::Common, ResourceStates::CopyDest);
    sgpu::TextureCopyLocation toTarget{target, sgpu::TextureCopyType::SubresourceIndex, 0, {}};
    sgpu::TextureCopyLocation fromBuffer{post_.outline.copyBuffer.get(), sgpu::TextureCopyType::PlacedFootprint, 0, footprint};
    core_.list->copyTextureRegion(&toTarget, 0, 0, 0, &fromBuffer, nullptr);
    transitionBarrier(target, ResourceStates::CopyDest, ResourceStates::Common);
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    post_.outline.drawn = true;
    // Records what the target now shows, so that presentSelectionOutline can tell whether another
    // present would change anything.
    post_.outline.drawnStrength = post_.outline.strength;
    post_.outline.drawnFirst = post_.outline.primaryFirst;
    post_.outline.drawnCount = post_.outline.primaryCount;
    post_.outline.drawnGeneration = frame_.selectionGeneration;
}

// Brings the outline up to date without tracing, and returns true only when it presented. It does
// nothing when the drawn strength, range and generation already match.
bool Renderer::presentSelectionOutline() {
    if (!renderedImageAvailable() || frame_.accumulation.highQuality) return false;
    if (isOutlineReady()) {
        if (post_.outline.drawn && post_.outline.drawnStrength == post_.outline.strength && post_.outline.drawnFirst == post_.outline.primaryFirst &&
            post_.outline.drawnCount == post_.outline.primaryCount && post_.outline.drawnGeneration == frame_.selectionGeneration)
            return false;
    } else if (!post_.outline.drawn) {
        // Neither ready nor drawn means the target is already plain. If an outline is still
        // showing, control goes on and the plain copy removes it.
        return false;
    }
    resetCommandList();
    // The mask is not forced, so a change of strength alone costs one draw dispatch and the
    // copies.
    recordPresentCopy(ensurePresentTarget(), false, nullptr);
    submitAndWait();
    submitPresentList("Selection outline present");
    return true;
}

// Returns the picture as shown, as tightly packed BGRA rows. With an outline it reads the copy
// buffer, which still holds the last outlined frame; without one the ordinary image readback is
// enough.
std::vector<std::uint8_t> Renderer::readPresentedPixels() {
    if (!post_.outline.drawn) return readImagePixels();
    const auto w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    sgpu::PlacedSubresourceFootprint footprint;
    // Only the offset and row pitch are needed here; the size was remembered in copyBytes when the
    // buffer was made.
    core_.device->getCopyableFootprints(core_.rayOutput->getDesc(), 0, 1, 0, &footprint, nullptr, nullptr, nullptr);
    ResourceRef readback = readbackBuffer(post_.outline.copyBytes);
    resetCommandList();
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, post_.outline.copyBuffer.get(), 0, post_.outline.copyBytes);
    transitionBarrier(post_.outline.copyBuffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    // The command list refers to this buffer until the GPU has finished, so a reference is kept
    // alongside it.
    core_.keptAlive.push_back(readback);
    submitAndWait();
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "Presented frame readback");
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    // Copied row by row to drop the padding at the end of each source row.
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(mapped) + footprint.offset +
                          static_cast<std::uint64_t>(y) * footprint.footprint.rowPitch;
        std::uint8_t* out = bgra.data() + static_cast<std::size_t>(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            // Swaps red and blue: the bytes 10, 20, 30 become 30, 20, 10. Alpha is set to opaque
            // whatever the buffer held.
            out[4 * x] = row[4 * x + 2];
            out[4 * x + 1] = row[4 * x + 1];
            out[4 * x + 2] = row[4 * x];
            out[4 * x + 3] = 255;
        }
    }
    // The empty range says that the CPU wrote nothing to the mapped memory.
    const sgpu::Range none{0, 0};
    readback->unmap(0, &none);
    return bgra;
}

// The image is encoded into a temporary path, and commit is reached only if encoding did not
// throw. The pixels are read first, so a failed readback never opens an output.
void Renderer::savePresentedFramePng(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bgra = readPresentedPixels();
    PendingOutput out(path, true);
    encodeSnapshotImage(out.temporaryPath(), SnapshotContainer::Png, static_cast<std::uint32_t>(core_.width),
                        static_cast<std::uint32_t>(core_.height), bgra.data(),
                        {"Presented frame image factory", "Presented frame stream", "Presented frame output"});
    out.commit();
}
