#pragma once
// The 976-byte frame constants of a frame and the two root-constant records cut from them
// (the DLSS and FSR input passes). The frame driver gathers the inputs as it decides the
// frame; these functions fill the block from them in one place.

#include <array>
#include <cstdint>

#include "kernels/frame/frame_contract.h"
#include "renderer/frame/camera_matrices.h"

struct FrameConstantsInputs {
    frame_contract::CameraBlock camera{};  // width and height already the trace size
    std::uint32_t outputWidth = 0, outputHeight = 0;
    std::uint32_t sampleCount = 1;
    std::uint32_t cursorPixel = frame_contract::kNoCursorPixel;  // output pixels
    std::uint32_t selectionId = frame_contract::kNoSelection;
    std::uint32_t frameIndex = 0;  // after this frame's increment
    std::uint32_t denoiserMode = 0;
    std::uint32_t movingInstance = 0;
    float movingDelta[3] = {0, 0, 0};
    float motionStepValue = 0;
    Matrix4 viewProjection;
    bool previousViewProjectionValid = false;
    Matrix4 previousViewProjection;
    bool dlss = false;             // DLSS Ray Reconstruction traces this frame
    bool fsr = false;              // FSR upscales this frame
    bool bilinearStretch = false;  // a reduced denoised frame that FSR does not upscale
    float fsrJitter[2] = {0, 0};   // FSR's jitter offset of the frame's phase (stored negated)
    bool historyReset = false;     // the accumulation rules' reset, or one forced by a motion step
    bool softReset = false;
    bool cameraChanged = false;
    bool traceSizeChanged = false;
    bool objectMoved = false;
    bool temporalResolve = true;   // the NRD temporal resolve option
    bool textureDetail = true;     // HALCYTE_RR_TEXTURE_DETAIL
    bool stableGuides = true;      // HALCYTE_RR_STABLE_GUIDES
    bool mirrorGuides = true;      // HALCYTE_RR_MIRROR_GUIDES
    const std::uint32_t* clipperBlock = nullptr;  // 196 words when the clip kernels trace
};

// The sub-pixel jitter of a frame index: (0, 0) up to 1, else the Halton pair of index - 1
// in bases 2 and 3, each less 0.5.
std::array<float, 2> haltonJitter(std::uint32_t frameIndex);

// A cursor pixel of the output mapped to the trace size (none stays none).
std::uint32_t cursorPixelAtTraceSize(std::uint32_t cursor, std::uint32_t outputWidth, std::uint32_t outputHeight,
                                     std::uint32_t traceWidth, std::uint32_t traceHeight);

frame_contract::FrameConstants buildFrameConstants(const FrameConstantsInputs& in);

// The options read once per process: HALCYTE_RR_TEXTURE_DETAIL, HALCYTE_RR_STABLE_GUIDES,
// HALCYTE_RR_MIRROR_GUIDES, each on unless it begins with "0".
struct GuideOptions {
    bool textureDetail = true, stableGuides = true, mirrorGuides = true;
};
const GuideOptions& guideOptions();

// Root constants of the DLSS input pass (44 words) and of the FSR input pass (40 words).
// `motionStep` is the motion-step value when a step closed since the last frame and the
// live-history option is on, else 0.
std::array<std::uint32_t, 44> dlssInputConstants(const frame_contract::FrameConstants& c, float motionStep);
std::array<std::uint32_t, 40> fsrInputConstants(const frame_contract::FrameConstants& c);

// The copy the texture pre-pass traces with: one sample, no cursor, no denoiser, and a frame
// index of its own for every pass.
frame_contract::FrameConstants prepassConstants(const frame_contract::FrameConstants& c, std::uint32_t passCounter);
