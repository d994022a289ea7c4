#pragma once
// Banded trace and frame guard: the budgets, band sizes and cost estimates that keep one
// frame's GPU work in bounded pieces. Final frames expected to take long are traced in
// bands of rows (the HQ guard), idle frames trace a band per frame sized to a time budget
// and merge bands while no input is waiting. The renderer runs the dispatches
// (renderer_trace); the decisions live here, free of the device.

#include <cstdint>
#include <functional>
#include <string>

#include "app/records/lighting_settings.h"

struct BandState {
    // Budgets, read at construction (HALCYTE_IDLE_FRAME_MS, HALCYTE_IDLE_FRAME_SETTLED_MS).
    float idleBudgetMs = 24;
    float idleSettledBudgetMs = 64;
    bool wasIdle = false;
    double idleStartMs = 0;
    float lastBudgetMs = -1;
    double idleCostMs = 0;          // estimated ms of one full idle trace; 0 unknown
    std::uint64_t atmosphereHash = 0;
    bool costProbePending = false;
    double hqRowCostMs = 0;         // estimated ms per row of a final frame; 0 unknown
    bool lastFrameHq = false;
    std::uint32_t hqBandLogCount = 0;
    bool hqBandsEnabled = true;     // HALCYTE_HQ_BANDS not "0..."
    bool hqFixedBands = false;      // HALCYTE_HQ_BANDS "2..."
    std::uint32_t bandIndex = 0;
    std::uint32_t bandCount = 1;
    std::uint32_t rowsPerBand = 0;
    std::uint32_t passBands = 1, mergedBands = 1;
    std::uint64_t mergedFrames = 0;
    std::uint32_t prepassCounter = 0;
    // This frame.
    bool idleBandPass = false;      // the frame traces a band of an idle band pass
    bool banded = false;            // the HQ guard cut the frame into bands
};

struct KernelWords {
    std::uint32_t flags = 0;  // word 1
    std::uint32_t from = 0;   // word 2: x0 | y0 << 16
    std::uint32_t to = 0;     // word 3: x1 | y1 << 16
};

namespace frame_bands {

// FNV-1a 64 over words 108 to 128 of the settings ("Volumetric fog" to "Aerial inscatter"),
// OR 1; 0 when no atmosphere is traced.
std::uint64_t atmosphereHash(const LightingSettings& settings, bool atmosphereTraced);
// True when fog or aerial perspective is switched on in the settings.
bool atmosphereWanted(const LightingSettings& settings);

// A new atmosphere hash: resets the cost estimates it invalidates.
void noteAtmosphere(BandState& b, std::uint64_t hash, bool finalFrame, bool idle);

// The idle frame's budget (the settled one after a second of idleness).
float idleBudget(BandState& b, bool idle, double nowMs);

struct IdleBandInputs {
    float budgetMs = 24;
    std::uint32_t rows = 0;         // the output height
    std::uint32_t width = 0;        // the output width
    bool cursorSet = false;
    bool inputPending = false;      // the rendering thread's queue holds input or a sent message
};
// The idle band selection of an idle frame: sets the band count at the start of a pass and
// the frame's range words when it traces a band.
void selectIdleBands(BandState& b, const IdleBandInputs& in, KernelWords& words);

// Whether a final frame is banded by the HQ guard.
bool hqGuardBands(const BandState& b, bool finalFrame, bool regionSet, const KernelWords& words,
                  std::uint32_t traceHeight);
// The height of the next HQ band, a multiple of 8.
std::uint32_t hqBandHeight(const BandState& b, std::uint32_t traceHeight);
// A band took bandMs for `rows` rows: the cost per row follows.
void noteHqBand(BandState& b, double bandMs, std::uint32_t rows);
// The "FRAME GUARD hq" line of a banded frame, or nothing (limited to 8 unless notable).
void logHqBands(BandState& b, std::uint32_t bands, double sumMs, double worstMs, double costAtStart,
                std::uint32_t traceHeight, bool prepass);

// End of frame: the final frame's row cost, the idle cost estimate and the band index.
// idleTraceMs < 0 when the idle trace queries gave nothing.
void endFrame(BandState& b, bool finalFrame, std::uint32_t sampleCount, std::uint32_t traceHeight, double frameMs,
              bool idle, double idleTraceMs);

// The "FRAME LONG" line of a viewport frame of 250 ms or more (200 lines per process).
void logLongFrame(double ms, const char* kind, std::uint32_t traceWidth, std::uint32_t traceHeight,
                  const BandState& b, bool idle, bool fog, double beforeSubmitMs, double gpuWaitMs);

}  // namespace frame_bands
