#pragma once
// The frame governor and the core kernel choice. While the camera moves in a viewport
// session the governor picks one of eight quality levels (a trace scale, from level 5 on with
// a path depth cap) from measured frame times; the kernel choice traces with a reduced build
// of the ray kernel ("core", "lean") when the frame needs none of the features it leaves out.

#include <cstdint>
#include <string>

#include "renderer/core/renderer_settings.h"

// The viewport performance settings that configure the governor: on, target frames per
// second, reduce resolution while moving, allow depth-capped levels, the VRAM adaptation,
// the texture limit, hidden-instance eviction and the minimum scale (the adaptive-quality
// record, whose fields and defaults are these).
using ViewportPerformance = AdaptiveSettings;

struct GovernorLevel {
    float scale;
    std::uint32_t depthCap;  // 0 = none
};
inline constexpr GovernorLevel kGovernorLevels[8] = {{1.0f, 0}, {0.85f, 0}, {0.71f, 0}, {0.6f, 0},
                                                     {0.5f, 0}, {0.5f, 2},  {0.42f, 2}, {0.35f, 2}};
inline const GovernorLevel& governorLevel(std::uint32_t level) { return kGovernorLevels[level > 7 ? 7 : level]; }

struct FrameGovernor {
    double minChangeInterval = 400;
    double upHold = 1000;
    double upHoldClamped = 300;
    ViewportPerformance settings;
    std::uint32_t level = 0;
    std::uint32_t maxLevel = 7;
    std::uint32_t slowRun = 0;
    std::int32_t changes = 0;
    std::int32_t spikeDrops = 0;
    std::uint32_t spikeRun = 0;
    std::int32_t skipped = 0;
    std::uint32_t ladder[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::uint32_t ladderCount = 8;
    float floor = 0;
    double fastSince = -1;
    double lastChange = -1000000000.0;
    double lastFrameMs = 0;
    double stillFrameMs = 0;
    double stillSamples[3] = {0, 0, 0};
    std::uint32_t stillSampleCount = 0;

    // The settings change or a viewport session starts.
    void configure(const ViewportPerformance& performance);
    // A viewport session ends.
    void endSession();
    // One frame of a viewport session, after its GPU work.
    void update(bool moving, double frameMs, double nowMs, bool skip);
    // The largest rung whose level is at most `level` (0 when none).
    std::uint32_t ladderPosition(std::uint32_t level) const;
    // The larger of the table scale and the floor.
    float effectiveScale(std::uint32_t level) const;
    // A new floor candidate of the frame: rebuilds the ladder when it moved.
    void setFloor(float candidate);
    // The first moving frame after a still one, from the full-scale timings.
    void preemptiveDrop(double nowMs);
    // A full-scale still frame's total time.
    void addStillSample(double frameMs);

private:
    void rebuildLadder();
    void moveOntoLadder();
    void changeTo(std::uint32_t newLevel, double nowMs);
};

// False only when HALCYTE_GOVERNOR_CLAMP_FLOOR holds at most three characters starting with "0".
bool governorClampFloorEnabled();

// The trace extent of a governor scale: full at scale >= 0.9999, else floor(full x scale)
// rounded down to a multiple of 8, at least min(full, minimum).
std::uint32_t scaledTraceExtent(std::uint32_t full, float scale, std::uint32_t minimum);

// HALCYTE_CORE_KERNELS: "0" disables the reduced builds, "alternate" alternates frames,
// "lean" skips "core".
struct CoreKernelOptions {
    bool disabled = false;
    bool alternate = false;
    bool lean = false;
};
CoreKernelOptions coreKernelOptionsFrom(const char* value);
const CoreKernelOptions& coreKernelOptions();

struct CoreKernelCandidate {
    const char* name;
    const char* suffix;
    std::uint32_t blockerMask;
};
inline constexpr CoreKernelCandidate kCoreKernelCandidates[2] = {{"core", "-core", 0x3fff}, {"lean", "-lean", 0x3bf2}};

// The passes a reduced build comes in: 0 plain, 1 "-ld" (the low-discrepancy sampler),
// 2 "-fog" (the atmosphere), 3 "-fogi" (interactive fog).
inline constexpr const char* kKernelPassSuffixes[4] = {"", "-ld", "-fog", "-fogi"};

// A pass's own kernel file (`family` empty) or a reduced build of it (`family` a candidate's
// suffix), before the renderer's oct / diffuse variant: "ray" ["-delta"] ["-shadow"] + pass +
// family + ".dxil", e.g. "ray-shadow-ld-core.dxil".
std::string passKernelFile(int passType, const std::string& family, bool shadow, bool delta);

// The line logged when the kernel key of a frame changes: "KERNEL core|lean|regular
// blockers=<names>" and the sampler, fog and transparent-shadow notes.
std::string kernelChoiceLine(std::int32_t variantIndex, std::uint32_t blockers, bool sobolSampler, bool fog,
                             bool transparentShadows);

// The frame's kernel blockers: the scene feature mask and the frame's own feature bits.
std::uint32_t kernelBlockers(std::uint32_t sceneFeatures, std::uint32_t traceFeatureFlags, bool clouds, bool disabled);
