#pragma once
// What the frame driver keeps in a renderer between frames, besides the accumulation, band
// and quality states it owns through those records; and the process-wide pick slot the
// viewport input fills and a traced frame answers.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "renderer/core/state.h"
#include "renderer/frame/accumulation.h"
#include "renderer/frame/adaptive_sampling.h"
#include "renderer/frame/bands.h"
#include "renderer/frame/camera_matrices.h"
#include "renderer/frame/clippers.h"
#include "renderer/frame/governor.h"
#include "renderer/frame/quality.h"
#include "renderer/frame/services.h"
#include "renderer/frame/wavefront_state.h"

class PrepassStreamer;
class PrepassService;

// Flags of the last frame, zeroed together at the start of every frame.
struct FrameResults {
    bool skyChanged = false, skyFromCache = false;
    bool lightsChanged = false, materialsChanged = false;
    bool historyReset = false, accumulationRestarted = false;
    bool kernelSetMissing = false;  // a wanted fog, clip or caustic kernel set could not be loaded
    bool historyResetOrSoft = false;
};

// The frame camera kept for picking and for the camera query.
struct PickCamera {
    float eye[3] = {0, 0, 0}, forward[3] = {0, 1, 0}, right[3] = {1, 0, 0}, up[3] = {0, 0, 1};
    float lensScale = 1, aspect = 1;
    bool valid = false;
};

// GPU milliseconds of the last frame from its six timestamps.
struct GpuTimings {
    double setupMs = 0, traceMs = 0, denoiseMs = 0, postMs = 0, denoisePostMs = 0, presentCopyMs = 0;
    double cpuBeforeSubmitMs = 0, gpuWaitMs = 0;
    // The submission split into handing the list over and waiting for its fence; the present call.
    double submitWaitMs = 0, fenceWaitMs = 0, presentMs = 0;
    std::uint64_t frameSequence = 0;
    std::int32_t variantIndex = -1;
    bool valid = false;
};

struct PresentStats {
    double sumMs = 0, windowStartMs = 0, averageMs = 0;
    std::uint32_t count = 0;
};

// A pick request of the viewport input, answered by the frame that traces it.
struct SurfacePickSlot {
    bool requested = false;
    std::int32_t x = 0, y = 0, viewWidth = 0, viewHeight = 0;
    std::uint32_t renderX = 0, renderY = 0;
    std::uint64_t requestSerial = 0, answerSerial = 0;
    bool hit = false;
    float position[3] = {0, 0, 0};
};
SurfacePickSlot& surfacePickSlot();

// The fog in-scatter pass's buffer, its two levels' grids, the parity of its last frame and
// whether the last frame ran it (renderer/frame/fog_pass_frame.cpp).
struct FogPassFrame {
    ResourceRef buffer;
    std::uint32_t fineW = 0, fineH = 0, coarseW = 0, coarseH = 0;
    std::uint32_t parity = 0;
    bool ranLastFrame = false;
};

struct FrameDriverState {
    AccumulationState accumulation;
    BandState bands;
    FrameQualityState quality;
    FrameQualityOptions qualityOptions;
    FrameResults results;
    double lastFrameStartMs = -1;  // none before the first frame
    double prepareMs[5] = {0, 0, 0, 0, 0};
    float movingOffset[3] = {0, 0, 0};
    CameraState lastCamera;
    bool hasLastCamera = false;
    std::uint64_t cameraChangeCount = 0;
    double cameraChangeTimeS = 0;
    PickCamera pickCamera;
    GpuTimings gpuTimings;
    double frameMs = 0;
    PresentStats presentStats;
    float exposureSmoothed = 0;
    bool exposureValid = false;
    Matrix4 previousViewProjection;
    bool previousViewProjectionValid = false;
    std::uint32_t previousFlags = 0;
    bool previousFrameDlss = false, previousFrameUpscaled = false, lastNonIdleFrameDlss = false;
    bool fogOn = false, clipOn = false;
    bool sobolOn = false;  // this accumulation is traced with the Sobol kernels
    std::int32_t variantIndex = -1;
    std::uint32_t lastKernelKey = 0xFFFFFFFFu;  // none logged yet
    std::uint32_t alternateCounter = 0;
    bool objectMovedPending = false;  // the live transforms moved an instance since the last frame
    bool idleDue = false;             // set by the idle-denoise controller before each frame
    std::string idleLeaveReason = "camera";
    std::uint32_t displayedElement = 0;
    bool selectionOutline = false;
    std::uint32_t selection[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint32_t selectionCount = 1;
    float selectionDistance = -1;
    std::uint64_t selectionSerial = 0;
    std::uint64_t selectionGeneration = 0;
    bool pickFrame = false;
    bool timestampOrderReported = false;
    std::uint64_t frameSequence = 0;
    // DLSS Ray Reconstruction.
    bool dlssResetPending = false;
    bool dlssRetry = false;
    bool dlssFallenBack = false;     // three failures: NRD for the rest of the session
    std::uint32_t dlssFailures = 0;
    std::uint64_t dlssEvaluations = 0;
    std::string lastDlssError;
    FrameEnvironmentBytes lastEnvironment{};  // as the last trace bindings uploaded it
    // Output images and buffers of the trace: the accumulation (auxiliaryBuffer), the second image
    // (linearImage), the cursor readback and the upscaler's output.
    ResourceRef upscaledOutput;  // the upscaler's output (output size, four half floats)
    bool upscaledOutputValid = false;
    ResourceRef emptyBuffer, cursorReadback;
    ResourceRef auxiliaryBuffer, linearImage, outputReadback, postConstants;
    ResourceRef frameConstantsBuffer, environmentBuffer;
    // Kernel choice: the material flavours, the shadow and delta kernels, fog, wavefront.
    bool shadow = false, oct = false, diffuse = false;
    bool deltaHeld = false;
    FogPassSettings fogPassActive;
    FogPassFrame fogPass;
    PipelineRef shadowKernel;
    bool wavefront = false;
    WavefrontState wave;
    // Hooks the studio, batches and tests steer the frame driver with.
    std::uint32_t cursorPixel = 0xFFFFFFFFu;
    std::vector<std::string>* commandLog = nullptr;
    std::function<bool()> inputPending;
    std::function<void(double)> bandProgress;
    FrameBackends* backends = nullptr;
    bool fsrOption = false;
    PrepassStreamer* prepassStreamer = nullptr;
    PrepassService* prepassService = nullptr;
    bool progressiveFinalTextures = true;
    bool dlssHistoryReset = false;
    bool shutterActive = false;
    std::uint32_t movingFrames = 0;
    // Adaptive sampling, clippers, the surface probe and the governor.
    AdaptiveSamplingState adaptiveSampling;
    sgpu::Ref<sgpu::RootSignature> adaptiveRoot;
    PipelineRef adaptiveKernels[4];
    ResourceRef adaptiveEstimates[2], adaptiveTiles, adaptiveCounters, adaptiveCountersReadback, adaptiveTilesReadback;
    std::uint32_t adaptiveTileCount = 0;
    std::vector<Clipper> clipperList;
    Clipper sectionPlane;
    sgpu::Ref<sgpu::RootSignature> probeRoot;
    PipelineRef probePipeline;
    ResourceRef probeResult, probeReadback, probeConstants;
    FrameGovernor governor;
};
