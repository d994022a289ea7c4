#pragma once
// Frame generation control: the requested mode, how much the system supports, the per-frame
// decision with its state word, and the reason text the studio shows. Frame generation needs
// DLSS Ray Reconstruction and the vendor's runtime; here the decision says "unsupported".

#include <cstdint>
#include <string>

struct FrameGenerationMode {
    std::int32_t multiplier = 1;  // 1 off; 2 to 4 frames shown per rendered frame
    std::int32_t always = 0;      // 1 also while the camera rests
};

// "off", "0", "1" → 1; "2"/"2x" … "4"/"4x"; anything else the default; after ":" "always" or "moving".
FrameGenerationMode parseFrameGenerationMode(const std::string& text, FrameGenerationMode fallback = {});
// HALCYTE_FRAME_GENERATION (read once) when set, else the studio's setting; multiplier 1 in GPU safe mode.
FrameGenerationMode frameGenerationMode(FrameGenerationMode studioSetting);

// The largest multiplier the system offers: once NGX is ready 0 (unavailable) or 1 + its frame
// count; before that −1 (not known yet), or 0 when the DLSS-RR probe said unavailable. Capped
// by HALCYTE_FRAME_GENERATION_SUPPORT (read once).
std::int32_t supportedFrameGenerationMultiplier();
// The cap rule: unset or a result of 0 leaves it; below 2 gives 0; else the smaller, or the
// value itself when the result is −1.
std::int32_t capFrameGenerationSupport(std::int32_t supported, const char* cap);
std::string frameGenerationUnavailableReason();
// The process-wide failure text (set by any frame-generation failure).
void setFrameGenerationFailure(const std::string& text);

struct FrameSituation {
    bool viewportSession = false;
    std::int32_t supportedMultiplier = 0;  // positive answer of supportedFrameGenerationMultiplier, else 0
    bool rrActive = false, finalRender = false, idle = false, specialFrame = false, moving = false;
    double stillMs = 0;
    bool resetRequested = false, cameraCut = false;
    double movingIntervalMs = 0;  // smoothed time between moving frames; 0 at rest or unknown
    std::int32_t minFps = 25;
};

struct FrameGenerationDecision {
    bool active = false, reset = false;
    std::int32_t generatedPerFrame = 0;
    std::string stateWord = "off";
};

struct FrameGenerationRecord {
    bool lastActive = false;
    std::uint64_t activeFrames = 0, historyResets = 0, generatedFrames = 0;
};

// The per-frame decision, first matching rule wins; the record counts active frames.
FrameGenerationDecision decideFrameGeneration(const FrameGenerationMode& mode, const FrameSituation& situation,
                                              FrameGenerationRecord& record);
// HALCYTE_FG_MIN_FPS, read once, clamped to 0..240, default 25.
std::int32_t frameGenerationMinFps();
// The smoothing of intervals between moving frames (and jobs): outside (0, 150) ms resets to 0.
double smoothFrameInterval(double previous, double interval);
