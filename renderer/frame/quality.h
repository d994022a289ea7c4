#pragma once
// Interactive frame quality: while the view moves, the viewport trades quality for speed
// (a reduced or governor-scaled trace size, a capped path depth); at rest it goes back to
// full quality, and the final-depth modes give the final path depth. Decided once per frame,
// after the accumulation decision and before the kernel sets.

#include <cstdint>
#include <functional>
#include <limits>

#include "renderer/frame/accumulation.h"
#include "renderer/frame/governor.h"

struct FrameQualityState {
    std::uint32_t reducedSizeMode = 0;  // 0 off, 1 about 1/sqrt(2) per axis, 2 half per axis
    std::uint32_t fixedTraceWidth = 0, fixedTraceHeight = 0;
    std::uint32_t traceWidth = 0, traceHeight = 0;
    std::uint32_t previousTraceWidth = 0, previousTraceHeight = 0;
    bool traceReduced = false;
    double lastMotionMs = -std::numeric_limits<double>::infinity();
    double lastCameraMoveMs = -std::numeric_limits<double>::infinity();
    bool cameraMoving = false;
    bool hostEditEnded = false;
    double hostEditEndMs = -std::numeric_limits<double>::infinity();
    bool finalDepthActive = false;
    bool rrHistoryResetRequest = false;
    bool restDepthNoEnergy = false;
    bool lastFrameMoving = false;
    std::uint32_t lastDepthCap = 0;
    float lastFrameScale = 1.0f;
    bool navLightCacheActive = false;
};

// Read when the renderer is built, from the first character of each switch.
struct FrameQualityOptions {
    bool liveHistory = true;         // HALCYTE_LIVE_HISTORY
    bool hostEditFinalDepth = true;  // HALCYTE_HOST_EDIT_FINAL_DEPTH
    bool restFinalDepth = true;      // HALCYTE_REST_FINAL_DEPTH
    bool rrEnergyRest = false;       // HALCYTE_RR_ENERGY_REST
    bool navFinalDepth = false;      // HALCYTE_NAV_FINAL_DEPTH
    bool idleFinalDepth = true;      // HALCYTE_IDLE_FINAL_DEPTH
    bool navLightCache = false;      // HALCYTE_NAV_LIGHT_CACHE
    bool stillKeepsRrSize = true;    // HALCYTE_STILL_KEEPS_RR_SIZE (process-wide)
    bool rrKeepStillHistory = true;  // HALCYTE_RR_KEEP_STILL_HISTORY (process-wide)
};
// HALCYTE_STILL_KEEPS_RR_SIZE and HALCYTE_RR_KEEP_STILL_HISTORY, read once per process.
bool stillKeepsRrSize();
bool rrKeepStillHistory();

struct FrameQualityInputs {
    std::uint32_t outputWidth = 0, outputHeight = 0;
    double nowMs = 0;
    bool hq = false, idle = false, nonPerspective = false;
    std::uint32_t displayedElement = 0;
    bool wavefront = false, cursorSet = false, regionSet = false;
    bool studioFlag1 = false, studioFlag2 = false, studioFlag3 = false;
    bool viewportSession = false;
    float pathDepth = 3;
    bool rrEnergyOn = false, rrDepthMatch = false, rrEnergySkip = false;
    bool dlss = false;  // DLSS Ray Reconstruction traces this frame
    std::uint32_t dlssWidth = 0, dlssHeight = 0, dlssMinWidth = 0, dlssMinHeight = 0;
    bool adaptiveDlss = true;
    bool previousFrameDlss = false;
    bool nrdOn = false, nrdRaw = false, fsrOption = false;
    std::function<bool()> ensureFsr;  // asked only when FSR would upscale the frame
};

struct FrameQuality {
    std::uint32_t traceWidth = 0, traceHeight = 0;
    bool reduced = false;
    bool moving = false;
    bool navigating = false;
    bool hostEditDepth = false, navFinalDepth = false, restFinalDepth = false, finalDepth = false;
    float scale = 1.0f;
    bool stillSample = false;       // a still full-scale sample for the governor
    std::uint32_t depthCap = 0;
    std::uint32_t cappedDepth = 3;
    float lightCacheDepth = 8;
    bool navLightCacheRequest = false;
    bool traceSizeChanged = false;
    bool fsrUpscales = false;
    bool dlssHistoryKept = false;
    std::uint32_t rrEnergyCountdown = 0;  // 12 when the rest mode starts the energy countdown
};

// `motion` comes from the accumulation frame (camera changed or history invalid, soft, an
// object moved); restarts go through it with their reasons.
FrameQuality decideFrameQuality(FrameQualityState& q, FrameGovernor& governor, const ViewportPerformance& performance,
                                const FrameQualityOptions& options, const FrameQualityInputs& in,
                                AccumulationState& accumulation, AccumulationFrame& frame, bool objectMoved);

// The reduced trace extent of mode 1: floor(output x 181 / 256) rounded up to a multiple of 8.
std::uint32_t reducedExtent(std::uint32_t output);
