// Recording of command lists: arguments are checked here, where the caller can
// be told; what they touch is held until the recording retires.

#include "platform/sgpu/command_list.h"

#include <array>
#include <cstring>

#include "platform/sgpu/accel.h"
#include "platform/sgpu/commands.h"
#include "platform/sgpu/descriptors.h"
#include "platform/sgpu/exec_internal.h"
#include "platform/sgpu/pipeline.h"
#include "platform/sgpu/resource.h"
#include "platform/sgpu/root_signature.h"

namespace sgpu {

// The call only decides whether the allocator may be used again: any list still counted in
// inFlight_ makes it fail, and nothing is freed or cleared here. On a removed device that failure
// is returned first, whatever the count says.
HRESULT CommandAllocator::reset() {
    if (HRESULT r = device_->failIfRemoved("CommandAllocator::reset"); failed(r)) return r;
    if (inFlight_.load() > 0)
        return device_->fail(hr::Fail, MessageCategory::Execution,
                             "CommandAllocator::reset: '" + name() + "' still has a list executing on the GPU");
    return hr::Ok;
}

// A new list starts out open, because reset() clears closed_ and makes the first Recording.
// reset() leaves type_ alone, so the list keeps its type through all its recordings.
CommandList::CommandList(Device* device, CommandListType type, CommandAllocator* allocator, PipelineState* state)
    : DeviceChild(device), type_(type) {
    reset(allocator, state);
}

// Both checks run before any member changes, so a refused reset leaves the list exactly as it was.
// After that the list is open, free of earlier errors and has an empty recording.
HRESULT CommandList::reset(CommandAllocator* allocator, PipelineState* initialState) {
    if (HRESULT r = device_->failIfRemoved("CommandList::reset"); failed(r)) return r;
    if (!allocator) return device_->fail(hr::InvalidArg, MessageCategory::Execution, "CommandList::reset: no allocator");
    allocator_ = Ref<CommandAllocator>::share(allocator);
    closed_ = false;
    invalidReason_.clear();
    // A new object is made instead of emptying the old one, so whoever still shares the previous
    // Recording keeps its contents.
    recording_ = std::make_shared<Recording>();
    // The recording shares ownership of the allocator, so it stays alive with the recording even
    // after the list is reset onto another one.
    recording_->allocator = allocator_;
    // Bindings do not carry over between recordings. Only the pipeline can be preset here; with a
    // null initialState, dispatchReady() refuses until setPipelineState() is called.
    rootSignature_.reset();
    pipeline_ = Ref<PipelineState>::share(initialState);
    root_.clear();
    heaps_.clear();
    return hr::Ok;
}

// Recording methods return void, so this is where their errors reach the caller as a result code.
// Once an invalid call was recorded, close() fails with the reason of the first one.
HRESULT CommandList::close() {
    if (HRESULT r = device_->failIfRemoved("CommandList::close"); failed(r)) {
        // The list counts as closed even when the device is gone, so later recording calls are
        // turned away by recordable().
        closed_ = true;
        return r;
    }
    if (closed_)
        return device_->fail(hr::Fail, MessageCategory::Execution, "CommandList::close: '" + name() + "' is already closed");
    // This is set before the invalid check, so a list that fails to close is closed all the same.
    // A second close() then reports "already closed" instead of the recorded reason.
    closed_ = true;
    recording_->breadcrumbs->commandListName = name();
    if (!invalidReason_.empty())
        return device_->fail(hr::InvalidArg, MessageCategory::Execution,
                             "CommandList::close: '" + name() + "' recorded an invalid call: " + invalidReason_);
    return hr::Ok;
}

// Ownership of the recording moves to the caller, and a fresh one takes its place so that
// recording_ stays non-null for members that dereference it. A second take before the next reset()
// therefore yields an empty recording, not the same commands again.
std::shared_ptr<Recording> CommandList::takeRecording() {
    if (!invalidReason_.empty()) return nullptr; // an invalid list never runs
    auto rec = std::move(recording_);
    recording_ = std::make_shared<Recording>(); // until the next reset
    return rec;
}

// Recording methods pass through this gate before they touch recording_. A call on a closed list
// also spoils what was recorded before: if close() returned Ok and dispatch() follows,
// invalidReason_ is set and takeRecording() gives nullptr until the next reset().
bool CommandList::recordable(const char* call) {
    if (closed_) {
        invalid(std::string(call) + " on a closed list");
        return false;
    }
    return true;
}

// Only the first reason is kept for close(), while every reason is sent as a message and stored as
// the last failure. Recording is not stopped, since recordable() looks at closed_ alone, so later
// calls are still checked and reported.
void CommandList::invalid(const std::string& reason) {
    if (invalidReason_.empty()) invalidReason_ = reason;
    device_->message(MessageCategory::Execution, MessageSeverity::Error, message_id::kInvalidArgument,
                     "list '" + name() + "': " + reason);
    detail::setLastFailure(reason);
}

// Commands capture raw pointers, and the reference taken here is what keeps those objects alive as
// long as the recording. Null is accepted so that callers can pass optional objects unchecked.
// Holding an object twice adds two entries.
void CommandList::hold(Object* object) {
    if (!object) return;
    recording_->holds.push_back(Ref<Object>::share(object));
    // This list stores plain pointers; they stay valid because the line above put a reference into
    // holds of the same recording.
    if (auto* r = dynamic_cast<Resource*>(object)) recording_->resources.push_back(r);
}

// Adds one entry to each of five lists, so that the same index means the same command in all of
// them. The last three get an empty slot that the caller may fill through back() afterwards. For a
// copy followed by a build, builds[0] stays empty and builds[1] gets the job. Pushing to one list
// elsewhere would shift the indices.
void CommandList::add(BreadcrumbOp op, std::function<void(ExecContext&)> fn) {
    recording_->breadcrumbs->history.push_back(op);
    recording_->commands.push_back(std::move(fn));
    recording_->builds.emplace_back();
    recording_->accelCopies.emplace_back();
    recording_->overlaps.emplace_back();
}

// --- Copies ---------------------------------------------------------------------------

void CommandList::copyBufferRegion(Resource* dest, std::uint64_t destOffset, Resource* source,
                                   std::uint64_t sourceOffset, std::uint64_t numBytes) {
    if (!recordable("copyBufferRegion")) return;
    if (!dest || !source) return invalid("copyBufferRegion: null resource");
    if (dest->getDesc().dimension != ResourceDimension::Buffer || source->getDesc().dimension != ResourceDimension::Buffer)
        return invalid("copyBufferRegion: both resources must be buffers");
    // A range may end exactly at the width: with a 256-byte destination and offset 192, 64 bytes
    // pass and 65 are refused. If both ranges are too long, the message names the destination.
    if (destOffset + numBytes > dest->getDesc().width || sourceOffset + numBytes > source->getDesc().width)
        return invalid("copyBufferRegion: " + std::to_string(numBytes) + " bytes reach past '" +
                       (destOffset + numBytes > dest->getDesc().width ? dest->name() : source->name()) + "'");
    // The closure below copies only the pointers, so both buffers must be held before the command
    // is added.
    hold(dest);
    hold(source);
    add(BreadcrumbOp::CopyBufferRegion, [=](ExecContext& cx) {
        // States are checked when the command runs, because barriers are applied at that time too
        // and not while recording.
        commands::checkCopyStates(cx, dest, source);
        commands::copyBytes(*dest, destOffset, *source, sourceOffset, numBytes);
    });
}

void CommandList::copyResource(Resource* dest, Resource* source) {
    if (!recordable("copyResource")) return;
    if (!dest || !source) return invalid("copyResource: null resource");
    const ResourceDesc& a = dest->getDesc();
    const ResourceDesc& b = source->getDesc();
    // Formats are compared by bytes per unit, not by identity, so two different formats of 4 bytes
    // per unit can be copied into each other. Extents, array size and mip count must match
    // exactly.
    if (a.dimension != b.dimension || a.width != b.width || a.height != b.height ||
        a.depthOrArraySize != b.depthOrArraySize || a.mipLevels != b.mipLevels ||
        formatInfo(a.format).bytesPerUnit != formatInfo(b.format).bytesPerUnit)
        return invalid("copyResource: '" + dest->name() + "' and '" + source->name() + "' differ in size or format");
    hold(dest);
    hold(source);
    add(BreadcrumbOp::CopyResource, [=](ExecContext& cx) {
        commands::checkCopyStates(cx, dest, source);
        commands::copyWhole(*dest, *source);
    });
}

void CommandList::copyTextureRegion(const TextureCopyLocation* dest, std::uint32_t destX, std::uint32_t destY,
                                    std::uint32_t destZ, const TextureCopyLocation* source, const Box* sourceBox) {
    if (!recordable("copyTextureRegion")) return;
    if (!dest || !source || !dest->resource || !source->resource) return invalid("copyTextureRegion: null location");
    std::string reason;
    // The plan is worked out at the call, so a bad region is reported here with its reason. The
    // closure captures just the plan and not the caller's location pointers.
    auto plan = commands::planTextureCopy(*dest, destX, destY, destZ, *source, sourceBox, &reason);
    if (!plan) return invalid("copyTextureRegion: " + reason);
    hold(dest->resource);
    hold(source->resource);
    add(BreadcrumbOp::CopyTextureRegion, [plan](ExecContext& cx) {
        commands::checkCopyStates(cx, plan->dest.resource, plan->source.resource);
        commands::runTextureCopy(*plan);
    });
}

void CommandList::resourceBarrier(std::uint32_t count, const ResourceBarrier* barriers) {
    if (!recordable("resourceBarrier")) return;
    // The barriers are copied because the command runs after the caller's array may be gone. A
    // count of zero still records a command, which then applies nothing.
    std::vector<ResourceBarrier> list(barriers, barriers + count);
    // One bad barrier drops the whole batch, since the return comes before add(). Resources of the
    // barriers before it are already held by then and stay held with the recording.
    for (const ResourceBarrier& b : list) {
        if (b.type == ResourceBarrierType::Transition) {
            if (!b.resource) return invalid("resourceBarrier: a transition without a resource");
            if (b.stateBefore == b.stateAfter)
                return invalid("resourceBarrier: '" + b.resource->name() + "' transitions to the state it is in");
        }
        // Either pointer may be null for barriers that are not transitions; hold() skips those.
        hold(b.resource);
        hold(b.resourceAfter);
    }
    // The batch is one command with one breadcrumb, however many barriers it has, and they are
    // applied in the caller's order.
    add(BreadcrumbOp::ResourceBarrier, [list](ExecContext& cx) {
        for (const ResourceBarrier& b : list) commands::applyBarrier(cx, b);
    });
}

// --- Root bindings and dispatch ----------------------------------------------------------

void CommandList::setDescriptorHeaps(std::uint32_t count, DescriptorHeap* const* heaps) {
    if (!recordable("setDescriptorHeaps")) return;
    // Each call replaces the whole set, so a count of zero unbinds all heaps. Dispatches recorded
    // earlier keep their own copy of the old set.
    heaps_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!heaps[i]) return invalid("setDescriptorHeaps: null heap");
        if (heaps[i]->getDesc().flags != DescriptorHeapFlags::ShaderVisible)
            return invalid("setDescriptorHeaps: a heap that is not shader visible");
        // One CBV/SRV/UAV heap and one sampler heap at most.
        for (const auto& h : heaps_)
            if (h->getDesc().type == heaps[i]->getDesc().type)
                return invalid("setDescriptorHeaps: two heaps of the same type");
        // heaps_ is the binding that the next dispatch copies, and reset() clears it. The extra
        // hold lasts as long as the recording does.
        heaps_.push_back(Ref<DescriptorHeap>::share(heaps[i]));
        hold(heaps[i]);
    }
}

// Setting the bound signature object again keeps the root arguments; any other object wipes them,
// because indices and kinds belong to the signature. The test is on the pointer, so a second
// object with equal bytes wipes them too. Null unbinds and leaves no parameters.
void CommandList::setComputeRootSignature(RootSignature* signature) {
    if (!recordable("setComputeRootSignature")) return;
    if (signature == rootSignature_.get()) return;
    rootSignature_ = Ref<RootSignature>::share(signature);
    root_.assign(signature ? signature->desc().parameters.size() : 0, RootArgument{});
    if (signature)
        for (std::size_t i = 0; i < root_.size(); ++i) {
            root_[i].type = signature->desc().parameters[i].parameterType;
            // Constants get their declared size at once, which setComputeRoot32BitConstants()
            // later uses as its bound. Values never written stay zero: with 4 declared, writing a
            // and b at offset 1 gives 0, a, b, 0.
            if (root_[i].type == RootParameterType::Constants32Bit)
                root_[i].constants.assign(signature->desc().parameters[i].num32BitValues, 0);
        }
    hold(signature);
}

// The pipeline may be set before or after the root signature, since the two are compared only in
// dispatchReady(). Null is accepted here and refused there.
void CommandList::setPipelineState(PipelineState* state) {
    if (!recordable("setPipelineState")) return;
    pipeline_ = Ref<PipelineState>::share(state);
    hold(state);
}

// Common path of the three root view setters; call carries the public method's name into the
// messages. The parameter's kind must equal the setter's, so a CBV address cannot land in an SRV
// slot.
void CommandList::setRoot(std::uint32_t index, RootParameterType type, GpuVirtualAddress address, const char* call) {
    if (!recordable(call)) return;
    if (!rootSignature_) return invalid(std::string(call) + ": no root signature is set");
    if (index >= root_.size())
        return invalid(std::string(call) + ": root parameter " + std::to_string(index) + " does not exist");
    if (root_[index].type != type)
        return invalid(std::string(call) + ": root parameter " + std::to_string(index) + " is of another kind");
    root_[index].set = true;
    root_[index].address = address;
    // Address zero is stored as a set argument with no resource behind it, so there is nothing to
    // look up or hold.
    if (address) {
        // A bare GPU address keeps nothing alive, so the resource that owns it is looked up now
        // and held for the recording.
        Ref<Resource> r = device_->resourceAt(address);
        if (!r) return invalid(std::string(call) + ": address " + std::to_string(address) + " belongs to no resource");
        hold(r.get());
    }
}

void CommandList::setComputeRootDescriptorTable(std::uint32_t index, GpuDescriptorHandle base) {
    if (!recordable("setComputeRootDescriptorTable")) return;
    if (!rootSignature_) return invalid("setComputeRootDescriptorTable: no root signature is set");
    // The index test must come first, as it guards the access to root_[index] behind it.
    if (index >= root_.size() || root_[index].type != RootParameterType::DescriptorTable)
        return invalid("setComputeRootDescriptorTable: parameter " + std::to_string(index) + " is not a descriptor table");
    // A sampler table points into a sampler heap, any other table into a CBV/SRV/UAV heap.
    const RootParameter& p = rootSignature_->desc().parameters[index];
    // The first range decides for the whole table, and a table without ranges counts as
    // CBV/SRV/UAV.
    DescriptorHeapType wanted = !p.ranges.empty() && p.ranges[0].rangeType == DescriptorRangeType::Sampler
                                    ? DescriptorHeapType::Sampler
                                    : DescriptorHeapType::CbvSrvUav;
    // The type can only be compared when a heap is found for the handle; otherwise the handle is
    // stored without this check.
    DescriptorHeap* heap = descriptorHeapOf(base.ptr, 1);
    if (heap && heap->getDesc().type != wanted)
        return invalid("setComputeRootDescriptorTable: parameter " + std::to_string(index) + " is a " +
                       (wanted == DescriptorHeapType::Sampler ? "sampler" : "CBV/SRV/UAV") +
                       " table, but the handle is in a heap of another type");
    root_[index].set = true;
    root_[index].table = base;
}

void CommandList::setComputeRoot32BitConstant(std::uint32_t index, std::uint32_t value, std::uint32_t destOffset) {
    // Passing the address of the by-value parameter works because the values are copied before the
    // call returns.
    setComputeRoot32BitConstants(index, 1, &value, destOffset);
}

void CommandList::setComputeRoot32BitConstants(std::uint32_t index, std::uint32_t count, const void* values,
                                               std::uint32_t destOffset) {
    if (!recordable("setComputeRoot32BitConstants")) return;
    if (!rootSignature_) return invalid("setComputeRoot32BitConstants: no root signature is set");
    if (index >= root_.size() || root_[index].type != RootParameterType::Constants32Bit)
        return invalid("setComputeRoot32BitConstants: parameter " + std::to_string(index) + " is not root constants");
    // With 4 values declared, offset 2 and count 2 reach 4 and pass, while count 3 reaches 5 and
    // is refused. The message gives this end position, not the bare count.
    if (destOffset + count > root_[index].constants.size())
        return invalid("setComputeRoot32BitConstants: " + std::to_string(destOffset + count) + " values passed, " +
                       std::to_string(root_[index].constants.size()) + " declared");
    // The copy changes only the list's current arguments. Dispatches already recorded have their
    // own copy and keep the old values.
    std::memcpy(root_[index].constants.data() + destOffset, values, count * 4u);
    root_[index].set = true;
}

void CommandList::setComputeRootConstantBufferView(std::uint32_t index, GpuVirtualAddress address) {
    setRoot(index, RootParameterType::Cbv, address, "setComputeRootConstantBufferView");
}
void CommandList::setComputeRootShaderResourceView(std::uint32_t index, GpuVirtualAddress address) {
    setRoot(index, RootParameterType::Srv, address, "setComputeRootShaderResourceView");
}
void CommandList::setComputeRootUnorderedAccessView(std::uint32_t index, GpuVirtualAddress address) {
    setRoot(index, RootParameterType::Uav, address, "setComputeRootUnorderedAccessView");
}

// Checks what a direct and an indirect dispatch both need, and records the first unmet condition
// as the reason. The order matters: the last test dereferences the pipeline and the root signature
// that the tests before it proved non-null.
bool CommandList::dispatchReady(const char* call) {
    if (!recordable(call)) return false;
    std::string c(call);
    // invalid() returns void, so the comma expression reports the error and then yields false.
    if (type_ == CommandListType::Copy) return invalid(c + " on a copy list"), false;
    if (!pipeline_) return invalid(c + ": no pipeline state is set"), false;
    if (!rootSignature_) return invalid(c + ": no root signature is set"), false;
    // Contents are compared and not pointers, so a pipeline made with another signature object of
    // equal bytes is accepted.
    if (pipeline_->rootSignature()->bytes() != rootSignature_->bytes())
        return invalid(c + ": the pipeline was made for another root signature"), false;
    return true;
}

void CommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { recordDispatch("dispatch", x, y, z, nullptr); }

void CommandList::dispatchGroups(std::uint32_t x, std::uint32_t y, std::uint32_t z, const GroupBox& groups) {
    recordDispatch("dispatchGroups", x, y, z, &groups);
}

// Takes a snapshot of pipeline, root arguments and heaps into a job, so bindings changed
// afterwards affect only later dispatches. A null groups pointer means that no box was given.
void CommandList::recordDispatch(const char* call, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                                  const GroupBox* groups) {
    if (!dispatchReady(call)) return;
    // Each axis may have exactly 65535 groups; 65536 is refused. Zero passes and is recorded like
    // any other size.
    if (x > 65535 || y > 65535 || z > 65535) return invalid(std::string(call) + ": more than 65535 groups on an axis");
    auto job = std::make_shared<commands::DispatchJob>();
    job->pipeline = pipeline_;
    job->root = root_;
    job->heaps = heaps_;
    job->groups[0] = x;
    job->groups[1] = y;
    job->groups[2] = z;
    // The box is copied during the call, so the caller's object need not outlive it. Without a
    // box, first and last keep the job's defaults.
    if (groups)
        for (int k = 0; k < 3; ++k) {
            job->first[k] = groups->begin[k];
            job->last[k] = groups->end[k];
        }
    add(BreadcrumbOp::Dispatch, [job](ExecContext& cx) { commands::runDispatch(cx, *job); });
    // This must follow add(), which creates the slot that back() refers to. The slot and the
    // closure share one job.
    if (pipeline_->manifest().overlap) recording_->overlaps.back() = job;
}

void CommandList::executeIndirect(CommandSignature* signature, std::uint32_t maxCommandCount, Resource* argumentBuffer,
                                  std::uint64_t argumentOffset, Resource* countBuffer, std::uint64_t countOffset) {
    if (!dispatchReady("executeIndirect")) return;
    if (!signature || !argumentBuffer) return invalid("executeIndirect: a signature and an argument buffer are required");
    // The last command needs 12 bytes rather than a full stride: offset 16, 3 commands and stride
    // 20 give 16 + 2 * 20 + 12 = 68. A maximum of zero needs nothing, and its branch also keeps
    // maxCommandCount - 1 from wrapping around. The cast makes the product 64 bits wide.
    std::uint64_t need = maxCommandCount ? argumentOffset + static_cast<std::uint64_t>(maxCommandCount - 1) * signature->byteStride() + 12 : 0;
    if (need > argumentBuffer->getDesc().width) return invalid("executeIndirect: the arguments reach past their buffer");
    // The count buffer is optional. With a 16-byte buffer, offset 12 passes and 13 is refused.
    if (countBuffer && countOffset + 4 > countBuffer->getDesc().width)
        return invalid("executeIndirect: the count reaches past its buffer");
    hold(signature);
    hold(argumentBuffer);
    hold(countBuffer);
    auto job = std::make_shared<commands::IndirectJob>();
    job->dispatch.pipeline = pipeline_;
    job->dispatch.root = root_;
    job->dispatch.heaps = heaps_;
    // The job stores plain pointers to both buffers, which the holds above keep alive. Only the
    // place of the arguments is checked while recording; their contents are not read here.
    job->arguments = argumentBuffer;
    job->argumentOffset = argumentOffset;
    job->stride = signature->byteStride();
    job->maxCount = maxCommandCount;
    job->count = countBuffer;
    job->countOffset = countOffset;
    add(BreadcrumbOp::ExecuteIndirect, [job](ExecContext& cx) { commands::runIndirect(cx, *job); });
}

void CommandList::clearUnorderedAccessViewUint(GpuDescriptorHandle, CpuDescriptorHandle cpu, Resource* resource,
                                               const std::uint32_t values[4]) {
    if (!recordable("clearUnorderedAccessViewUint")) return;
    if (!resource || !cpu.ptr) return invalid("clearUnorderedAccessViewUint: a resource and a descriptor are required");
    // The view is copied out of the descriptor now, so the caller may overwrite that descriptor
    // before the command runs.
    SgpuView view = *reinterpret_cast<const SgpuView*>(cpu.ptr);
    // The closure captures the view and not the resource, so this hold is the only thing here that
    // keeps the resource alive.
    hold(resource);
    // An array parameter is really a pointer, and capturing it would leave the closure with the
    // caller's memory; hence the copy.
    std::array<std::uint32_t, 4> v{values[0], values[1], values[2], values[3]};
    add(BreadcrumbOp::ClearUnorderedAccessView, [view, v](ExecContext&) { commands::clearView(view, v.data(), nullptr); });
}

void CommandList::clearUnorderedAccessViewFloat(GpuDescriptorHandle, CpuDescriptorHandle cpu, Resource* resource,
                                                const float values[4]) {
    if (!recordable("clearUnorderedAccessViewFloat")) return;
    if (!resource || !cpu.ptr) return invalid("clearUnorderedAccessViewFloat: a resource and a descriptor are required");
    SgpuView view = *reinterpret_cast<const SgpuView*>(cpu.ptr);
    hold(resource);
    std::array<float, 4> v{values[0], values[1], values[2], values[3]};
    // clearView() takes integer and float values in separate parameters, and the null one tells it
    // which kind is not given. The integer clear passes them the other way round.
    add(BreadcrumbOp::ClearUnorderedAccessView, [view, v](ExecContext&) { commands::clearView(view, nullptr, v.data()); });
}

// --- Queries ---------------------------------------------------------------------------

void CommandList::endQuery(QueryHeap* heap, QueryType type, std::uint32_t index) {
    if (!recordable("endQuery")) return;
    if (!heap || type != QueryType::Timestamp || index >= heap->desc().count)
        return invalid("endQuery: a timestamp query inside the heap is required");
    hold(heap);
    // The time is taken inside the closure, so it is that of execution and not of recording.
    add(BreadcrumbOp::EndQuery, [heap, index](ExecContext&) { heap->values()[index] = commands::timestampNow(); });
}

void CommandList::resolveQueryData(QueryHeap* heap, QueryType type, std::uint32_t start, std::uint32_t count,
                                   Resource* dest, std::uint64_t destOffset) {
    if (!recordable("resolveQueryData")) return;
    if (!heap || !dest || type != QueryType::Timestamp || start + count > heap->desc().count)
        return invalid("resolveQueryData: queries outside the heap");
    // Each query takes 8 bytes: 4 queries at offset 16 need a destination of at least 48 bytes.
    // Offset 20 is refused because it is not a multiple of 8.
    if (destOffset % 8 != 0 || destOffset + 8ull * count > dest->getDesc().width)
        return invalid("resolveQueryData: the destination range is misaligned or too small");
    hold(heap);
    hold(dest);
    add(BreadcrumbOp::ResolveQueryData, [=](ExecContext&) {
        // The values are read when the command runs, so timestamps written by endQuery commands
        // that ran earlier are included.
        std::memcpy(dest->data() + destOffset, heap->values().data() + start, 8ull * count);
    });
}

// --- Acceleration structures ----------------------------------------------------------------

void CommandList::buildRaytracingAccelerationStructure(
    const BuildRaytracingAccelerationStructureDesc* desc, std::uint32_t numPostbuild,
    const RaytracingAccelerationStructurePostbuildInfoDesc* postbuild) {
    if (!recordable("buildRaytracingAccelerationStructure")) return;
    if (!desc) return invalid("buildRaytracingAccelerationStructure: null description");
    std::string reason;
    // The callback lets the planner put objects it names into this recording's holds. A null job
    // means the description was refused, with the cause in reason.
    auto job = commands::planBuild(*device_, *desc, &reason, [this](Object* o) { hold(o); });
    if (!job) return invalid("buildRaytracingAccelerationStructure: " + reason);
    for (std::uint32_t i = 0; i < numPostbuild; ++i) {
        Ref<Resource> r = device_->resourceAt(postbuild[i].destBuffer);
        if (!r) return invalid("buildRaytracingAccelerationStructure: a post-build destination belongs to no resource");
        hold(r.get());
        // The three post-build lists grow together, so one index gives the description, its
        // destination resource and its host range. The range is resolved now, with the record size
        // of the requested info type.
        job->postbuild.push_back(postbuild[i]);
        job->postbuildDests.push_back(r.get());
        job->postbuildOut.push_back(
            device_->hostRange(postbuild[i].destBuffer, commands::postbuildRecordSize(postbuild[i].infoType)));
    }
    add(BreadcrumbOp::BuildRaytracingAccelerationStructure, [job](ExecContext& cx) { commands::runBuild(cx, *job); });
    // The build's slot exists only after add(); set earlier, back() would refer to the previous
    // command. The job is shared with the closure.
    recording_->builds.back() = job;
}

void CommandList::emitRaytracingAccelerationStructurePostbuildInfo(
    const RaytracingAccelerationStructurePostbuildInfoDesc* desc, std::uint32_t numSources,
    const GpuVirtualAddress* sources) {
    if (!recordable("emitRaytracingAccelerationStructurePostbuildInfo")) return;
    // A null source array is fine as long as numSources is zero.
    if (!desc || (numSources && !sources)) return invalid("emitRaytracingAccelerationStructurePostbuildInfo: null argument");
    Ref<Resource> dest = device_->resourceAt(desc->destBuffer);
    if (!dest) return invalid("emitRaytracingAccelerationStructurePostbuildInfo: the destination belongs to no resource");
    hold(dest.get());
    // Both the addresses and the description are copied for the closure, which runs after the
    // caller's memory may be gone. Each source's resource is held as well, since an address alone
    // keeps nothing alive.
    std::vector<GpuVirtualAddress> src(sources, sources + numSources);
    for (GpuVirtualAddress va : src) {
        Ref<Resource> r = device_->resourceAt(va);
        if (!r) return invalid("emitRaytracingAccelerationStructurePostbuildInfo: a source belongs to no resource");
        hold(r.get());
    }
    RaytracingAccelerationStructurePostbuildInfoDesc d = *desc;
    add(BreadcrumbOp::EmitRaytracingAccelerationStructurePostbuildInfo,
        [d, src](ExecContext& cx) { commands::runPostbuild(cx, d, src); });
}

void CommandList::copyRaytracingAccelerationStructure(GpuVirtualAddress dest, GpuVirtualAddress source,
                                                      AccelerationStructureCopyMode mode) {
    if (!recordable("copyRaytracingAccelerationStructure")) return;
    if (mode != AccelerationStructureCopyMode::Clone && mode != AccelerationStructureCopyMode::Compact)
        return invalid("copyRaytracingAccelerationStructure: only clone and compact copies exist here");
    Ref<Resource> d = device_->resourceAt(dest), s = device_->resourceAt(source);
    if (!d || !s) return invalid("copyRaytracingAccelerationStructure: an address belongs to no resource");
    // Both ends must be aligned: 0x1200 is a multiple of 256 and passes, 0x1280 is not and is
    // refused.
    if (dest % kRaytracingAccelerationStructureByteAlignment || source % kRaytracingAccelerationStructureByteAlignment)
        return invalid("copyRaytracingAccelerationStructure: addresses must be 256-byte aligned");
    hold(d.get());
    hold(s.get());
    // The job gets plain pointers, and the local references d and s end with this call, so the two
    // holds above must stay.
    auto job = std::make_shared<commands::AccelCopyJob>(commands::AccelCopyJob{dest, source, mode, d.get(), s.get()});
    add(BreadcrumbOp::CopyRaytracingAccelerationStructure, [job](ExecContext& cx) { commands::runAccelCopy(cx, *job); });
    recording_->accelCopies.back() = job;
}

} // namespace sgpu
