/*
 * Sets up one compute device per process and turns a mip chain into encoded blocks with a single
 * submission. encodeChainGpu triggers the set-up on first use, borrows a Context from a fixed
 * pool, waiting if none is free, and gives it to runChain. That copies the texels into mapped
 * upload memory, records one dispatch per level and a copy to the readback buffer, waits for the
 * fence and copies the bytes out. Each context has its own command list, fence and buffers, so
 * chains can be recorded in parallel, while queue, pipeline and tables are shared.
 */
#include "tools/texc/gpu_encoder.h"

#include "app/process/switches.h"
#include "platform/sgpu/sgpu.h"
#include "tools/texc/gpu_bc_kernel.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace texc {
namespace {

using namespace sgpu;

// The limit on chains in flight. Each context keeps buffers as large as its largest chain so far,
// so a higher number costs memory as well.
constexpr std::uint32_t kContexts = 4;
constexpr std::uint32_t kWaitMs = 60000;

// Used by one thread at a time, from leaving the free list until its return. fenceValue is the
// last value whose signal was queued; the context is idle once its fence has reached it.
struct Context {
    Ref<CommandAllocator> allocator;
    Ref<CommandList> list;
    Ref<Fence> fence;
    Ref<Event> event;
    std::uint64_t fenceValue = 0;
    Ref<Resource> input, output, readback;
    // A capacity of 0 means no usable buffer. It is raised only after creation has fully
    // succeeded, so a failed attempt is repeated by the next chain.
    std::uint64_t inputCapacity = 0, outputCapacity = 0;
    std::uint8_t* inputMapping = nullptr;
};

// setUpMutex guards the set-up, adapterName and reason; queueMutex guards submission; poolMutex
// guards the free list. Device, pipeline and tables are written during set-up and only read
// afterwards. `available` is atomic because encodeChainGpu reads it without a lock while another
// thread's runChain may clear it.
struct Encoder {
    std::mutex setUpMutex;
    bool setUpDone = false;
    std::atomic<bool> available{false};
    std::string adapterName;
    std::string reason;
    Ref<Device> device;
    Ref<CommandQueue> queue;
    std::mutex queueMutex;
    Ref<RootSignature> rootSignature;
    Ref<PipelineState> pipeline;
    Ref<Resource> tables;
    // Owns the contexts; `free` only borrows pointers to them. Holding them by unique_ptr keeps
    // those addresses valid while the vector grows.
    std::vector<std::unique_ptr<Context>> contexts;
    std::vector<Context*> free;
    std::mutex poolMutex;
    std::condition_variable poolCv;
};

Encoder& encoder() {
    static Encoder* e = new Encoder();  // lives until the process ends, as the device does
    return *e;
}

// The step through 32 bits stops a negative code from being sign-extended where long has 64 bits,
// so it prints as eight digits, such as 0x80004005.
std::string failedText(const char* operation, HRESULT code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lx)", operation,
                  static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
    return text;
}

// Returns an empty Ref on failure, which callers must test. The size is raised to at least 256
// bytes, so a request for 0 bytes still makes a valid buffer.
Ref<Resource> makeBuffer(Device* device, HeapType type, std::uint64_t bytes, ResourceStates state,
                         ResourceFlags flags = ResourceFlags::None) {
    HeapProperties heap;
    heap.type = type;
    Ref<Resource> r;
    if (failed(device->createCommittedResource(heap, HeapFlags::None, ResourceDesc::buffer(std::max<std::uint64_t>(bytes, 256), flags),
                                               state, nullptr, r.put())))
        return {};
    return r;
}

// The hardware adapter with the most dedicated memory, or the one whose LUID is asked for.
Ref<Adapter> pickEncoderAdapter(Factory* factory) {
    std::uint32_t wantHigh = 0, wantLow = 0;
    bool wanted = false;
    // Text that is too long or unreadable leaves `wanted` false, and the choice falls back to the
    // adapter with the most memory.
    if (auto text = switches::text("HALCYTE_GPU"); text && text->size() < 64) wanted = parseLuidRequest(*text, &wantHigh, &wantLow);
    Ref<Adapter> kept;
    std::uint64_t keptMemory = 0;
    for (std::uint32_t i = 0;; ++i) {
        Ref<Adapter> adapter;
        if (factory->enumAdapters(i, adapter.put()) == hr::NotFound || !adapter) break;
        AdapterDesc desc;
        // Software adapters drop out before the LUID is looked at, so asking for one by LUID does
        // not select it.
        if (failed(adapter->getDesc(&desc)) || (static_cast<std::uint32_t>(desc.flags) & static_cast<std::uint32_t>(AdapterFlags::Software)) != 0) continue;
        if (wanted && static_cast<std::uint32_t>(desc.adapterLuid.highPart) == wantHigh && desc.adapterLuid.lowPart == wantLow)
            return adapter;
        // An adapter that reports no dedicated memory is still accepted when it is the first, and
        // on a tie the earlier one stays. A LUID that matches nothing also ends with this choice.
        if (!kept || desc.dedicatedVideoMemory > keptMemory) {
            kept = adapter;
            keptMemory = desc.dedicatedVideoMemory;
        }
    }
    return kept;
}

// Must run with setUpMutex held, as it writes reason and adapterName. It stops at the first
// failing step, leaving `available` false and the cause in `reason`.
void setUpGpuEncoder(Encoder& e) {
    if (auto text = switches::text("HALCYTE_BC_GPU"); text && gpuSwitchedOff(*text)) {
        e.reason = "HALCYTE_BC_GPU=0";
        return;
    }
    Ref<Factory> factory;
    if (HRESULT r = createFactory(nullptr, factory.put()); failed(r)) {
        e.reason = failedText("CreateDXGIFactory2", r);
        return;
    }
    Ref<Adapter> adapter = pickEncoderAdapter(factory.get());
    if (!adapter) {
        e.reason = "no hardware adapter";
        return;
    }
    AdapterDesc desc;
    adapter->getDesc(&desc);
    // Stored before the device is created, so the name can be reported even when a later step
    // fails.
    e.adapterName = desc.description.substr(0, 255);
    if (HRESULT r = createDevice(adapter.get(), FeatureLevel::Level11_0, e.device.put()); failed(r)) {
        e.reason = failedText("D3D12CreateDevice", r);
        return;
    }
    CommandQueueDesc queueDesc;
    queueDesc.type = CommandListType::Compute;
    if (HRESULT r = e.device->createCommandQueue(queueDesc, e.queue.put()); failed(r)) {
        e.reason = failedText("CreateCommandQueue", r);
        return;
    }
    RootSignatureDesc rs;
    RootParameter constants, input, tables, output;
    constants.parameterType = RootParameterType::Constants32Bit;
    constants.num32BitValues = 4;
    input.parameterType = RootParameterType::Srv;
    tables.parameterType = RootParameterType::Srv;
    tables.shaderRegister = 1;
    output.parameterType = RootParameterType::Uav;
    // The order here fixes the parameter indices that runChain binds by: 0 constants, 1 input, 2
    // tables, 3 output. The four constants are the members of Params, so a change to either must
    // be made in both places.
    rs.parameters = {constants, input, tables, output};
    Ref<Blob> blob;
    if (HRESULT r = serializeRootSignature(rs, RootSignatureVersion::V1_0, blob.put(), nullptr); failed(r)) {
        e.reason = failedText("D3D12SerializeRootSignature", r);
        return;
    }
    if (HRESULT r = e.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), e.rootSignature.put());
        failed(r)) {
        e.reason = failedText("CreateRootSignature", r);
        return;
    }
    // Must come before the pipeline is created, because the manifest refers to the kernel by its
    // registered name.
    registerBcKernel();
    ComputePipelineStateDesc pso;
    pso.rootSignature = e.rootSignature.get();
    pso.cs = {bcKernelManifest().data(), bcKernelManifest().size()};
    if (HRESULT r = e.device->createComputePipelineState(pso, e.pipeline.put()); failed(r)) {
        e.reason = failedText("CreateComputePipelineState", r);
        return;
    }
    const std::array<std::uint32_t, 1024> values = buildSingleColourTables();
    e.tables = makeBuffer(e.device.get(), HeapType::Upload, 4096, ResourceStates::GenericRead);
    void* mapped = nullptr;
    if (!e.tables || failed(e.tables->map(0, nullptr, &mapped))) {
        e.reason = "tables buffer";
        return;
    }
    std::memcpy(mapped, values.data(), 4096);
    e.tables->unmap(0, nullptr);
    for (std::uint32_t i = 0; i < kContexts; ++i) {
        auto c = std::make_unique<Context>();
        // A new command list is open for recording. It is closed at once because runChain begins
        // by resetting it, which needs a closed list.
        if (failed(e.device->createCommandAllocator(CommandListType::Compute, c->allocator.put())) ||
            failed(e.device->createCommandList(0, CommandListType::Compute, c->allocator.get(), nullptr, c->list.put())) ||
            failed(c->list->close()) || failed(e.device->createFence(0, FenceFlags::None, c->fence.put()))) {
            e.reason = "command list";
            return;
        }
        c->event = Event::create(false, false);
        e.free.push_back(c.get());
        e.contexts.push_back(std::move(c));
    }
    // Set last, so a thread that sees it true also finds the pipeline, tables and contexts
    // complete.
    e.available = true;
}

// The lock is held during the whole set-up, so callers arriving meanwhile wait for its result. A
// failed set-up also counts as done and is not tried again in this process.
Encoder& setUp() {
    Encoder& e = encoder();
    std::lock_guard<std::mutex> lock(e.setUpMutex);
    if (!e.setUpDone) {
        setUpGpuEncoder(e);
        e.setUpDone = true;
    }
    return e;
}

// Buffers only grow, and a smaller chain reuses them as they are. The context must be idle,
// because growing releases buffers that a running submission would still use.
bool ensureContextBuffers(Encoder& e, Context& c, std::uint64_t inputBytes, std::uint64_t outputBytes) {
    if (c.inputCapacity < inputBytes) {
        // The old buffer is let go first, so that old and new need not fit in memory together.
        c.input = {};
        c.inputMapping = nullptr;
        c.inputCapacity = 0;
        c.input = makeBuffer(e.device.get(), HeapType::Upload, inputBytes, ResourceStates::GenericRead);
        void* p = nullptr;
        if (!c.input || failed(c.input->map(0, nullptr, &p))) return false;
        c.inputMapping = static_cast<std::uint8_t*>(p);
        c.inputCapacity = inputBytes;
    }
    if (c.outputCapacity < outputBytes) {
        // Output and readback share one capacity. Clearing it first makes the next call rebuild
        // both if either creation fails.
        c.outputCapacity = 0;
        c.output = makeBuffer(e.device.get(), HeapType::Default, outputBytes, ResourceStates::UnorderedAccess,
                              ResourceFlags::AllowUnorderedAccess);
        c.readback = makeBuffer(e.device.get(), HeapType::Readback, outputBytes, ResourceStates::CopyDest);
        if (!c.output || !c.readback) return false;
        c.outputCapacity = outputBytes;
    }
    return true;
}

// `out` is written only as the last step, so on failure it keeps its old contents. The calling
// thread must hold the context.
bool runChain(Encoder& e, Context& c, int mode0, int modeRest, const std::vector<GpuLevel>& levels, std::uint8_t* out,
              std::uint64_t outSize) {
    // A context whose earlier wait timed out may still be running: its allocator is reset
    // only once its fence has passed.
    if (c.fence->getCompletedValue() < c.fenceValue) c.fence->setEventOnCompletion(c.fenceValue, nullptr);
    std::uint64_t texels = 0, bytes = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const int mode = i == 0 ? mode0 : modeRest;
        // Blocks take 16 bytes in modes 2 and 4, and 8 in the others. Sides 16 and 8 in mode 0
        // give 256 + 64 = 320 texels and 16 + 4 = 20 blocks, so 160 bytes.
        const std::uint64_t b = (levels[i].size + 3) / 4;
        texels += static_cast<std::uint64_t>(levels[i].size) * levels[i].size;
        bytes += b * b * (mode == 2 || mode == 4 ? 16 : 8);
    }
    // The kernel receives its offsets as 32-bit values. The texel limit also keeps the input's
    // byte size in that range: 0x3FFFFFFF * 4 = 0xFFFFFFFC.
    if (bytes != outSize || bytes > 0xFFFFFFFFull || texels > 0x3FFFFFFFull) return false;
    if (!ensureContextBuffers(e, c, texels * 4, bytes)) return false;
    if (failed(c.allocator->reset()) || failed(c.list->reset(c.allocator.get(), e.pipeline.get()))) return false;
    c.list->setComputeRootSignature(e.rootSignature.get());
    c.list->setComputeRootShaderResourceView(1, c.input->getGPUVirtualAddress());
    c.list->setComputeRootShaderResourceView(2, e.tables->getGPUVirtualAddress());
    c.list->setComputeRootUnorderedAccessView(3, c.output->getGPUVirtualAddress());
    // ti counts texels and oi counts bytes, the units that Params uses for its two offsets.
    std::uint64_t ti = 0, oi = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint32_t mode = static_cast<std::uint32_t>(std::clamp(i == 0 ? mode0 : modeRest, 0, 4));
        const std::uint64_t count = static_cast<std::uint64_t>(levels[i].size) * levels[i].size;
        std::memcpy(c.inputMapping + ti * 4, levels[i].texels, count * 4);
        const Params p{static_cast<std::uint32_t>(ti), levels[i].size, static_cast<std::uint32_t>(oi), mode};
        c.list->setComputeRoot32BitConstants(0, 4, &p, 0);
        const std::uint64_t b = (levels[i].size + 3) / 4;
        // The group count is rounded up: side 64 has 256 blocks and takes 4 groups, side 4 has one
        // block and still takes 1 group. No barrier is needed between levels, since each has its
        // own range of the output.
        c.list->dispatch(static_cast<std::uint32_t>((b * b + kBcKernelGroupSize - 1) / kBcKernelGroupSize), 1, 1);
        ti += count;
        oi += b * b * (mode == 2 || mode == 4 ? 16 : 8);
    }
    // Makes the copy wait for the kernel's writes. The second transition returns the buffer to the
    // state in which the next chain's dispatches expect it.
    ResourceBarrier toCopy = ResourceBarrier::transition(c.output.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    c.list->resourceBarrier(1, &toCopy);
    c.list->copyBufferRegion(c.readback.get(), 0, c.output.get(), 0, bytes);
    ResourceBarrier back = ResourceBarrier::transition(c.output.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    c.list->resourceBarrier(1, &back);
    if (failed(c.list->close())) return false;
    {
        std::lock_guard<std::mutex> lock(e.queueMutex);
        CommandList* lists[] = {c.list.get()};
        e.queue->executeCommandLists(1, lists);
        // fenceValue moves on only once the signal is accepted, so no later wait is for a value
        // that was never queued.
        if (failed(e.queue->signal(c.fence.get(), c.fenceValue + 1))) return false;
        ++c.fenceValue;
    }
    if (c.fence->getCompletedValue() < c.fenceValue) {
        if (failed(c.fence->setEventOnCompletion(c.fenceValue, c.event.get())) || c.event->wait(kWaitMs) != kWaitObject0)
            return false;
    }
    // Removal of the device also completes its fences, so a passed fence alone does not prove that
    // the output was written.
    if (e.device->getDeviceRemovedReason() != hr::Ok) {
        std::lock_guard<std::mutex> lock(e.setUpMutex);
        // Later calls now return false at once. setUpDone stays true, so no new device is created.
        e.available = false;
        e.reason = "device removed";
        return false;
    }
    void* mapped = nullptr;
    const Range read{0, static_cast<std::size_t>(bytes)};
    if (failed(c.readback->map(0, &read, &mapped))) return false;
    std::memcpy(out, mapped, bytes);
    // The empty range says that the CPU wrote nothing into the readback buffer.
    const Range none{0, 0};
    c.readback->unmap(0, &none);
    return true;
}

}  // namespace

// The prefix may be in any case, and the outputs are written only on success. "LUID:0-1a2b" gives
// high 0 and low 0x1a2b = 6699.
bool parseLuidRequest(const std::string& text, std::uint32_t* high, std::uint32_t* low) {
    if (text.size() < 5) return false;
    for (int i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(text[static_cast<std::size_t>(i)])) != "luid:"[i]) return false;
    unsigned long h = 0, l = 0;
    if (std::sscanf(text.c_str() + 5, "%8lx-%8lx", &h, &l) != 2) return false;
    *high = static_cast<std::uint32_t>(h);
    *low = static_cast<std::uint32_t>(l);
    return true;
}

bool gpuSwitchedOff(const std::string& text) {
    if (text.empty() || text.size() >= 16) return false;
    if (text[0] == '0') return true;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "off";
}

bool gpuEncoderAvailable() { return setUp().available; }

// Does not start the set-up, but waits for one in progress.
std::string gpuAdapterName() {
    Encoder& e = encoder();
    std::lock_guard<std::mutex> lock(e.setUpMutex);
    return e.adapterName;
}

std::string gpuEncoderError() {
    Encoder& e = encoder();
    std::lock_guard<std::mutex> lock(e.setUpMutex);
    return e.reason;
}

// May be called from several threads at once; a caller blocks while all contexts are taken.
bool encodeChainGpu(int mode0, int modeRest, const std::vector<GpuLevel>& levels, std::uint8_t* out, std::uint64_t outSize) {
    Encoder& e = setUp();
    if (!e.available || levels.empty()) return false;
    Context* c = nullptr;
    {
        std::unique_lock<std::mutex> lock(e.poolMutex);
        e.poolCv.wait(lock, [&] { return !e.free.empty(); });
        // The context returned last is taken first, so under light load the same buffers are
        // reused and the others need not grow.
        c = e.free.back();
        e.free.pop_back();
    }
    bool ok = false;
    // An exception must not skip the return of the context below: each one lost would shrink the
    // pool, and with none left callers would wait for ever.
    try {
        ok = runChain(e, *c, mode0, modeRest, levels, out, outSize);
    } catch (const std::exception&) {
        ok = false;
    }
    {
        std::lock_guard<std::mutex> lock(e.poolMutex);
        e.free.push_back(c);
    }
    e.poolCv.notify_one();
    return ok;
}

}  // namespace texc
