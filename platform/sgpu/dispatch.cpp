// Dispatch: bindings resolved by register against the root arguments, thread
// groups run in parallel on the device's dispatch threads (on its oneTBB arena while
// another queue's dispatch holds them), and the host table that kernels call for ray
// queries, texture access and atomics.

#include <oneapi/tbb/blocked_range3d.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"
#include "platform/sgpu/descriptors.h"
#include "platform/sgpu/dispatch_pool.h"
#include "platform/sgpu/factory.h"
#include "platform/sgpu/kernel_support.h"
#include "platform/sgpu/pipeline.h"
#include "platform/sgpu/resource.h"
#include "platform/sgpu/texel.h"

namespace sgpu {

namespace {

// Kernels compute with denormals flushed, as GPUs do: flush-to-zero and
// denormals-are-zero while a thread runs a kernel's groups, whichever thread of the
// arena it is; the thread's own setting is back afterwards.
class FlushDenormals {
public:
    // The two mode bits are OR-ed into the thread's saved control word, so its rounding mode and
    // exception masks stay as they were: 0x1F80 becomes 0x9FC0. The destructor writes back the
    // whole saved word.
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
};

// What hostReport gets back through SgpuDispatch::internal. Both pointers are borrowed, so the
// device and the manifest's entry string must outlive the run.
struct DispatchRecord {
    Device* device;
    const std::string* kernel;
};

// --- Texture access: the kernels' own inline code, for kernels that call the host table ---

void hostLoad(const SgpuView* v, std::uint32_t x, std::uint32_t y, std::uint32_t slice, std::uint32_t mip, float rgba[4]) {
    sgpu_kernel::loadTexel(v, x, y, slice, mip, rgba);
}

void hostSampleLevel(const SgpuView* v, const SgpuView* sampler, float u, float vv, std::uint32_t slice, float lod,
                     float rgba[4]) {
    // A view of another kind gives zero in all four channels and its sampler is not looked at. A
    // null pointer is not caught here but passed on to sampleLevel.
    if (v && v->kind != SGPU_VIEW_TEXTURE_SRV) {
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
        return;
    }
    sgpu_kernel::sampleLevel(v, sampler, u, vv, slice, lod, rgba);
}

void hostStore(const SgpuView* v, std::uint32_t x, std::uint32_t y, std::uint32_t slice, const float rgba[4]) {
    // Coordinates are relative to the view, and a store outside it is dropped without a message.
    // There is no mip argument: the store goes to the view's first mip.
    if (!v || v->kind != SGPU_VIEW_TEXTURE_UAV || x >= v->width || y >= v->height || slice >= v->arraySize) return;
    auto f = static_cast<Format>(v->format);
    std::uint8_t* p = nullptr;
    if (v->data) {
        // Byte offsets add up from slice, row and texel: slice 1, y 2, x 3 with a slice pitch of
        // 65536, a row pitch of 256 and a stride of 4 gives 65536 + 512 + 12 = 66060.
        p = v->data + slice * v->slicePitch + static_cast<std::uint64_t>(y) * v->rowPitch + static_cast<std::uint64_t>(x) * v->stride;
    } else if (v->resource) {
        const auto& r = *static_cast<const Resource*>(v->resource);
        // Reserved textures have their address looked up texel by texel. The subresource index
        // counts mips first, then slices: firstMip 1, firstSlice 2, slice 1 in a resource of 5
        // mips is 1 + 3 * 5 = 16.
        if (r.reserved())
            p = r.tiledBlockAddress(v->firstMip + (v->firstSlice + slice) * r.getDesc().mipLevels, x, y);
    }
    // p is still null when the view has neither data nor a reserved resource, or when the lookup
    // found no address; the store is then dropped.
    if (p) texel::encode(f, rgba, p);
}

// Gives null for a null view and for one that carries no structure. The four trace functions below
// turn that into a result of 0 and leave the hit output unwritten.
inline const AccelerationStructure* accelOf(const SgpuView* view) {
    return view && view->accel ? static_cast<const AccelerationStructure*>(view->accel) : nullptr;
}

int hostTraceRay(const SgpuView* accel, const SgpuRay* ray, const SgpuQuery* query, SgpuHit* hit) {
    const AccelerationStructure* as = accelOf(accel);
    return as && ray ? as->trace(*ray, query, hit) : 0;
}

int hostOccluded(const SgpuView* accel, const SgpuRay* ray, const SgpuQuery* query, SgpuHit* hit) {
    const AccelerationStructure* as = accelOf(accel);
    return as && ray ? as->occluded(*ray, query, hit) : 0;
}

std::uint64_t hostTraceRays(const SgpuView* accel, const SgpuRayBatch* rays, const SgpuQuery* query, SgpuHit* hits) {
    const AccelerationStructure* as = accelOf(accel);
    return as && rays ? as->traceBatch(*rays, query, hits) : 0;
}

std::uint64_t hostOccludedRays(const SgpuView* accel, const SgpuRayBatch* rays, const SgpuQuery* query, SgpuHit* hits) {
    const AccelerationStructure* as = accelOf(accel);
    return as && rays ? as->occludedBatch(*rays, query, hits) : 0;
}

// The kernel atomics are relaxed: the one word is updated indivisibly, but no order is promised
// for other memory. Each returns the value from before the operation.
std::uint32_t atomicAddU32(std::uint32_t* p, std::uint32_t v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }
std::uint32_t atomicMinU32(std::uint32_t* p, std::uint32_t v) {
    std::uint32_t old = __atomic_load_n(p, __ATOMIC_RELAXED);
    // A failed exchange reloads old, so the comparison is made again with the current value; the
    // loop also absorbs spurious failures of the weak form. With 7 in memory, v = 5 stores 5 and
    // returns 7, while v = 9 stores nothing and returns 7.
    while (v < old && !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
    return old;
}
std::uint32_t atomicMaxU32(std::uint32_t* p, std::uint32_t v) {
    std::uint32_t old = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (v > old && !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
    return old;
}
std::uint32_t atomicCasU32(std::uint32_t* p, std::uint32_t expected, std::uint32_t v) {
    // The strong form is needed because there is no retry: a spurious failure would leave the
    // expected value in place and look like success to the caller. On a real failure expected is
    // overwritten with the value found, so returning it is right in both cases.
    __atomic_compare_exchange_n(p, &expected, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return expected;
}
float atomicAddF32(float* p, float v) {
    std::uint32_t* w = reinterpret_cast<std::uint32_t*>(p);
    std::uint32_t old = __atomic_load_n(w, __ATOMIC_RELAXED);
    for (;;) {
        float f;
        std::memcpy(&f, &old, 4);
        float n = f + v;
        std::uint32_t nw;
        std::memcpy(&nw, &n, 4);
        // The exchange compares bit patterns, not floats. A float comparison would never succeed
        // on a NaN, and the loop would not end. After a failure old holds the new bits and the sum
        // is computed afresh.
        if (__atomic_compare_exchange_n(w, &old, nw, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return f;
    }
}

std::uint64_t atomicAddU64(std::uint64_t* p, std::uint64_t v) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }

void hostReport(const SgpuDispatch* d, const char* message) {
    // Without a dispatch or its record there is no device to report to, so the message is dropped.
    // A null message still reports the kernel's name.
    if (!d || !d->internal) return;
    auto* rec = static_cast<const DispatchRecord*>(d->internal);
    rec->device->message(MessageCategory::Shader, MessageSeverity::Error, message_id::kKernel,
                         "kernel " + *rec->kernel + ": " + (message ? message : ""));
}

// Filled by position, so the order must match the members of SgpuHost. Several entries share a
// signature, such as the add, min and max atomics, and swapping those would still compile.
const SgpuHost kHost = {
    SGPU_KERNEL_ABI_VERSION, sizeof(SgpuHost), hostTraceRay, hostOccluded, hostLoad, hostSampleLevel, hostStore,
    atomicAddU32, atomicMinU32, atomicMaxU32, atomicCasU32, atomicAddF32, atomicAddU64, hostReport,
    hostTraceRays, hostOccludedRays,
};

bool kindFits(char type, std::uint32_t kind) {
    // A null descriptor fits every register type. Below, any type letter other than t, u and b is
    // taken as a sampler register.
    if (kind == SGPU_VIEW_NULL) return true;
    switch (type) {
    case 't': return kind == SGPU_VIEW_BUFFER_SRV || kind == SGPU_VIEW_TEXTURE_SRV || kind == SGPU_VIEW_ACCELERATION_STRUCTURE;
    case 'u': return kind == SGPU_VIEW_BUFFER_UAV || kind == SGPU_VIEW_TEXTURE_UAV;
    case 'b': return kind == SGPU_VIEW_CBV;
    default: return kind == SGPU_VIEW_SAMPLER;
    }
}

std::string stateText(ResourceStates s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(s));
    return buf;
}

// Checks the subresources a table-bound SRV or UAV reaches: shader-resource views need
// the non-pixel shader-resource state, UAVs the unordered-access state (the common
// state promotes to reads, and for buffers and simultaneous-access textures to UAVs
// too), and no split barrier may be in flight. Reports the first wrong subresource
// and returns false then; UAVs go into `uavBound` for the hazard check.
template <typename Report>
bool checkViewState(const SgpuView& v, char type, const std::string& reg, Report& report,
                    std::vector<std::pair<const Resource*, std::string>>* uavBound) {
    bool srv = v.kind == SGPU_VIEW_BUFFER_SRV || v.kind == SGPU_VIEW_TEXTURE_SRV;
    bool uav = v.kind == SGPU_VIEW_BUFFER_UAV || v.kind == SGPU_VIEW_TEXTURE_UAV;
    if (!v.resource || (!srv && !uav) || type == 's') return true;
    const auto& r = *static_cast<const Resource*>(v.resource);
    // Noted before the heap type and state tests, so the hazard check also sees UAVs on other
    // heaps and those whose state turns out wrong.
    if (uav) uavBound->emplace_back(&r, reg);
    if (r.heapType() != HeapType::Default) return true;
    bool buffer = r.getDesc().dimension == ResourceDimension::Buffer;
    bool promotable = srv || buffer || any(r.getDesc().flags & ResourceFlags::AllowSimultaneousAccess);
    ResourceStates needed = srv ? ResourceStates::NonPixelShaderResource : ResourceStates::UnorderedAccess;
    std::uint32_t mips = std::max<std::uint32_t>(1, r.getDesc().mipLevels);
    // A buffer has a single state at subresource 0. A texture view walks its own slices and mips:
    // firstMip 1 with 2 levels and firstSlice 1 with 2 slices, in a resource of 4 mips, checks
    // subresources 5, 6, 9 and 10.
    std::uint32_t slices = buffer ? 1 : v.arraySize, levels = buffer ? 1 : v.mipLevels;
    for (std::uint32_t s = 0; s < slices; ++s)
        for (std::uint32_t m = 0; m < levels; ++m) {
            std::uint32_t sub = buffer ? 0 : v.firstMip + m + (v.firstSlice + s) * mips;
            std::string where = r.stateCount() > 1 ? " (subresource " + std::to_string(sub) + ")" : "";
            if (r.splitPending(sub)) {
                report(message_id::kResourceState, "'" + r.name() + "'" + where + " is bound at " + reg +
                                                       " while a split barrier on it has not ended");
                return false;
            }
            ResourceStates now = r.state(sub);
            // One matching bit is enough, so a resource in a combined read state passes if the
            // needed state is part of it.
            if (any(now & needed) || (now == ResourceStates::Common && promotable)) continue;
            report(message_id::kResourceState, "'" + r.name() + "'" + where + " is in state " + stateText(now) + " but " +
                                                   reg + (srv ? " reads it as a shader resource"
                                                              : " needs it in the unordered-access state"));
            return false;
        }
    return true;
}

// Texel reads of a dispatch that found their tile unmapped (dispatches running at the same
// time on other queues may add theirs): zeros at tiled resources tier 2, a fault below it.
void reportUnmappedReads(const Device& device, const std::string& kernel, std::uint64_t reads) {
    if (reads == 0) return;
    const bool defined = device.adapter()->config().tiledResourcesTier >= TiledResourcesTier::Tier2;
    device.message(MessageCategory::Execution, defined ? MessageSeverity::Warning : MessageSeverity::Error,
                   message_id::kUnmappedTileRead,
                   "dispatch of " + kernel + ": texel reads from unmapped tiles: " + std::to_string(reads) + " (" +
                       (defined ? "read as zero" : "undefined below tiled resources tier 2") + ")");
}

} // namespace

const SgpuHost& hostTable() { return kHost; }

namespace commands {

namespace {

// A dispatch bound against its root arguments and checked, ready to run: its views, what
// keeps their resources alive while it runs, and the groups it runs.
struct BoundDispatch {
    const KernelManifest* manifest = nullptr;
    // Views built while binding, one slot per binding. It is sized once and must not grow
    // afterwards, because views holds pointers to its elements.
    std::vector<SgpuView> synth;
    // Each entry points either into synth or straight into a descriptor heap, whose descriptors
    // are then read in place while the kernel runs.
    std::vector<const SgpuView*> views;
    std::vector<std::uint32_t> counts;
    std::vector<std::shared_ptr<AccelerationStructure>> accels;
    std::vector<Ref<Resource>> holds;
    DispatchRecord record{};
    // Points into views, counts and record of this same object, so a bound dispatch has to stay
    // where it was bound. runDispatches therefore keeps each one behind a unique_ptr, and its sort
    // moves only the pointers.
    SgpuDispatch d{};
    SgpuKernelEntry entry = nullptr;
    std::uint32_t passConstant = 0;
    std::uint32_t running[3] = {0, 0, 0};
    GroupBox3 box;
    bool validating = false;
    // Widened before multiplying: 2048 x 2048 x 1024 groups are 2^32, which would wrap to 0 in 32
    // bits.
    std::uint64_t groupCount() const { return std::uint64_t(running[0]) * running[1] * running[2]; }
    // Called by several threads at once with separate boxes. All share d; the range and the
    // denormal setting belong to the call, since any thread may pick up a box.
    void runGroups(const GroupBox3& b) const {
        FlushDenormals flush;
        SgpuGroupRange g;
        for (int k = 0; k < 3; ++k) {
            g.begin[k] = b.begin[k];
            g.end[k] = b.end[k];
        }
        entry(&d, &g);
    }
};

// Binds a dispatch; false when it runs no group (it is noted in the dispatch log then).
bool bindDispatch(ExecContext& cx, const DispatchJob& job, BoundDispatch& bound) {
    Device& device = *cx.device;
    const PipelineState& pso = *job.pipeline;
    const KernelManifest& m = pso.manifest();
    // Runs parallel to the manifest's bindings: sources[i] says where the view of bindings[i]
    // comes from.
    const std::vector<RegisterSource>& sources = pso.sources();
    const RootSignatureDesc& rs = pso.rootSignature()->desc();
    std::size_t n = m.bindings.size();
    bound.manifest = &m;
    std::vector<SgpuView>& synth = bound.synth;
    std::vector<const SgpuView*>& views = bound.views;
    std::vector<std::uint32_t>& counts = bound.counts;
    std::vector<std::shared_ptr<AccelerationStructure>>& accels = bound.accels;
    std::vector<Ref<Resource>>& holds = bound.holds;
    synth.resize(n);
    views.resize(n);
    counts.resize(n);
    auto report = [&](std::uint32_t id, const std::string& text) {
        device.message(MessageCategory::Execution, MessageSeverity::Error, id, "dispatch of " + m.entry + ": " + text);
    };
    // With the debug layer on: states of table-bound views, and UAV accesses against the
    // UAV writes of earlier dispatches of the list.
    const bool validating = device.infoQueue() != nullptr;
    // Counted for every dispatch bound in this context, even one that runs no group, so the
    // numbers in hazard messages follow the order of binding.
    std::uint32_t dispatchNumber = ++cx.dispatches;
    std::vector<std::pair<const Resource*, std::string>> uavBound;
    for (std::size_t i = 0; i < n; ++i) {
        const KernelBinding& b = m.bindings[i];
        const RegisterSource& s = sources[i];
        std::string reg = std::string(1, b.type) + std::to_string(b.reg);
        counts[i] = b.count;
        // Every binding starts at its own empty view. The error paths below leave it there or put
        // it back, so after a report the dispatch goes on with that view.
        views[i] = &synth[i];
        // For a static sampler, s.parameter indexes the root signature's sampler list rather than
        // the root arguments, so no argument is looked up.
        const RootArgument* arg = s.kind == RegisterSource::Kind::StaticSampler ? nullptr : &job.root[s.parameter];
        if (arg && !arg->set) {
            report(message_id::kUnboundRootParameter, "root parameter " + std::to_string(s.parameter) + " (" + reg + ") was never set");
            continue;
        }
        switch (s.kind) {
        case RegisterSource::Kind::RootConstants:
            synth[i].kind = SGPU_VIEW_CBV;
            // The view points at the constants inside the job, with no copy, so the job must live
            // until the groups have run. The size is in bytes: 4 constants make 16.
            synth[i].data = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(arg->constants.data()));
            synth[i].size = arg->constants.size() * 4;
            break;
        case RegisterSource::Kind::RootDescriptor: {
            // A null address is not an error: the binding keeps its empty view and nothing is
            // reported.
            if (!arg->address) break;
            Ref<Resource> r = device.resourceAt(arg->address);
            if (!r) {
                report(message_id::kOutOfBounds, reg + " holds an address of no live resource");
                break;
            }
            // GPU virtual addresses are compared with host pointers directly: the offset is the
            // distance from the start of the resource's host memory.
            std::uint64_t offset = arg->address - reinterpret_cast<std::uintptr_t>(r->data());
            if (b.type == 't') {
                // A structure stored at exactly this offset takes precedence over reading the
                // memory as a raw buffer. The view holds only a raw pointer, taken before the
                // move; accels and holds keep the structure and its buffer alive during the run.
                if (auto as = r->accelAt(offset)) {
                    synth[i].kind = SGPU_VIEW_ACCELERATION_STRUCTURE;
                    synth[i].accel = as.get();
                    synth[i].data = r->data() + offset;
                    accels.push_back(std::move(as));
                    holds.push_back(r);
                    break;
                }
            }
            synth[i].kind = b.type == 'u' ? SGPU_VIEW_BUFFER_UAV : b.type == 't' ? SGPU_VIEW_BUFFER_SRV : SGPU_VIEW_CBV;
            synth[i].data = r->addressable() ? r->data() + offset : nullptr;
            // Reach from the address to the end of the resource: width 1024 at offset 256 leaves
            // 768. The comparison keeps the unsigned subtraction from wrapping when the offset
            // lies past the end.
            synth[i].size = r->getDesc().width > offset ? r->getDesc().width - offset : 0;
            synth[i].stride = 4;
            synth[i].flags = SGPU_VIEW_FLAG_RAW;
            synth[i].resource = r.get();
            synth[i].serial = r->serial();
            if (b.type == 'u' && r->heapType() == HeapType::Default && r->state() != ResourceStates::UnorderedAccess &&
                !(r->state() == ResourceStates::Common))
                report(message_id::kResourceState, "'" + r->name() + "' is bound for writing at " + reg +
                                                       " but is not in the unordered-access state");
            if (validating && r->splitPending(0))
                report(message_id::kResourceState,
                       "'" + r->name() + "' is bound at " + reg + " while a split barrier on it has not ended");
            if (b.type == 'u') uavBound.emplace_back(r.get(), reg);
            // Has to come last, as the lines above still use r. The view's resource pointer is not
            // counted, so this reference is what keeps the resource alive.
            holds.push_back(std::move(r));
            break;
        }
        case RegisterSource::Kind::Table: {
            // The table's pointer is the address of its first SgpuView, and tableOffset counts
            // descriptors, not bytes.
            std::uint64_t base = arg->table.ptr + static_cast<std::uint64_t>(s.tableOffset) * sizeof(SgpuView);
            const DescriptorHeap* heap = nullptr;
            for (const auto& h : job.heaps)
                if (h->contains(base, b.count)) heap = h.get();
            if (!heap) {
                report(message_id::kOutOfBounds, reg + " reaches outside the descriptor heaps set on the list");
                break;
            }
            DescriptorHeapType wanted = b.type == 's' ? DescriptorHeapType::Sampler : DescriptorHeapType::CbvSrvUav;
            if (heap->getDesc().type != wanted) {
                report(message_id::kDescriptorHeapType, reg + " reaches into a " +
                                                            std::string(b.type == 's' ? "CBV/SRV/UAV" : "sampler") +
                                                            " heap, not a " + (b.type == 's' ? "sampler" : "CBV/SRV/UAV") + " heap");
                break;
            }
            const auto* v = reinterpret_cast<const SgpuView*>(base);
            views[i] = v;
            // Array bindings hand the kernel the heap's descriptors as they are. They are walked
            // only with GPU-based validation on, and the walk ends at the first bad element, so a
            // binding gives at most one such message.
            if (b.count != 1) {
                // GPU-based validation walks whole arrays (the bindless ranges) for stale descriptors
                // and for resources in the wrong state.
                if (debug::gpuBasedValidationEnabled())
                    for (std::uint32_t k = 0; k < b.count; ++k) {
                        std::string at = reg + "[" + std::to_string(k) + "]";
                        if (v[k].serial && !device.isLiveSerial(v[k].serial)) {
                            report(message_id::kDescriptorKind, at + " holds a descriptor of a destroyed resource");
                            break;
                        }
                        if (validating && !checkViewState(v[k], b.type, at, report, &uavBound)) break;
                    }
                break;
            }
            // Single descriptors are checked: kind, and that the resource still lives.
            if (!kindFits(b.type, v->kind)) {
                report(message_id::kDescriptorKind, reg + " holds a descriptor of another kind");
                // Back to the empty view, so that the kernel does not interpret a descriptor of
                // the wrong kind.
                views[i] = &synth[i];
                break;
            }
            // Must precede checkViewState, which dereferences the view's resource pointer. Serials
            // from nextSerial start at 1, so 0 means the view tracks no resource.
            if (v->serial && !device.isLiveSerial(v->serial)) {
                report(message_id::kDescriptorKind, reg + " holds a descriptor of a destroyed resource");
                views[i] = &synth[i];
                break;
            }
            if (validating) checkViewState(*v, b.type, reg, report, &uavBound);
            if (v->kind == SGPU_VIEW_ACCELERATION_STRUCTURE) {
                // Works on a copy: the structure is looked up again by address, and the descriptor
                // in the heap stays unchanged. If none is there now, accel is null and traces
                // through this view return 0.
                synth[i] = *v;
                auto as = accelAt(device, reinterpret_cast<std::uintptr_t>(v->data));
                synth[i].accel = as.get();
                if (as) accels.push_back(std::move(as));
                views[i] = &synth[i];
            }
            break;
        }
        case RegisterSource::Kind::StaticSampler: {
            // The root signature's checks let only valid samplers through.
            std::string unused;
            samplerView(staticSamplerDesc(rs.staticSamplers[s.parameter]), &synth[i], &unused);
            break;
        }
        case RegisterSource::Kind::None:
            break;
        }
    }
    if (validating) {
        // A UAV another dispatch wrote is read here without a UAV barrier between them.
        std::set<const Resource*> reported;
        // The set limits this to one message per resource, however many registers it is bound at.
        for (const auto& [r, reg] : uavBound) {
            auto it = cx.uavWrites.find(r);
            if (it != cx.uavWrites.end() && it->second != dispatchNumber && reported.insert(r).second)
                report(message_id::kUavHazard, "'" + r->name() + "' is read through " + reg + " after dispatch " +
                                                   std::to_string(it->second) +
                                                   " of the list wrote it through a UAV, with no UAV barrier between");
        }
        // Recorded only after the check, so a resource bound at two registers of one dispatch is
        // not reported against itself. Every bound UAV counts as written, whether or not the
        // kernel stores to it.
        for (const auto& entry : uavBound) cx.uavWrites[entry.first] = dispatchNumber;
    }
    std::uint32_t& passConstant = bound.passConstant;
    // The first 32-bit constants parameter decides, even when it was not set; the value then stays
    // 0 and later parameters are not tried.
    for (std::size_t p = 0; p < rs.parameters.size() && p < job.root.size(); ++p)
        if (rs.parameters[p].parameterType == RootParameterType::Constants32Bit) {
            if (job.root[p].set && !job.root[p].constants.empty()) passConstant = job.root[p].constants[0];
            break;
        }
    std::uint32_t first[3], last[3];
    std::uint32_t* running = bound.running;
    for (int k = 0; k < 3; ++k) {
        // last is clamped before first, so the subtraction cannot wrap. With 8 groups, a range of
        // 6 to 20 becomes 6 to 8 and runs 2; a range of 10 to 20 becomes 8 to 8 and runs none.
        last[k] = std::min(job.last[k], job.groups[k]);
        first[k] = std::min(job.first[k], last[k]);
        running[k] = last[k] - first[k];
    }
    // Tested only after binding, so a dispatch without groups still has its binding errors
    // reported and its UAVs marked as written.
    if (running[0] == 0 || running[1] == 0 || running[2] == 0) {
        device.noteDispatch(m.entry, passConstant, running, 0.0);
        return false;
    }
    bound.validating = validating;
    bound.record = DispatchRecord{&device, &m.entry};
    SgpuDispatch& d = bound.d;
    d.host = &kHost;
    d.bindings = views.data();
    d.bindingCounts = counts.data();
    d.bindingCount = static_cast<std::uint32_t>(n);
    for (int k = 0; k < 3; ++k) {
        // The kernel is told the full group count of the dispatch, while the box holds just the
        // part that runs now.
        d.groupCount[k] = job.groups[k];
        d.groupSize[k] = m.groupSize[k];
        bound.box.begin[k] = first[k];
        bound.box.end[k] = last[k];
    }
    d.internal = &bound.record;
    bound.entry = pso.entry();
    return true;
}

unsigned allowedThreads() {
    // Passes oneTBB's current parallelism limit on to the dispatch pool, never less than one
    // thread.
    return static_cast<unsigned>(
        std::max<std::size_t>(1, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

// Runs a bound dispatch's groups on the arena's threads: while another queue's dispatch
// holds the device's dispatch threads.
void runOnArena(Device& device, const BoundDispatch& b) {
    // execute and parallel_for both return only when the work is done, so capturing the dispatch
    // by reference is sound.
    device.arena().execute([&] {
        const GroupBox3& box = b.box;
        // blocked_range3d takes pages, rows, then columns, so z comes first and x last. The grain
        // applies to x: a range no wider than it is not split further in that direction. The body
        // below maps the axes back.
        const tbb::blocked_range3d<std::uint32_t> groups(box.begin[2], box.end[2], 1, box.begin[1], box.end[1], 1,
                                                         box.begin[0], box.end[0], b.manifest->grain);
        tbb::parallel_for(groups, [&](const tbb::blocked_range3d<std::uint32_t>& r) {
            GroupBox3 g;
            g.begin[0] = r.cols().begin();
            g.end[0] = r.cols().end();
            g.begin[1] = r.rows().begin();
            g.end[1] = r.rows().end();
            g.begin[2] = r.pages().begin();
            g.end[2] = r.pages().end();
            b.runGroups(g);
        });
    });
}

double millisecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

void runDispatch(ExecContext& cx, const DispatchJob& job) {
    Device& device = *cx.device;
    BoundDispatch b;
    if (!bindDispatch(cx, job, b)) return;
    const KernelManifest& m = *b.manifest;
    const auto started = std::chrono::steady_clock::now();
    // The device's counter only grows, so a dispatch's own reads are the difference between two
    // samples; this one must be taken before any group runs.
    const std::uint64_t unmappedBefore = b.validating ? device.unmappedTileReads() : 0;
    // Ranges hold at least the manifest's grain of groups along x (one by default). The
    // device's dispatch threads take them; a dispatch from another queue meanwhile runs on
    // the arena.
    const DispatchPool::Body runBox = [&](const GroupBox3& g) { b.runGroups(g); };
    // A false result has to mean that no group has run, because the arena then runs the whole box.
    if (!device.dispatchPool().tryRun(b.box, m.grain, allowedThreads(), runBox, cx.dispatchFollows)) runOnArena(device, b);
    device.noteDispatch(m.entry, b.passConstant, b.running, millisecondsSince(started));
    if (b.validating) reportUnmappedReads(device, m.entry, device.unmappedTileReads() - unmappedBefore);
}

void runDispatches(ExecContext& cx, const std::vector<const DispatchJob*>& jobs) {
    Device& device = *cx.device;
    std::vector<std::unique_ptr<BoundDispatch>> bound;
    // All jobs are bound in their given order before any group runs, so dispatch numbers and
    // hazard checks follow that order; the sort below affects only running and logging.
    for (const DispatchJob* job : jobs) {
        auto b = std::make_unique<BoundDispatch>();
        if (bindDispatch(cx, *job, *b)) bound.push_back(std::move(b));
    }
    if (bound.empty()) return;
    // Fewest groups first, with ties left in job order: counts of 64, 8, 64 become 8 and then the
    // two 64s as they came.
    std::stable_sort(bound.begin(), bound.end(), [](const auto& a, const auto& b) { return a->groupCount() < b->groupCount(); });
    // Every entry has the same value here, as it depends only on the device.
    const bool validating = bound.front()->validating;
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t unmappedBefore = validating ? device.unmappedTileReads() : 0;
    // Each dispatch's time runs from the wave's start to the end of its last range.
    std::vector<std::atomic<std::int64_t>> finished(bound.size());
    std::vector<DispatchPool::Body> bodies;
    // parts keeps pointers to the elements of bodies, so the vector must not reallocate while it
    // is filled.
    bodies.reserve(bound.size());
    std::vector<DispatchPool::Part> parts;
    for (std::size_t i = 0; i < bound.size(); ++i) {
        finished[i] = 0;
        // The index is captured by value because it changes with the loop; everything else
        // outlives the run and is captured by reference.
        bodies.emplace_back([&, i](const GroupBox3& g) {
            bound[i]->runGroups(g);
            const std::int64_t at = (std::chrono::steady_clock::now() - started).count();
            std::int64_t seen = finished[i].load(std::memory_order_relaxed);
            // Ranges finish in any order on several threads, so only a later time replaces the
            // stored one: ends at 5 and 9 leave 9, whichever thread stores first.
            while (at > seen && !finished[i].compare_exchange_weak(seen, at, std::memory_order_relaxed)) {}
        });
        parts.push_back(DispatchPool::Part{bound[i]->box, bound[i]->manifest->grain, &bodies.back()});
    }
    // When the pool does not take the wave, its dispatches run one after another on the arena.
    // Times still count from the wave's start: runs of 2 ms and 3 ms are logged as 2 and 5.
    if (!device.dispatchPool().tryRunAll(parts, allowedThreads(), cx.dispatchFollows)) {
        for (std::size_t i = 0; i < bound.size(); ++i) {
            runOnArena(device, *bound[i]);
            finished[i] = (std::chrono::steady_clock::now() - started).count();
        }
    }
    for (std::size_t i = 0; i < bound.size(); ++i) {
        // The stored values are raw ticks of the steady clock and need its duration type to become
        // milliseconds. Relaxed loads are enough, as all ranges have ended by now.
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::duration(finished[i].load(std::memory_order_relaxed)))
                              .count();
        device.noteDispatch(bound[i]->manifest->entry, bound[i]->passConstant, bound[i]->running, ms);
    }
    // Texel reads from unmapped tiles are told once for the wave, under its first kernel.
    if (validating) reportUnmappedReads(device, bound.front()->manifest->entry, device.unmappedTileReads() - unmappedBefore);
}

void runIndirect(ExecContext& cx, const IndirectJob& job) {
    std::uint32_t n = job.maxCount;
    if (job.count) {
        std::uint32_t c = 0;
        // If the count cannot be read, c stays 0 and nothing runs. The buffer can only lower the
        // number: with maxCount 4, a count of 9 gives 4 and a count of 2 gives 2.
        if (const std::uint8_t* p = job.count->bytesAt(job.countOffset)) std::memcpy(&c, p, 4);
        n = std::min(n, c);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = job.arguments->bytesAt(job.argumentOffset + static_cast<std::uint64_t>(i) * job.stride);
        // Ends the whole call, whereas a record with too many groups is only skipped.
        if (!p) break;
        // Each record starts from a fresh copy of the template and replaces its three 32-bit group
        // counts, 12 bytes in all. The template's first and last still apply and are clamped to
        // these counts when binding.
        DispatchJob d = job.dispatch;
        std::memcpy(d.groups, p, 12);
        if (d.groups[0] > 65535 || d.groups[1] > 65535 || d.groups[2] > 65535) {
            cx.device->message(MessageCategory::Execution, MessageSeverity::Error, message_id::kOutOfBounds,
                               "executeIndirect: argument record " + std::to_string(i) + " asks for more than 65535 groups");
            continue;
        }
        // Every record is bound anew, so it takes its own dispatch number, and with validation on,
        // records that share a UAV are checked against each other.
        runDispatch(cx, d);
    }
}

} // namespace commands
} // namespace sgpu
