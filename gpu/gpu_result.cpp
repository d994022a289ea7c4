/*
 * Turns failed GPU results into exceptions and keeps the process-wide record of device losses.
 * throwIfFailed and checkDeviceRemoved both pass a loss to logDeviceLost before they throw
 * DeviceLost, so it is recorded even if the exception is swallowed. The record stays set until
 * takeDeviceLossRecord reads and clears it, while the loss counter only grows. The operation label
 * is separate from this and belongs to each thread.
 */
#include "gpu/gpu_result.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "gpu/debug_layer.h"
#include "gpu/vram_accounting.h"

namespace gpu {
namespace {

// The casts make these codes negative, which the sign tests for failure below rely on.
constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT kDeviceHung = static_cast<HRESULT>(0x887A0006u);
constexpr HRESULT kDeviceReset = static_cast<HRESULT>(0x887A0007u);
constexpr HRESULT kDriverInternal = static_cast<HRESULT>(0x887A0020u);
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

struct LossState {
    std::mutex mutex;
    HRESULT reason = 0;
    bool lost = false;
    // Addresses serve only as keys and are never dereferenced, so a device may be gone while it is
    // listed here.
    std::set<const void*> reported;
};

// Allocated once and never destroyed, so that a loss logged while static objects are torn down
// still finds a live mutex.
LossState& lossState() {
    static LossState* state = new LossState;
    return *state;
}

std::atomic<int> lossCounter{0};
// Only the pointer is kept, so the text of a label must outlive its OperationScope.
thread_local const char* operationLabel = nullptr;

}  // namespace

bool isDeviceLoss(HRESULT hr) {
    return hr == kDeviceRemoved || hr == kDeviceHung || hr == kDeviceReset || hr == kDriverInternal;
}

const char* hresultName(HRESULT hr) {
    switch (hr) {
        case 0: return "OK";
        case kDeviceRemoved: return "DEVICE_REMOVED";
        case kDeviceHung: return "DEVICE_HUNG";
        case kDeviceReset: return "DEVICE_RESET";
        case kDriverInternal: return "DRIVER_INTERNAL_ERROR";
        case kInvalidCall: return "INVALID_CALL";
        case kOutOfMemory: return "OUT_OF_MEMORY";
        default: return "UNKNOWN";
    }
}

std::string hresultText(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

void throwIfFailed(HRESULT hr, const char* what) {
    if (hr >= 0) return;
    // The code is printed as unsigned decimal: DEVICE_REMOVED (0x887A0005) reads
    // HRESULT=2289696773.
    const std::string text = std::string(what ? what : "") + " HRESULT=" + std::to_string(static_cast<std::uint32_t>(hr));
    if (isDeviceLoss(hr)) {
        logDeviceLost(nullptr, what, hr);
        throw DeviceLost(static_cast<std::uint32_t>(hr), text);
    }
    if (hr != kOutOfMemory) throw std::runtime_error(text);

    std::string explanation;
    if (sgpu::Ref<sgpu::Adapter> adapter = selectedAdapter3()) {
        sgpu::QueryVideoMemoryInfo local{}, nonLocal{};
        adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::Local, &local);
        adapter->queryVideoMemoryInfo(0, sgpu::MemorySegmentGroup::NonLocal, &nonLocal);
        const vram_accounting::PendingAllocation::Record pending = vram_accounting::PendingAllocation::current();
        explanation = vram_accounting::outOfMemoryDetails(pending.bytes, pending.name, local.budget, local.currentUsage,
                                                          nonLocal.budget, nonLocal.currentUsage);
    }
    throw std::runtime_error(
        "This scene needs more memory than this computer has: the GPU could not allocate memory for this scene "
        "(graphics memory and the system memory it may borrow are full)." +
        explanation +
        " Close other programs that use the GPU, or optimise the scene (fewer or simpler Forest / proxy objects, "
        "lower displacement detail) and update it.\n\n" +
        text);
}

void checkDeviceRemoved(sgpu::Device* device, const char* where) {
    if (!device) return;
    const HRESULT reason = device->getDeviceRemovedReason();
    if (reason >= 0) return;
    logDeviceLost(device, where, reason);
    throw DeviceLost(static_cast<std::uint32_t>(reason), std::string(where ? where : "") + " GPU removed HRESULT=" +
                                                             std::to_string(static_cast<std::uint32_t>(reason)));
}

void logDeviceLost(sgpu::Device* device, const char* where, HRESULT hr) {
    HRESULT reason = hr;
    if (device) {
        // The device's own reason is preferred to the result of the failed call, and the log line
        // shows both: a call may return DEVICE_REMOVED while the reason is DEVICE_HUNG.
        const HRESULT removed = device->getDeviceRemovedReason();
        if (removed < 0) reason = removed;
    }
    bool first = false;
    int count = 0;
    {
        LossState& state = lossState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // With a device, the first report of that address gets a line; without one, only a report
        // made while no loss is pending. The counter rises once per pending loss: a failed call
        // logged without a device and then a check that names the device write two lines, both
        // with losses=1.
        first = device ? state.reported.insert(device).second : !state.lost;
        if (first && !state.lost) lossCounter.fetch_add(1);
        state.reason = reason;
        state.lost = true;
        count = lossCounter.load();
    }
    if (!first) return;
    log_stream::writeLine("GPU DEVICE LOST where=" + std::string(where ? where : "?") + " call=" + hresultText(hr) +
                          " " + hresultName(hr) + " reason=" + hresultText(reason) + " " + hresultName(reason) +
                          " losses=" + std::to_string(count));
    // Runs after the lock's scope has closed, so the report does not hold up other threads that
    // record a loss.
    if (device) logDredReport(device);
}

DeviceLossRecord takeDeviceLossRecord() {
    LossState& state = lossState();
    std::lock_guard<std::mutex> lock(state.mutex);
    DeviceLossRecord record{state.reason, state.lost};
    // Forgetting the addresses lets a new device that happens to reuse one be reported again. The
    // reason is left in place, so a later record can carry an old reason with lost false: check
    // lost before reading it.
    if (state.lost) state.reported.clear();
    state.lost = false;
    return record;
}

int deviceLossCount() { return lossCounter.load(); }

const char* currentOperation() { return operationLabel; }

// Scopes nest: each puts back the label it found, so they must end in reverse order on the thread
// that opened them.
OperationScope::OperationScope(const char* label) : saved_(operationLabel) { operationLabel = label; }
OperationScope::~OperationScope() { operationLabel = saved_; }

void setDebugName(sgpu::Object* object, const std::string& name) {
    if (!object || name.empty()) return;
    object->setName(name);
}

}  // namespace gpu
