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
// The queue index of a render that is not a render queue job.
inline constexpr std::uint64_t kNoQueueIndex = ~std::uint64_t{0};
}  // namespace gpu_recovery

// The high-quality render a device loss interrupted: the job to start again (none when no
// render ran or when it is given up), its render queue index, and whether a background
// render child was running.
struct GpuRenderRecovery {
    std::optional<RenderJobSpec> job;  // with the camera and lighting the render used
    std::uint64_t queueIndex = gpu_recovery::kNoQueueIndex;
    bool backgroundRender = false;
    bool resetTwice = false;  // the render already restarted after a loss: it ends instead
};

struct GpuRecoveryState {
    std::int32_t reason = gpu_recovery::kDeviceRemoved;  // why the device was lost
    std::optional<StudioProject> project;  // the studio state when the device was lost
    std::string journal;                   // live-edit journal (JSON) to replay after reopening
    GpuRenderRecovery render;              // the high-quality render that was running
    bool liveLinked = false;  // how the Live Link session is restored on reopening
    std::chrono::steady_clock::time_point lostAt = std::chrono::steady_clock::now();
};
