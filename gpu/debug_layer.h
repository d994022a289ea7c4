#pragma once
// The device debug layer, device-removed data (breadcrumbs and page faults) and the
// copy of debug messages into the log.

#include <string_view>

#include "platform/sgpu/sgpu.h"

namespace gpu {

// HALCYTE_D3D12_DEBUG as an integer level (read once per process).
int debugLevel();
// A non-negative decimal number of at most 31 characters, else the default.
double envNumber(std::string_view name, double defaultValue);

// Before a device is created: debug layer and removed data as the switches ask.
void setUpDeviceDebugging();
// After a device is created: copies its validation messages into the log (once per device).
void attachDebugMessages(sgpu::Device* device);
// The message callback registered with a device's info queue.
void onDebugMessage(sgpu::MessageCategory category, sgpu::MessageSeverity severity, std::uint32_t id,
                    const char* description, void* context);
// The removed-data lines of a removed device.
void logDredReport(sgpu::Device* device);

}  // namespace gpu
