#pragma once
// Every option of one `--render` run of the command line. The option loop fills it;
// the batch renderer reads it. Members left "not set" leave the choice to the batch
// renderer or to the project.

#include "app/records/output_options.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"

#include <cstdint>
#include <optional>
#include <string>

struct BatchOptions {
    std::int32_t caustics = -2;  // -2 not set (project's choice), -1 off, 0 low, 1 medium, 2 high
    std::int32_t motionReferenceSamples = 0;  // 1..1024; 0 off
    float denoiserFrameMs = 0.0f;             // 0.1..1000; 0 off
    bool temporalResolve = true;
    std::string profile;             // timings CSV of a profile run
    std::string nrdCapture;          // folder for denoiser captures
    std::string frames;              // folder for per-frame images
    std::string linearOutput;        // raw linear history (.pfm or .exr)
    std::string emitterDiagnostics;  // counters JSON
    std::string instanceTransforms;  // instance transforms JSON
    bool saveFallback = false;
    std::string liveSnapshot;  // live-edit snapshot to replay on the scene
    bool verifyInstanceTransforms = false;
    std::string cameraMotion;  // "--orbit", "--move-tree" or "--camera-cut"; empty: none
    bool wavefront = false;
    bool verifyPost = false;
    bool nrd = false;
    bool nrdRaw = false;
    bool textureFiltering = false;
    bool emitterNee = false;
    bool transparentShadows = false;
    bool shadowCull = true;
    bool shadowFaceCull = false;
    std::uint32_t sampleSequenceStart = 0;  // 1..1000000000; 0 not set
    std::int32_t pathDepth = 0;             // 1..8; 0 not set
    std::int32_t qualityLevel = 0;          // 1..4; 0 Custom
    std::int32_t performance = 0;           // 1 or 2; 0 off
    bool oidn = false;
    bool fsr = false;
    bool autoExposure = false;
    bool lightCache = false;
    std::int32_t postBenchmark = 0;  // 0..100000
    std::string auxOutput;
    std::uint32_t outputWidth = 0;  // 16..8192; 0 not set (project size, else 1920 x 1080)
    std::uint32_t outputHeight = 0;
    double timeLimit = 0.0;  // seconds, 0 < t <= 86400; 0 none
    std::string stopFile;
    bool progress = false;
    bool serve = false;
    bool hostFramesGiven = false;
    std::string hostFrames;
    std::string sequence;  // frame sequence JSON; the output is then a numbered pattern
    RenderElementList elements;
    float upscaleFactor = 0.0f;  // 1.25..4 per axis; 0 off
    UpscaleMethod upscaleMethod = UpscaleMethod::Auto;
    std::int32_t upscaleGuideSamples = 8;
    std::int32_t upscalePhases = 0;  // 1..256; 0 not set
    bool upscaleTemporal = false;
    OutputOptions outputOptions;
    std::string lightingPreset;
    std::string cloudStyle;
    std::optional<RenderRegion> region;  // none: the whole frame
    bool retryAfterDeviceLoss = false;   // set by the batch renderer on its one device-loss retry
};
