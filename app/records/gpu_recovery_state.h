#pragma once
// What the studio keeps across a GPU device loss so that it can reopen the
// scene and resume what was running.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/render_job.h"
#include "app/records/studio_project.h"

namespace gpu_recovery {
// DXGI_ERROR_DEVICE_REMOVED as a signed 32-bit result code.
inline constexpr std::int32_t kDeviceRemoved = static_cast<std::int32_t>(0x887A0005u);
}  // namespace gpu_recovery

struct GpuRecoveryState {
    std::int32_t reason = gpu_recovery::kDeviceRemoved;  // why the device was lost
    std::optional<StudioProject> project;  // the studio state when the device was lost
    std::string journal;                   // live-edit journal (JSON) to replay after reopening
    std::optional<RenderJobSpec> job;      // the high-quality render that was running
    std::int32_t jobTag = -1;              // kept with `job`
    bool jobFlag1 = false;
    bool jobFlag2 = false;
    bool liveLinked = false;  // how the Live Link session is restored on reopening
    std::chrono::steady_clock::time_point lostAt = std::chrono::steady_clock::now();
};
