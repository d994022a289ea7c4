#pragma once
// The Ray Reconstruction energy correction's host records: what a renderer keeps for its
// three passes, the root constants made from the settings, and the frame driver's countdown
// that eases the correction out over twelve frames when the view comes to rest
// (renderer_rr_energy.cpp records the passes).

#include <array>
#include <cstdint>

#include "kernels/frame/rr_energy_contract.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/core/renderer_settings.h"
#include "renderer/passes/rr_depth_gains.h"

struct RrEnergyState {
    bool passesMissing = false;
    sgpu::Ref<sgpu::RootSignature> root;
    sgpu::Ref<sgpu::PipelineState> cells, tiles, apply;
    sgpu::Ref<sgpu::Resource> tilesBuffer, cellsBuffer, readback;
    const sgpu::Resource* boundOutput = nullptr;  // the output whose view is in slot 7
    bool applied = false;                         // `last` holds settings
    RrEnergySettings last;
    std::uint32_t countdown = 0;  // 0..12
    float gainInUse = 1.0f;
    bool readbackPending = false, readbackStatisticsReset = false;
    std::uint32_t readbackDepth = 0;
    RrDepthGains gains;
    // Kept by the frame driver.
    bool restHold = false, resetPending = false, cameraMoved = false;
};

inline constexpr std::uint32_t kRrEnergyBlendFrames = 12;

bool sameRrEnergySettings(const RrEnergySettings& a, const RrEnergySettings& b);

// The twelve root constants of the passes.
rr_energy::Constants makeRrEnergyConstants(const RrEnergySettings& s, std::uint32_t traceWidth, std::uint32_t traceHeight,
                                           std::uint32_t outputWidth, std::uint32_t outputHeight, bool reset,
                                           std::uint32_t countdown, float gainInUse);

// What the frame knows after the Ray Reconstruction evaluation.
struct RrEnergyFrame {
    bool evaluated = false;        // Ray Reconstruction denoised this frame
    bool evaluationReset = false;  // and reset its history
    bool wanted = false;           // a viewport frame, not final, with the correction on
    bool moved = false;            // the camera or an object moved
    bool softReset = false;
};

// The countdown and the reset-pending flag after the evaluation; true when the passes are
// recorded this frame, with `reset` their reset argument. The caller decrements the
// countdown (when above 0) after recording.
bool rrEnergyAfterEvaluation(RrEnergyState& s, const RrEnergyFrame& f, bool& reset);

// The X and Y of a cells readback: the first and second components of all 576 cells summed.
void rrEnergyCellSums(const float* cells, double& x, double& y);
