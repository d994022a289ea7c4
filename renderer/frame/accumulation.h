#pragma once
// Accumulation and restart: when the accumulated image survives a frame, when it is blended
// down to fewer samples and when it restarts, with which reason; the idle state; the texture
// arrival rules; and the switch between final and viewport frames. The frame driver calls
// these steps in the order they are declared here.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app/records/lighting_settings.h"
#include "kernels/frame/frame_contract.h"

struct BandState;

inline constexpr std::uint32_t kMaxSampleCount = 1000000;

struct AccumulationState {
    std::uint32_t sampleCount = 1;
    std::uint32_t frameIndex = 0;
    bool historyValid = false;
    bool highQuality = false;
    bool viewportMode = true;
    bool softRestartPending = false;
    bool lightSoftMemory = false;
    LightingSettings previousSettings;
    frame_contract::CameraBlock previousCameraBlock{};
    std::string lastRestartReason = "unknown";
    bool lastRestartWasTextures = false;
    std::uint32_t pendingBlendStep = 0;
    std::string pendingBlendReason;
    std::uint32_t pendingBlendWork = 0;
    std::uint64_t blendCount = 0;
    bool idle = false;
    std::uint64_t idleEpoch = 0;
    std::uint32_t idleFrames = 0;
    LightingSettings idleSettings;
    bool idleDepthDone = false;
    std::uint64_t idleEntryCameraChanges = 0;
    bool textureWaiting = false;
    double textureRestartMs = -std::numeric_limits<double>::infinity();
    std::uint32_t textureRestarts = 0, textureBlends = 0, textureBackoff = 0, previewFaceBlends = 0;
    bool firstSampleRequest = false;
    bool finalTextureRestartArmed = false;
    std::uint32_t savedFrameIndex = 0;
    bool motionSettling = false;
    std::uint32_t motionSettlingFrames = 0;
    bool facesArrivedFlag = false;   // progressive faces arrived without a soft edit
    bool hostMotionPrevious = false;
    bool postFinalOutput = false;    // the post stage renders for a final output
};

// What one frame decided so far. The first reason recorded in a frame wins.
struct AccumulationFrame {
    std::string reason;
    bool restartNow = false;
    bool idleChanged = false;
    bool entering = false, leaving = false;
    std::uint32_t samplesBefore = 0;
    std::uint64_t epochBefore = 0;
    bool editSoft = false;
    bool softPendingAtStart = false;
    bool facesArrived = false;
    bool postOnly = false, lightGainOnly = false, soft = false, softReset = false;
    bool keepHistory = false, uploadSoft = false, settlingCounted = false;
    bool cameraChanged = false, cameraDiffers = false, historyReset = false;
    bool texturesFinal = false;
    bool midBand = false;
    bool materialChanged = false, lightsRebuilt = false;

    void record(std::string_view r) {
        if (reason.empty()) reason = r;
    }
};

namespace accumulation {

// A restart later in the frame: one sample, and the reason when none was recorded yet.
void restart(AccumulationState& s, AccumulationFrame& f, std::string_view reason);

// The frame's start: the soft flag of a material edit applies only to a viewport frame with
// history and a dirty material table.
void beginFrame(AccumulationState& s, AccumulationFrame& f, bool materialSoftFlag, bool materialTableDirty);

// Restart kinds of the edits applied at the frame's start. `running` is a scene-state
// transition or a host motion in progress.
void afterTextureHeaderUpload(AccumulationState& s, AccumulationFrame& f, bool running);
void afterMaterialRowUpload(AccumulationState& s, AccumulationFrame& f, bool progressiveFacesSoft, bool running);
void afterLightBufferRebuild(AccumulationState& s, AccumulationFrame& f, bool lightSoftFlag, bool running);

struct IdleInputs {
    bool idleDue = false;            // the idle-denoise controller's flag
    bool eligible = false;           // the idle-denoise eligibility test accepted the frame
    std::string leaveReason;         // the controller's last leave reason
    bool texturesImproved = false;
    std::uint32_t refinementStep = 0;        // larger of the service's and the streamer's refinement
    std::uint32_t serviceRefinement = 0;
    std::uint32_t streamerStep = 0;
    bool idleImageShown = false;     // an idle-denoised image exists and was presented
    bool finalDepthOption = true;    // HALCYTE_IDLE_FINAL_DEPTH
    bool twoStageOption = false;     // HALCYTE_IDLE_TWO_STAGE
    std::uint64_t cameraChanges = 0;
};
// The idle decision; true when the frame enters idle (the driver then prepares the idle
// denoiser's buffers and copies the display).
bool decideIdle(AccumulationState& s, AccumulationFrame& f, const IdleInputs& in, const LightingSettings& settings);

// The settings comparison: post-only changes, a light-gain-only change, soft restarts.
void compareSettings(AccumulationState& s, AccumulationFrame& f, const LightingSettings& settings);

struct CameraInputs {
    const frame_contract::CameraBlock* block = nullptr;
    float orbitDistance = 0;
    bool previousFrameDlss = false;
    bool dlss = false;
    bool lensEffects = false;
};
void compareCamera(AccumulationState& s, AccumulationFrame& f, const CameraInputs& in);

// The restart decision; `hostMotion` is a host motion running this frame.
void decideRestart(AccumulationState& s, AccumulationFrame& f, bool hostMotion, bool objectMoved);

// The final-texture rule of a final frame.
void finalTextures(AccumulationState& s, AccumulationFrame& f);

// Blend and the new sample count (after the atmosphere hash, which may reset the band pass).
void blendAndCount(AccumulationState& s, AccumulationFrame& f, BandState& bands);

struct TextureArrival {
    bool hasStreamer = false, hasService = false;
    bool improved = false;
    std::uint32_t refinementStep = 0;
    std::uint32_t streamerStep = 0;
    std::uint32_t serviceRefinement = 0;
    bool softArrival = true;  // HALCYTE_STREAM_SOFT_ARRIVAL
    double nowMs = 0;
    bool objectMoved = false;
};
void textureArrival(AccumulationState& s, AccumulationFrame& f, const TextureArrival& in);

// The restart record and the "ACCUM RESTART" line; a restart while idle starts a new epoch
// and a new band pass.
void recordRestart(AccumulationState& s, AccumulationFrame& f, BandState& bands);

// The frame index of a traced pass (not of an idle band pass continuation).
void advanceFrameIndex(AccumulationState& s, const BandState& bands);

// Callers' operations: a final frame from scratch, and back to viewport frames.
void resetAccumulation(AccumulationState& s, bool full, bool progressiveFinalTextures, bool hasStreamer);
void restartAtReducedSize(AccumulationState& s);

}  // namespace accumulation
