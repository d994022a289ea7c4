/*
 * Steers the moving-view quality level from frame times, and names the ray kernels and what blocks
 * their reduced builds. configure and setFloor rebuild a ladder of the levels that really differ,
 * and then put the current level back on it. update walks that ladder one measured frame at a
 * time, while preemptiveDrop jumps down it using the still-frame time that addStillSample
 * maintains. The remaining functions are independent of the governor's state.
 */
#include "renderer/frame/governor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/core/scene_features.h"

void FrameGovernor::configure(const ViewportPerformance& performance) {
    settings = performance;
    maxLevel = 0;
    // Scales never rise along the table, so the last level that passes is the deepest allowed:
    // minScale 0.5 gives level 5. With resolution off, only level 0 remains.
    if (settings.enabled && settings.resolution)
        for (std::uint32_t l = 1; l < 8; ++l)
            if (kGovernorLevels[l].scale >= settings.minScale - 0.0001f) maxLevel = l;
    // Without permission to cut bounces the depth-capped levels go, so 7 falls back to 4.
    if (!settings.bounces)
        while (maxLevel > 0 && kGovernorLevels[maxLevel].depthCap != 0) --maxLevel;
    rebuildLadder();
    moveOntoLadder();
}

void FrameGovernor::endSession() {
    level = 0;
    slowRun = 0;
    fastSince = -1;
    // A time far in the past lets the next session change level without waiting for
    // minChangeInterval.
    lastChange = -1000000000.0;
}

float FrameGovernor::effectiveScale(std::uint32_t l) const { return std::max(governorLevel(l).scale, floor); }

std::uint32_t FrameGovernor::ladderPosition(std::uint32_t l) const {
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < ladderCount; ++i)
        if (l >= ladder[i]) position = i;
    return position;
}

// Drops levels that the floor has made identical to the last one kept. With floor 0.6 and maxLevel
// 7 the ladder is 0, 1, 2, 3, 5: level 4 equals 3, while 5 survives for its depth cap and 6 and 7
// then equal 5. Level 0 is always the first rung.
void FrameGovernor::rebuildLadder() {
    ladderCount = 0;
    for (std::uint32_t i = 0; i <= std::min<std::uint32_t>(maxLevel, 7); ++i) {
        if (ladderCount > 0) {
            const std::uint32_t last = ladder[ladderCount - 1];
            if (std::fabs(effectiveScale(i) - effectiveScale(last)) < 0.0001f &&
                governorLevel(i).depthCap == governorLevel(last).depthCap)
                continue;
        }
        ladder[ladderCount++] = i;
    }
}

// Snaps to the nearest rung at or below the level number, so quality does not drop here: level 4
// on the ladder 0, 1, 2, 3, 5 becomes 3. It bypasses changeTo, so neither the change count nor
// lastChange moves.
void FrameGovernor::moveOntoLadder() {
    std::uint32_t onLadder = ladder[0];
    for (std::uint32_t j = 0; j < ladderCount; ++j)
        if (ladder[j] <= level) onLadder = ladder[j];
    level = onLadder;
}

void FrameGovernor::changeTo(std::uint32_t newLevel, double nowMs) {
    if (newLevel == level) return;
    level = newLevel;
    ++changes;
    lastChange = nowMs;
}

void FrameGovernor::setFloor(float candidate) {
    candidate = std::clamp(candidate, 0.0f, 1.0f);
    if (std::fabs(candidate - floor) < 0.0001f) return;
    floor = candidate;
    rebuildLadder();
    moveOntoLadder();
}

void FrameGovernor::update(bool moving, double frameMs, double nowMs, bool skip) {
    if (!settings.enabled || !moving || frameMs <= 0) {
        slowRun = 0;
        spikeRun = 0;
        return;
    }
    // A skipped frame leaves the slow and spike runs as they were.
    if (skip) {
        ++skipped;
        return;
    }
    lastFrameMs = frameMs;
    const std::uint32_t pos = ladderPosition(level);
    const std::uint32_t last = ladderCount - 1;
    // One frame over 250 ms goes on to the ordinary checks; a second in a row drops straight to
    // the last rung without waiting for minChangeInterval.
    if (frameMs > 250) {
        ++spikeRun;
        fastSince = -1;
        if (spikeRun >= 2) {
            if (pos < last) {
                changeTo(ladder[last], nowMs);
                ++spikeDrops;
                slowRun = 0;
            }
            return;
        }
    } else {
        spikeRun = 0;
    }
    // At 60 fps the target is 16.7 ms: frames over 19.2 ms count as slow, and climbing needs a
    // prediction under 14.2 ms. The gap between them keeps the level from swinging back and forth.
    const double targetMs = 1000.0 / std::max(static_cast<double>(settings.targetFps), 1.0);
    if (frameMs > targetMs * 1.15) {
        fastSince = -1;
        ++slowRun;
        if (slowRun >= 3 && nowMs - lastChange >= minChangeInterval && pos < last) {
            std::uint32_t i = pos + 1;
            // Cost is taken to follow pixel count, the square of the scale. At 30 ms against 16.7
            // from scale 1 the needed scale is 0.745, so 0.85 is passed over for 0.71. A step
            // skips at most one rung.
            if (pos + 1 < last &&
                effectiveScale(ladder[pos + 1]) > std::sqrt(targetMs / frameMs) * effectiveScale(level) + 0.0001)
                i = pos + 2;
            changeTo(ladder[i], nowMs);
            slowRun = 0;
        }
        return;
    }
    slowRun = 0;
    if (pos == 0) return;
    const std::uint32_t up = ladder[pos - 1];
    const double ratio = effectiveScale(up) / effectiveScale(level);
    double predictedMs = frameMs * ratio * ratio;
    // Lifting the depth cap is assumed to cost a quarter more: level 5 to 4 keeps the scale, so 10
    // ms predicts 12.5.
    if (governorLevel(level).depthCap != 0 && governorLevel(up).depthCap == 0) predictedMs *= 1.25;
    // The shorter wait applies when the floor already lifts this level above its table scale.
    const double hold = (floor > 0 && governorLevel(level).scale < floor - 0.0001f) ? upHoldClamped : upHold;
    if (predictedMs < targetMs * 0.85) {
        if (fastSince < 0) fastSince = nowMs;
        if (nowMs - fastSince >= hold && nowMs - lastChange >= minChangeInterval) {
            changeTo(up, nowMs);
            // The next climb must earn a full hold of its own.
            fastSince = nowMs;
        }
    } else {
        fastSince = -1;
    }
}

// Estimates each rung as the still time times its scale squared and only moves down. A 40 ms still
// frame at 60 fps gives 28.9, 20.2 and 14.4 ms for levels 1 to 3, so it picks 3. Nothing happens
// until a still sample exists.
void FrameGovernor::preemptiveDrop(double nowMs) {
    if (!settings.enabled || !settings.resolution || stillFrameMs <= 0) return;
    const double targetMs = 1000.0 / std::max(static_cast<double>(settings.targetFps), 1.0);
    const double scale = effectiveScale(level);
    if (stillFrameMs * scale * scale <= targetMs * 1.15) return;
    std::uint32_t i = ladderPosition(level);
    auto cost = [&](std::uint32_t rung) {
        const double s = effectiveScale(ladder[rung]);
        return stillFrameMs * s * s;
    };
    while (cost(i) > targetMs && i + 1 < ladderCount) ++i;
    changeTo(ladder[i], nowMs);
    slowRun = 0;
    fastSince = -1;
}

// Keeps the last three samples and uses their median, so one outlier is ignored: 20, 90, 21 gives
// 21. Until three exist, the newest is used.
void FrameGovernor::addStillSample(double frameMs) {
    stillSamples[stillSampleCount % 3] = frameMs;
    ++stillSampleCount;
    if (stillSampleCount < 3) {
        stillFrameMs = frameMs;
        return;
    }
    double sorted[3] = {stillSamples[0], stillSamples[1], stillSamples[2]};
    std::sort(sorted, sorted + 3);
    stillFrameMs = sorted[1];
}

bool governorClampFloorEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("HALCYTE_GOVERNOR_CLAMP_FLOOR");
        return !(value && std::strlen(value) <= 3 && value[0] == '0');
    }();
    return enabled;
}

std::uint32_t scaledTraceExtent(std::uint32_t full, float scale, std::uint32_t minimum) {
    if (scale >= 0.9999f) return full;
    // 1920 at 0.71 truncates to 1363, then to 1360.
    const std::uint32_t c = static_cast<std::uint32_t>(static_cast<double>(full) * static_cast<double>(scale)) & ~7u;
    return std::min(full, std::max(c, std::min(full, minimum)));
}

CoreKernelOptions coreKernelOptionsFrom(const char* value) {
    CoreKernelOptions o;
    if (!value) return o;
    const std::string text(value);
    // "0" must be the whole text, while the other words may appear together in one value.
    o.disabled = text == "0";
    o.alternate = text.find("alternate") != std::string::npos;
    o.lean = text.find("lean") != std::string::npos;
    return o;
}

const CoreKernelOptions& coreKernelOptions() {
    static const CoreKernelOptions options = coreKernelOptionsFrom(std::getenv("HALCYTE_CORE_KERNELS"));
    return options;
}

// passType indexes kKernelPassSuffixes, so it must be 0 to 3.
std::string passKernelFile(int passType, const std::string& family, bool shadow, bool delta) {
    return std::string(delta ? "ray-delta" : "ray") + (shadow ? "-shadow" : "") + kKernelPassSuffixes[passType] + family +
           ".dxil";
}

// Each bit added here lies in the blockerMask of both reduced builds, including the 0x800 that
// stands for the disabling option.
std::uint32_t kernelBlockers(std::uint32_t sceneFeatures, std::uint32_t traceFeatureFlags, bool clouds, bool disabled) {
    std::uint32_t blockers = sceneFeatures;
    if (traceFeatureFlags & 0x20000u) blockers |= 0x40;
    // The denoiser guides (bit 0) are element outputs too: the reduced builds do not write them.
    if (traceFeatureFlags & 0x81ff01u) blockers |= 0x80;
    if (traceFeatureFlags & 0x4u) blockers |= 0x200;
    if (clouds) blockers |= 0x100;
    if (disabled) blockers |= 0x800;
    return blockers;
}

std::string kernelChoiceLine(std::int32_t variantIndex, std::uint32_t blockers, bool sobolSampler, bool fog,
                             bool transparentShadows) {
    // Any index other than 0 or 1, negative ones included, is logged as regular.
    const char* name = variantIndex == 0 ? "core" : variantIndex == 1 ? "lean" : "regular";
    return std::string("KERNEL ") + name + " blockers=" + sceneFeatureNames(blockers) +
           (sobolSampler ? " sampler=sobol" : "") + (fog ? " fog" : "") + (transparentShadows ? " shadows=transparent" : "");
}
