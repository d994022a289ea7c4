#pragma once
// The plan of an upscaled final render: a job traces about output size / factor and rebuilds
// the output size with one of five methods. Planned once per job, passed to every frame.

#include <cstdint>

#include "app/records/batch_options.h"
#include "platform/sgpu/sgpu.h"

class Renderer;

struct UpscaleRun {
    std::uint32_t outputWidth = 0, outputHeight = 0;  // 0 without an upscale factor
    std::uint32_t renderWidth = 0, renderHeight = 0;
    float factor = 0;  // 0: no upscale
    double pixelRatio = 1.0;
    mutable std::int32_t method = 1;  // 0 auto, 1 guided, 2 lanczos, 3 fsr, 4 dlss-sr, 5 dlss-rr (may fall to guided)
    std::uint32_t guideSamples = 8;
    std::uint32_t phases = 0;
    bool temporal = false;
    // Changed by the sample loop of the frames; the changes stay for the job.
    mutable bool rrReady = false, rrHistoryLive = false;
};

// "auto", "guided", "lanczos", "fsr", "dlss-sr", "dlss-rr"; above 5 "auto".
const char* upscaleMethodWord(std::int32_t method);

// Plans the job and prints its "UPSCALE plan" line (none without an upscale).
UpscaleRun planUpscale(std::uint32_t outputWidth, std::uint32_t outputHeight, sgpu::Device* device,
                       const BatchOptions& options, bool panoramic);
UpscaleRun planUpscale(const Renderer& renderer, const BatchOptions& options, bool panoramic);

// 1 Quality at 1.5, 3 Performance at 2, 4 Ultra Performance at 3 (within 0.02); else −1.
std::int32_t dlssQualityForFactor(float factor);
// The Halton (2, 3) point of phase (mod phases) + 1, centred on the pixel.
void phaseJitter(std::int32_t phase, std::int32_t phases, float& jitterX, float& jitterY);
// ceil(8 × (output / render)²) clamped to 8..64.
std::int32_t defaultUpscalePhases(std::int32_t renderWidth, std::int32_t outputWidth);
// The render size rule: even sizes about output / factor, at least min(output, 64) × min(output, 32).
void upscaleRenderSize(std::uint32_t outputWidth, std::uint32_t outputHeight, float factor, std::uint32_t& width,
                       std::uint32_t& height);
// Turns the upscale off (with its line) for a job whose light elements come from the beauty
// pass, unless HALCYTE_UPSCALE_WITH_ELEMENTS begins with "1".
void upscaleWithElementsAllowed(BatchOptions& options, const RenderElementList& elements);
// HALCYTE_UPSCALE_RR_FRAME_CAP, read once: unset 256; above 0 at most 1000000; else 0 (no cap).
std::uint32_t upscaleRrFrameCap();
// The rule of that value (null: unset; more than 15 characters count as unset).
std::uint32_t parseRrFrameCap(const char* value);
