#pragma once
// The root parameters every dispatch of a frame's trace runs with. The frame driver fills
// one record per frame and applies it before each dispatch (each band of the trace too):
// it binds the scene's buffers, uploads the frame constants, completes and uploads the
// frame environment with the light sampling words and the kernel words.

#include <cstdint>

#include "app/records/lighting_settings.h"
#include "kernels/frame/frame_contract.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/frame/bands.h"
#include "renderer/frame/services.h"

class Renderer;

struct TraceBindings {
    Renderer* renderer = nullptr;
    sgpu::PipelineState* pipeline = nullptr;
    sgpu::GpuDescriptorHandle tableA{}, tableB{};  // descriptors 0 and 7 of the heap
    bool idle = false;
    const frame_contract::FrameConstants* constants = nullptr;
    const LightingSettings* settings = nullptr;
    std::uint32_t depthCap = 0;
    bool finalDepth = false;
    bool idleDepth = false;  // idle frames trace the final depth once the idle-depth step is done
    bool lightCacheActive = false;
    float lightCacheDepth = 8;
    bool nonPerspective = false;
    bool highQuality = false;
    bool dlss = false;
    bool movingFrame = false;
    KernelWords words;
    std::uint32_t traceDepthWord = 0;             // written by apply: the path depth the kernels trace
    FrameEnvironmentBytes* environmentCopy = nullptr;
    sgpu::Resource* fogPassBuffer = nullptr;  // with the fog in-scatter pass: its buffer and option word
    std::uint32_t fogPassWord = 0;

    void apply(bool prepareNrdTextures);
};

// HALCYTE_LIGHT_CANDIDATES, read once: -1 when absent or negative, else capped at 32.
int lightCandidatesOption();
// The option of a value: a decimal integer in an 8-byte buffer (longer values read as 0).
int lightCandidatesFrom(const char* value);
// The path depth the kernels trace: the cap first, 3 read as 8 on idle-depth and final-depth
// frames, the light cache's depth when it serves the frame. `traceDepthWord` receives the
// depth rounded to 0..8, or 0 with the light cache.
float tracedPathDepth(float pathDepth, std::uint32_t depthCap, bool idleDepth, bool finalDepth, bool lightCacheActive,
                      float lightCacheDepth, std::uint32_t& traceDepthWord);
// The two candidate counts of a frame.
void lightCandidates(bool movingFrame, float& first, float& second);
