/*
 * Turns one frame's motion, session and upscaler inputs into a FrameQuality: trace size, governor
 * scale, depth cap and final-depth mode. The order inside decideFrameQuality matters: the motion
 * times decide the final-depth modes, these decide whether the frame counts as moving, that
 * decides the scale, and the scale decides the trace size. What must outlast a frame sits in
 * FrameQualityState. Its lastFrameMoving and lastDepthCap are only read here, so they must be
 * updated between calls to describe the previous frame.
 */
#include "renderer/frame/quality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

bool onUnlessZero(const char* name) {
    const char* value = std::getenv(name);
    // Only the first character counts: "0" and "01" switch off, while an unset variable, an empty
    // one or "false" leaves the switch on.
    return !(value && value[0] == '0');
}

// Rounds up to a multiple of 8: 9 gives 16, 16 stays 16 and 0 stays 0.
std::uint32_t round8(std::uint32_t v) { return (v + 7) / 8 * 8; }

// The minimum render size of DLSS for the governor's floor: a third of the output, or the
// feature's minimum when that is larger, never above the render size.
std::uint32_t dlssMinimum(std::uint32_t output, std::uint32_t featureMinimum, std::uint32_t render) {
    const std::uint32_t third = output / 3;
    // Compared after rounding, because the rounded value is returned. For an output of 1080 and a
    // feature minimum of 362, the third rounds to 360 and the minimum to 368, so 368 wins.
    const std::uint32_t m = round8(third) < round8(featureMinimum) ? featureMinimum : third;
    // The limit comes after the rounding, so the result can be a render size that is no multiple
    // of 8, but its ratio to the render size never passes 1.
    return std::min(round8(m), render);
}

}  // namespace

bool stillKeepsRrSize() {
    static const bool on = onUnlessZero("HALCYTE_STILL_KEEPS_RR_SIZE");
    return on;
}

bool rrKeepStillHistory() {
    static const bool on = onUnlessZero("HALCYTE_RR_KEEP_STILL_HISTORY");
    return on;
}

// The product is taken in 64 bits so that it can't wrap. 1920 gives 1357 after the division and
// 1360 after rounding.
std::uint32_t reducedExtent(std::uint32_t output) { return round8(static_cast<std::uint32_t>(static_cast<std::uint64_t>(output) * 181 / 256)); }

FrameQuality decideFrameQuality(FrameQualityState& q, FrameGovernor& governor, const ViewportPerformance& perf,
                                const FrameQualityOptions& o, const FrameQualityInputs& in, AccumulationState& acc,
                                AccumulationFrame& f, bool objectMoved) {
    FrameQuality r;
    const double now = in.nowMs;
    const bool motion = f.cameraChanged || f.soft || objectMoved;
    const bool eligible = !in.hq && !in.idle && !in.nonPerspective && in.displayedElement == 0;
    const bool unrestricted = !in.wavefront && !in.cursorSet && !in.regionSet;

    // Reduced size while moving.
    r.traceWidth = in.outputWidth;
    r.traceHeight = in.outputHeight;
    // These sizes are provisional: the governor scale, a fixed size or DLSS can replace them
    // further down.
    if (q.reducedSizeMode != 0 && motion && !in.hq && unrestricted) {
        if (q.reducedSizeMode >= 2) {
            r.traceWidth = in.outputWidth / 2;
            r.traceHeight = in.outputHeight / 2;
        } else {
            r.traceWidth = reducedExtent(in.outputWidth);
            r.traceHeight = reducedExtent(in.outputHeight);
        }
        r.reduced = true;
    }
    if (motion) q.lastMotionMs = now;
    // Only cameraDiffers renews the camera time; a soft change or a moved object renews
    // lastMotionMs alone and so doesn't count as navigation.
    q.cameraMoving = f.cameraDiffers;
    if (q.cameraMoving) q.lastCameraMoveMs = now;

    // Final-depth modes.
    r.navigating = true;
    if (o.liveHistory) {
        // The times start at minus infinity, so a camera that has never moved counts as long at
        // rest.
        r.navigating = q.cameraMoving || now - q.lastCameraMoveMs < 300;
        // The last camera move must be older than the end of the edit, so moving the camera
        // afterwards ends this mode.
        r.hostEditDepth = o.hostEditFinalDepth && o.idleFinalDepth && eligible && !r.navigating && q.hostEditEnded &&
                          q.lastCameraMoveMs < q.hostEditEndMs;
        r.navFinalDepth = in.studioFlag1 && o.navFinalDepth && o.idleFinalDepth && eligible;
        r.restFinalDepth = o.restFinalDepth && o.idleFinalDepth && eligible && !r.navigating && now - q.lastCameraMoveMs >= 1500;
    }
    r.finalDepth = r.hostEditDepth || r.navFinalDepth || r.restFinalDepth;
    q.restDepthNoEnergy = r.restFinalDepth && !r.hostEditDepth && !r.navFinalDepth && !o.rrEnergyRest;

    // Moving frame.
    const bool recentMotion = motion || (o.liveHistory && now - q.lastMotionMs < 300) || r.hostEditDepth;
    r.moving = in.viewportSession && perf.enabled && recentMotion && !in.hq && !in.idle && !in.nonPerspective &&
               unrestricted && in.displayedElement == 0;

    // Governor floor (viewport sessions) and scale.
    if (in.viewportSession) {
        float floorInput = 0;
        if (in.dlss && governorClampFloorEnabled() && in.adaptiveDlss && in.dlssWidth != 0 && in.dlssHeight != 0) {
            const std::uint32_t minHeight = dlssMinimum(in.outputHeight, in.dlssMinHeight, in.dlssHeight);
            const std::uint32_t minWidth = dlssMinimum(in.outputWidth, in.dlssMinWidth, in.dlssWidth);
            // One scale serves both axes, so the stricter ratio wins. Output 1920x1080 with DLSS
            // at 960x540 and no feature minimum gives 640/960 and 360/540, a floor of about 0.67.
            floorInput = std::max(static_cast<float>(minHeight) / in.dlssHeight, static_cast<float>(minWidth) / in.dlssWidth);
        }
        governor.setFloor(in.dlss ? floorInput : 0.0f);
    }
    // Fires only on the first moving frame, and before the scale is read below, so a level changed
    // by the drop already counts in this frame.
    if (r.moving && !q.lastFrameMoving && r.navFinalDepth) governor.preemptiveDrop(now);
    // Holds the scale for 1500 ms after the last motion; under DLSS a changed trace size would
    // restart the accumulation.
    const bool keepScale = !r.moving && (r.navFinalDepth || (in.dlss && in.adaptiveDlss && o.stillKeepsRrSize)) &&
                           in.viewportSession && perf.enabled && unrestricted && now - q.lastMotionMs < 1500;
    r.scale = 1.0f;
    if ((r.moving || keepScale) && perf.resolution) r.scale = perf.enabled ? governor.effectiveScale(governor.level) : 1.0f;
    r.stillSample = r.navFinalDepth && !r.moving && r.scale >= 1 && unrestricted;

    // Depth cap.
    const bool holdCap = o.liveHistory && in.studioFlag3 && in.rrEnergyOn && in.rrDepthMatch && !r.moving &&
                         q.lastDepthCap != 0 && eligible && !r.finalDepth && now - q.lastCameraMoveMs < 1500;
    if (((r.moving && r.navigating) || holdCap) && !r.navFinalDepth && perf.bounces)
        r.depthCap = governorLevel(perf.enabled ? governor.level : 0).depthCap;
    // A depth that isn't finite becomes 1; otherwise 2.5 rounds to 3 and 20 is held to 8.
    const float depth = std::isfinite(in.pathDepth) ? std::clamp(std::round(in.pathDepth), 1.0f, 8.0f) : 1.0f;
    r.cappedDepth = static_cast<std::uint32_t>(depth);
    if (r.depthCap != 0) r.cappedDepth = std::min(r.cappedDepth, r.depthCap);
    r.lightCacheDepth = in.pathDepth == 3.0f ? 8.0f : in.pathDepth;

    r.navLightCacheRequest = o.liveHistory && in.studioFlag2 && o.navLightCache && o.idleFinalDepth && !r.finalDepth &&
                             eligible && in.pathDepth > static_cast<float>(r.cappedDepth);

    // A change of the final-depth state restarts.
    if (r.finalDepth != q.finalDepthActive && !in.idle) {
        q.finalDepthActive = r.finalDepth;
        accumulation::restart(acc, f, "host-edit-depth");
        const bool restOnly = r.restFinalDepth && !r.hostEditDepth && !r.navFinalDepth;
        if (o.rrKeepStillHistory && restOnly && in.dlss && !objectMoved && !f.soft && !f.cameraChanged) {
            r.dlssHistoryKept = true;
            if (q.restDepthNoEnergy && in.previousFrameDlss && !in.rrEnergySkip) r.rrEnergyCountdown = 12;
        } else {
            q.rrHistoryResetRequest = true;
        }
    }

    // Trace size.
    const bool fixedSet = q.fixedTraceWidth != 0 && q.fixedTraceHeight != 0;
    if (r.scale < 1 && !in.dlss && !(fixedSet && in.hq)) {
        r.traceWidth = scaledTraceExtent(in.outputWidth, r.scale, 64);
        r.traceHeight = scaledTraceExtent(in.outputHeight, r.scale, 64);
        // With FSR the size stays at or below the mode 1 extent, even when the governor scale is
        // only slightly under 1.
        if (in.nrdOn && !in.nrdRaw && in.fsrOption) {
            r.traceWidth = std::min(r.traceWidth, reducedExtent(in.outputWidth));
            r.traceHeight = std::min(r.traceHeight, reducedExtent(in.outputHeight));
        }
        r.reduced = true;
    }
    if (fixedSet && in.hq && !in.dlss) {
        r.traceWidth = q.fixedTraceWidth;
        r.traceHeight = q.fixedTraceHeight;
        if (r.traceWidth != q.previousTraceWidth || r.traceHeight != q.previousTraceHeight)
            accumulation::restart(acc, f, "trace-size");
        r.reduced = true;
    } else if (in.dlss) {
        r.traceWidth = in.dlssWidth;
        r.traceHeight = in.dlssHeight;
        if (r.scale < 1 && in.adaptiveDlss) {
            r.traceWidth = std::max(scaledTraceExtent(in.dlssWidth, r.scale, 64),
                                    dlssMinimum(in.outputWidth, in.dlssMinWidth, in.dlssWidth));
            r.traceHeight = std::max(scaledTraceExtent(in.dlssHeight, r.scale, 64),
                                     dlssMinimum(in.outputHeight, in.dlssMinHeight, in.dlssHeight));
        }
        if (r.traceWidth != q.previousTraceWidth || r.traceHeight != q.previousTraceHeight)
            accumulation::restart(acc, f, "trace-size");
        r.reduced = r.traceWidth != in.outputWidth || r.traceHeight != in.outputHeight;
    } else if (r.reduced || q.traceReduced) {
        // Restarts on each frame while the size is reduced, and once more on the first full-size
        // frame, which traceReduced reveals.
        accumulation::restart(acc, f, "reduced-size");
    }
    q.traceReduced = r.reduced;

    if (q.lastDepthCap != 0 && r.depthCap == 0) accumulation::restart(acc, f, "depth-cap-off");

    r.traceSizeChanged = r.traceWidth != q.previousTraceWidth || r.traceHeight != q.previousTraceHeight;
    // Idle frames don't replace the previous size, so the next active frame is compared with the
    // last active one.
    if (!in.idle) {
        q.previousTraceWidth = r.traceWidth;
        q.previousTraceHeight = r.traceHeight;
    }
    q.traceWidth = r.traceWidth;
    q.traceHeight = r.traceHeight;
    // The call stands last so that it runs only when all other conditions hold, and an empty
    // function is never called.
    r.fsrUpscales = !in.dlss && r.reduced && in.nrdOn && !in.nrdRaw && in.fsrOption && in.ensureFsr && in.ensureFsr();
    return r;
}
