#pragma once
// The one check every device result passes through, device-loss bookkeeping, the
// thread-local label of the GPU operation in progress and debug names.

#include <cstdint>
#include <string>

#include "gpu/device_lost.h"
#include "platform/sgpu/sgpu.h"

namespace gpu {

using HRESULT = sgpu::HRESULT;

// The four results that mean the device is gone: removed, hung, reset, driver internal error.
bool isDeviceLoss(HRESULT hr);
// Short upper-case name for log lines ("DEVICE_REMOVED", "OUT_OF_MEMORY", "UNKNOWN" ...).
const char* hresultName(HRESULT hr);
// "0x" and eight upper-case hexadecimal digits.
std::string hresultText(HRESULT hr);

// Returns for success codes; otherwise throws: DeviceLost for a lost device (logged once),
// the out-of-memory sentence for E_OUTOFMEMORY, else "<what> HRESULT=<unsigned decimal>".
void throwIfFailed(HRESULT hr, const char* what);

// Throws DeviceLost ("<where> GPU removed HRESULT=...") when the device reports a removal.
void checkDeviceRemoved(sgpu::Device* device, const char* where);

// Records a loss and writes one "GPU DEVICE LOST" line per device (or per loss without one).
void logDeviceLost(sgpu::Device* device, const char* where, HRESULT hr);

struct DeviceLossRecord {
    HRESULT reason = 0;
    bool lost = false;
};
// The loss state as it was; clears the lost flag and forgets the reported devices.
DeviceLossRecord takeDeviceLossRecord();
// Losses seen by this process (never reset).
int deviceLossCount();

// The thread's current GPU operation label ("scene load"), or null.
const char* currentOperation();
class OperationScope {
public:
    explicit OperationScope(const char* label);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    const char* saved_;
};

// Names a device object; nothing for a null object or an empty name.
void setDebugName(sgpu::Object* object, const std::string& name);

}  // namespace gpu
