#pragma once
// Settings records a renderer reads once, at construction: the tuning switches of the
// frame loop, the NEE visibility and RR-energy settings, and the adaptive quality settings
// (the governor that reads them is in frame/governor.h).

#include <cstdint>

struct FogPassSettings {
    std::int32_t blockExponent = 2;
    std::int32_t coarseExponent = 6;
    std::int32_t depth = 0;
    std::int32_t samples = 2;
    bool paths = true;
    bool glass = false;
    bool operator==(const FogPassSettings&) const = default;
};

struct TuningSwitches {
    bool dlssGlassGuides = true;
    double idleFrameMs = 24;
    double idleFrameSettledMs = 64;
    bool hqBands = true;
    bool hqBandTiming = false;
    bool idleTwoStage = false;
    bool idleEnterStreaming = false;
    bool idleFinalDepth = true;
    bool fogPass = false;
    FogPassSettings fogPassEnvironment;
    bool liveHistory = true;
    int fogInteractive = 3;
    bool hostEditFinalDepth = true;
    bool restFinalDepth = true;
    bool rrEnergyRest = false;
    bool navFinalDepth = false;
    bool navLightCache = false;
    bool idleNeeVisibility = true;
};
// Reads the renderer tuning switches from the environment (per renderer).
TuningSwitches readTuningSwitches();
// The block and coarse exponents of the fog pass: floor(log2 v), clamped.
std::int32_t fogExponent(long value, std::int32_t low, std::int32_t high);

struct NeeVisibilitySettings {
    bool enabled = true;
    std::int32_t fixedTries = 20;
    float cellSize = 16.0f;
    float fixedProbability = 0.01f;
    std::int32_t minTries = 64;
    float minProbability = 0.25f;
    std::int32_t fixedCells = 4096;
    bool lane = false;
    std::int32_t mask = 31;
};
NeeVisibilitySettings readNeeVisibilitySettings(NeeVisibilitySettings defaults);

struct RrEnergySettings {
    bool enabled = true;
    std::uint32_t gridWidth = 4;
    std::uint32_t gridHeight = 3;
    float alpha = 0.15f;
    float fixedFactor = 0.9f;
    float maximum = 2.0f;
    bool depthMatch = true;
};
RrEnergySettings readRrEnergySettings();

struct AdaptiveSettings {
    bool enabled = true;
    float targetFps = 30;
    bool resolution = true;
    bool bounces = true;
    bool vram = true;
    std::uint32_t textureLimit = 0;
    bool hidden = true;
    float minScale = 0.4f;
    bool operator==(const AdaptiveSettings&) const = default;
};
void readAdaptiveSettings(AdaptiveSettings& settings);
// The process-wide record, read once.
AdaptiveSettings& adaptiveQualitySettings();

// Idle release age and standby delay in milliseconds.
double releaseIdleSeconds();
double standbyReleaseSeconds();
