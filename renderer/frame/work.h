#pragma once
// What one call of Renderer::draw decides as it goes, handed from step to step.

#include <chrono>
#include <cstdint>
#include <vector>

#include "renderer/frame/accumulation.h"
#include "renderer/frame/camera_matrices.h"
#include "renderer/frame/quality.h"
#include "renderer/frame/services.h"
#include "renderer/frame/trace_bindings.h"

struct FrameWork {
    std::chrono::steady_clock::time_point start;
    double startMs = 0;
    double intervalMs = 16.6;
    LightingSettings settings;  // the effective settings
    bool hq = false, idle = false, nonPerspective = false;
    std::uint64_t residencyBudget = 0;
    AccumulationFrame acc;
    bool objectMoved = false;
    float movingDelta[3] = {0, 0, 0};
    frame_contract::CameraBlock camera{};
    bool pickFrame = false;
    bool dlss = false, dlssUsed = false;
    DlssRenderSize dlssSize;
    std::uint32_t denoiserMode = 0;
    FrameQuality quality;
    KernelWords words;
    KernelWords idleBandWords;
    sgpu::PipelineState* primary = nullptr;
    // The pair's secondary pipeline: the delta kernel of the primary's family, which runs
    // after the trace while the real-time denoiser is on; none when the pair has none.
    sgpu::PipelineState* secondary = nullptr;
    bool fog = false, clip = false;
    bool fogPass = false;            // the fog in-scatter pass runs before the trace
    std::uint32_t fogPassWord = 0;   // its option word for the fine level and the trace
    bool caustics = false;  // the caustic photon pass runs and the caustic kernels trace
    std::int32_t variantIndex = -1;
    std::vector<std::uint32_t> clipperBlock;
    CameraMatrices matrices;
    Matrix4 viewProjection;
    frame_contract::FrameConstants constants{};
    FrameEnvironmentBytes environment{};
    TraceBindings bindings;
    bool idleTiming = false;
    bool cursorCopied = false;
    bool frameGenerated = false;
    bool metered = false;  // the exposure meter ran this frame
    double beforeSubmitMs = 0, gpuWaitMs = 0;
};
