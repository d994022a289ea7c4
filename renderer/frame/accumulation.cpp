/*
 * Decides frame by frame whether the accumulated image goes on, loses sample weight or starts
 * over. Upload hooks either request a soft restart or invalidate the history; the idle, settings
 * and camera steps add their findings to the frame record, and decideRestart turns these into one
 * verdict. That verdict then drives the sample count, which texture arrivals may lower further
 * before the restart is logged. AccumulationState lasts across frames while AccumulationFrame
 * carries one frame's findings, so beginFrame must precede the uploads and the comparisons must
 * precede decideRestart.
 */
#include "renderer/frame/accumulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/process/log_stream.h"
#include "renderer/core/frame_settings.h"
#include "renderer/frame/bands.h"

namespace accumulation {

namespace lw = lighting::word;

void restart(AccumulationState& s, AccumulationFrame& f, std::string_view reason) {
    s.sampleCount = 1;
    f.record(reason);
}

void beginFrame(AccumulationState& s, AccumulationFrame& f, bool materialSoftFlag, bool materialTableDirty) {
    f.editSoft = materialSoftFlag && !s.highQuality && s.historyValid && materialTableDirty;
    // Taken before the upload hooks can set the flag, so compareSettings can tell an edit of this
    // frame from a request left over from earlier.
    f.softPendingAtStart = s.softRestartPending;
}

namespace {

// The rule of a re-uploaded texture-header table: a soft edit, a running transition or
// host motion, or a settling motion keep the image for a soft restart; anything else is hard.
void headerRule(AccumulationState& s, const AccumulationFrame& f, bool running) {
    if (f.editSoft || running || s.motionSettling)
        s.softRestartPending = true;
    else
        s.historyValid = false;
}

}  // namespace

void afterTextureHeaderUpload(AccumulationState& s, AccumulationFrame& f, bool running) {
    f.materialChanged = true;
    headerRule(s, f, running);
}

void afterMaterialRowUpload(AccumulationState& s, AccumulationFrame& f, bool progressiveFacesSoft, bool running) {
    f.materialChanged = true;
    if (progressiveFacesSoft && !s.highQuality && s.historyValid) {
        if (f.editSoft)
            s.softRestartPending = true;
        else
            s.facesArrivedFlag = true;
        // Returning here skips headerRule, which would invalidate the history when faces arrive
        // with no edit and no motion.
        return;
    }
    headerRule(s, f, running);
}

void afterLightBufferRebuild(AccumulationState& s, AccumulationFrame& f, bool lightSoftFlag, bool running) {
    f.lightsRebuilt = true;
    if (lightSoftFlag) {
        // Remembers that the light rebuild alone asked for the restart. If another request was
        // already pending, this stays false and compareSettings cannot keep the history.
        s.lightSoftMemory = !s.softRestartPending;
        s.softRestartPending = true;
    } else if (running || s.motionSettling) {
        s.softRestartPending = true;
    } else {
        s.historyValid = false;
    }
}

bool decideIdle(AccumulationState& s, AccumulationFrame& f, const IdleInputs& in, const LightingSettings& settings) {
    f.facesArrived = !s.highQuality && s.facesArrivedFlag;
    // Consumed on every call, so one arrival of faces counts for one frame only.
    s.facesArrivedFlag = false;
    const bool idle = in.idleDue && in.eligible;
    // Both values are captured before this frame changes them; recordRestart compares against them
    // at the end.
    f.samplesBefore = s.sampleCount;
    f.epochBefore = s.idleEpoch;
    if (idle == s.idle) {
        if (idle && (in.texturesImproved || f.facesArrived)) {
            std::uint32_t work = 0, step = 32;
            if (in.texturesImproved) {
                work = in.refinementStep;
                const bool large = in.serviceRefinement >= 3 && !(in.streamerStep >= 3);
                // The step is the sample count to fall back to, so 8 discards more than 32. A
                // refinement of 3 that the streamer took part in with step 3 gives 8; the same
                // refinement from the service alone gives 32.
                step = (work < 3 || large) ? 32 : 8;
            }
            // The smaller step wins while a blend waits: 8 replaces a pending 32, but 32 does not
            // replace 8. Zero means that nothing is pending.
            if (s.pendingBlendStep == 0 || step < s.pendingBlendStep) {
                s.pendingBlendStep = step;
                s.pendingBlendReason = in.texturesImproved ? "textures" : "preview-faces";
                s.pendingBlendWork = work;
            }
        } else if (idle && !s.idleDepthDone && in.idleImageShown) {
            // Set before the depth test, so the second stage is tried once per idle period whether
            // or not it restarts the image.
            s.idleDepthDone = true;
            if (in.finalDepthOption && settings[lw::pathDepth] == 3.0f) {
                ++s.idleEpoch;
                f.idleChanged = true;
                f.record("idle-depth");
            }
        }
        return false;
    }
    f.idleChanged = true;
    if (idle) {
        f.entering = true;
        f.record("idle-enter");
        ++s.idleEpoch;
        s.idleFrames = 0;
        s.idleSettings = settings;
        // Without the two-stage option the depth step counts as done from the start.
        s.idleDepthDone = !in.twoStageOption;
        s.idleEntryCameraChanges = in.cameraChanges;
    } else {
        f.leaving = true;
        f.record("idle-leave:" + (in.idleDue ? in.leaveReason : std::string("viewer")));
        // Evens out the index steps taken while idle: after 5 idle frames the index moves once
        // more, making 6, so it keeps the parity it had on entry.
        if ((s.idleFrames & 1u) && s.historyValid && !s.highQuality) ++s.frameIndex;
    }
    s.idle = idle;
    // True only in the frame that enters idle; staying idle returned false above.
    return idle;
}

void compareSettings(AccumulationState& s, AccumulationFrame& f, const LightingSettings& settings) {
    f.postOnly = sameExceptPostOnly(settings, s.previousSettings);
    f.lightGainOnly = false;
    if (!f.postOnly && !s.highQuality &&
        std::memcmp(&settings.words[lw::localLightGain], &s.previousSettings.words[lw::localLightGain], 4) != 0) {
        // Puts the new gain into the old settings: if the result matches the current ones, the
        // gain was the only change that matters.
        LightingSettings withGain = s.previousSettings;
        withGain[lw::localLightGain] = settings[lw::localLightGain];
        f.lightGainOnly = sameExceptPostOnly(withGain, settings);
    }
    // Copied first because the next lines may clear the flag. When the lighting itself changed,
    // the request stays set for a later frame.
    const bool pending = s.softRestartPending;
    f.soft = !f.postOnly || pending;
    if (f.postOnly) s.softRestartPending = false;
    if (s.motionSettling) {
        f.settlingCounted = !s.highQuality;
        // Settling covers three calls; the third one ends it and still counts as settling.
        if (++s.motionSettlingFrames >= 3) {
            s.motionSettling = false;
            s.motionSettlingFrames = 0;
        }
    }
    // With a request pending, history survives only if lights alone raised it; without one, only
    // for a pure gain change. A changed material rules out both.
    f.keepHistory = (f.postOnly || f.lightGainOnly) && (pending ? s.lightSoftMemory : f.lightGainOnly) && !f.materialChanged;
    f.uploadSoft = f.editSoft && !f.softPendingAtStart && f.postOnly && s.historyValid;
    f.softReset = f.soft && !(f.keepHistory || f.uploadSoft || f.settlingCounted);
    // The memory holds for one comparison, so a later request cannot inherit it.
    s.lightSoftMemory = false;
    s.previousSettings = settings;
}

void compareCamera(AccumulationState& s, AccumulationFrame& f, const CameraInputs& in) {
    const frame_contract::CameraBlock& block = *in.block;
    f.cameraDiffers = std::memcmp(&block, &s.previousCameraBlock, sizeof block) != 0;
    f.cameraChanged = !s.historyValid || f.cameraDiffers;
    // Leaving DLSS resets the history even if it is valid; entering it does not by itself.
    f.historyReset = in.previousFrameDlss ? (!in.dlss || !s.historyValid) : !s.historyValid;
    if (s.historyValid) {
        const frame_contract::CameraBlock& old = s.previousCameraBlock;
        const float turn = block.forward[0] * old.forward[0] + block.forward[1] * old.forward[1] + block.forward[2] * old.forward[2];
        float moved = 0;
        for (int k = 0; k < 3; ++k) moved += (block.eye[k] - old.eye[k]) * (block.eye[k] - old.eye[k]);
        // The distance is squared. At orbit distance 10 the limit is 25, a jump of more than 5
        // units; below distance 2 the floor of 1 applies. For unit vectors, a dot product under
        // 0.5 is a turn of more than 60 degrees.
        if (turn < 0.5f || moved > std::max(0.25f * in.orbitDistance * in.orbitDistance, 1.0f)) f.historyReset = true;
    }
    if (f.cameraChanged && in.lensEffects) f.historyReset = true;
}

void decideRestart(AccumulationState& s, AccumulationFrame& f, bool hostMotion, bool objectMoved) {
    // From the second consecutive frame of host motion, only an idle change restarts; the first
    // still goes through the rules below. Their order matters, since the first match gives the
    // reason.
    if (hostMotion && s.hostMotionPrevious) {
        f.restartNow = f.idleChanged;
    } else if (f.idleChanged) {
        // No reason is recorded here because decideIdle has already done so.
        f.restartNow = true;
    } else if (!s.historyValid) {
        f.restartNow = true;
        f.record(s.highQuality ? "high-quality" : f.materialChanged ? "materials" : f.lightsRebuilt ? "lights" : "history");
    } else if (f.cameraDiffers) {
        f.restartNow = true;
        f.record("camera");
    } else if (objectMoved) {
        f.restartNow = true;
        f.record("object");
    } else if (!f.postOnly && !f.keepHistory) {
        f.restartNow = true;
        f.record("lighting");
    } else if (f.soft && !f.keepHistory) {
        f.restartNow = true;
        f.record(f.uploadSoft ? "material-edit" : "soft-restart");
    } else {
        f.restartNow = false;
    }
    s.hostMotionPrevious = hostMotion;
}

void finalTextures(AccumulationState& s, AccumulationFrame& f) {
    if (s.highQuality && s.finalTextureRestartArmed && !f.restartNow) {
        s.finalTextureRestartArmed = false;
        // Goes back to the index saved by resetAccumulation, so the final-texture pass repeats the
        // same sequence from its start.
        s.frameIndex = s.savedFrameIndex;
        f.record("textures-final");
        f.texturesFinal = true;
        return;
    }
    f.texturesFinal = false;
    if (f.restartNow) s.finalTextureRestartArmed = false;
}

void blendAndCount(AccumulationState& s, AccumulationFrame& f, BandState& bands) {
    if (f.restartNow || !s.idle) {
        bands.bandIndex = 0;
        s.pendingBlendStep = 0;
    }
    // A nonzero band index means an idle pass is partly done; a pending blend waits and the count
    // holds until the next pass begins.
    f.midBand = s.idle && bands.bandIndex != 0;
    if (s.idle && !f.midBand && s.pendingBlendStep != 0) {
        // Keeps at least a quarter of the samples: with step 8, 100 samples become 25 and 20
        // become 8. The increment below then adds this frame.
        const std::uint32_t target = std::max(s.pendingBlendStep, s.sampleCount / 4);
        if (s.sampleCount > target) {
            log_stream::writeLine("ACCUM BLEND reason=" + s.pendingBlendReason + " step=" +
                                  std::to_string(s.pendingBlendWork) + " samples=" + std::to_string(s.sampleCount) +
                                  "->" + std::to_string(target) + " idle=1 epoch=" + std::to_string(s.idleEpoch));
            s.sampleCount = target;
            ++s.blendCount;
        }
        s.pendingBlendStep = 0;
    }
    if (f.restartNow || f.texturesFinal)
        s.sampleCount = 1;
    else if (!f.midBand)
        s.sampleCount = std::min(s.sampleCount + 1, kMaxSampleCount);
}

void textureArrival(AccumulationState& s, AccumulationFrame& f, const TextureArrival& in) {
    if (s.idle || s.highQuality || !(in.hasStreamer || in.hasService)) return;
    // Waits between texture restarts double from 2 s to 4, 8, 16 and at most 32 s.
    const std::uint32_t backoffStep = std::min<std::uint32_t>(s.textureBackoff, 4);
    const bool streamerStep = in.hasStreamer && in.streamerStep >= 3;
    const bool serviceStep = in.hasService && in.serviceRefinement >= 3;
    if (in.improved) {
        if ((serviceStep && !streamerStep) || (in.softArrival && streamerStep)) {
            if (s.sampleCount > 4) {
                s.sampleCount = 4;
                ++s.textureBlends;
            }
        } else if (in.refinementStep >= 3) {
            // Large steps outside the quick cases only mark a restart as due; the timed check
            // below carries it out.
            s.textureWaiting = true;
        } else if (s.sampleCount > 32) {
            s.sampleCount = 32;
            ++s.textureBlends;
        }
    }
    if (s.textureWaiting && s.sampleCount > 1 && in.nowMs - s.textureRestartMs >= 2000.0 * static_cast<double>(1u << backoffStep)) {
        s.sampleCount = 1;
        s.textureWaiting = false;
        s.textureRestartMs = in.nowMs;
        ++s.textureRestarts;
        ++s.textureBackoff;
        f.record("textures");
    }
    // A camera, object or soft change ends the backoff, so the next texture restart needs only the
    // 2 s wait.
    if (f.cameraChanged || in.objectMoved || f.soft) s.textureBackoff = 0;
    // A count of 1 means the image has just started over, which also satisfies a waiting texture
    // restart.
    if (s.sampleCount == 1) s.textureWaiting = false;
    if (f.facesArrived && s.sampleCount > 32) {
        s.sampleCount = 32;
        ++s.previewFaceBlends;
    }
}

void recordRestart(AccumulationState& s, AccumulationFrame& f, BandState& bands) {
    // A count that was already below 2 is no restart worth recording, unless idle changed.
    if (s.sampleCount != 1 || !(f.samplesBefore >= 2 || f.idleChanged)) return;
    const std::string reason = f.reason.empty() ? "unknown" : f.reason;
    s.lastRestartReason = reason;
    s.lastRestartWasTextures = !s.idle && reason == "textures";
    if (s.idle && s.idleEpoch == f.epochBefore && !f.idleChanged) {
        ++s.idleEpoch;
        // Moves to the last band, for example index 5 of 6, and keeps 0 when there are no bands.
        bands.bandIndex = bands.bandCount > 0 ? bands.bandCount - 1 : 0;
        bands.mergedBands = 1;
        bands.passBands = 1;
        bands.idleBandPass = false;
    }
    if (reason != "idle-enter" &&
        ((f.samplesBefore >= 8 && reason != "camera" && reason != "idle-leave:camera") || s.idle))
        log_stream::writeLine("ACCUM RESTART reason=" + reason + " samples_before=" + std::to_string(f.samplesBefore) +
                              " idle=" + (s.idle ? "1" : "0") + " epoch=" + std::to_string(s.idleEpoch));
}

void advanceFrameIndex(AccumulationState& s, const BandState& bands) {
    // Bands of one idle pass share a frame index, so neither counter moves in the middle of a
    // pass.
    if (s.idle && bands.bandIndex != 0) return;
    ++s.frameIndex;
    if (s.idle) ++s.idleFrames;
}

void resetAccumulation(AccumulationState& s, bool full, bool progressiveFinalTextures, bool hasStreamer) {
    if (full) s.frameIndex = 0;
    s.highQuality = true;
    s.firstSampleRequest = progressiveFinalTextures && hasStreamer;
    s.finalTextureRestartArmed = false;
    // Saved after the optional reset to 0, so a full reset makes finalTextures return to 0 and a
    // partial one to the current index.
    s.savedFrameIndex = s.frameIndex;
    s.postFinalOutput = true;
    s.viewportMode = false;
    s.historyValid = false;
}

void restartAtReducedSize(AccumulationState& s) {
    s.viewportMode = true;
    s.highQuality = false;
    s.firstSampleRequest = false;
    s.finalTextureRestartArmed = false;
    s.postFinalOutput = false;
    // Makes the next decideRestart start over unless continuous host motion holds it back.
    s.historyValid = false;
}

}  // namespace accumulation
