#pragma once
// What the renderer keeps for its post stage between frames: the post data buffer and its
// keys, the post resources and the glare kernel cache, the exposure meter, the background
// plate and its cache, and the present target slots.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/records/lighting_settings.h"
#include "renderer/core/state.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/post/plate_image.h"

struct PostDataState {
    sgpu::Ref<sgpu::Resource> buffer;
    float* mapped = nullptr;
    std::array<float, 5> key{};        // LUT, lens dirt, logo index, output width, height
    std::array<float, 4> glareKey{-1, -1, -1, -1};
    std::array<float, 4> psfKey{-1, -1, -1, -1};
    std::vector<float> psfBlock;
    std::map<float, std::vector<float>> lutCache;  // at most 8 LUT blocks by index
    float lutIndex = 0;
    std::uint32_t lutOffset = 0, lensDirtOffset = 0, logoOffset = 0, glarePsfOffset = 0;
    float logoWidth = 0, logoHeight = 0;
    std::vector<float> constantsCopy;  // the 1096 floats last written
    bool colourPass = false;           // flags & 0xDF: the colour pass of the frame's feature word
    bool logoInPost = false;           // the post pass draws the logo
    // Counters for tests and diagnostics.
    std::uint64_t rebuilds = 0, constantWrites = 0, psfBuilds = 0, lutParses = 0;
};

struct PostResources {
    sgpu::Ref<sgpu::Resource> hdrInput, bloom, glare;
    std::uint64_t bloomElements = 0, glareCapacity = 0;
    std::array<float, 17> glareKernelKey{};
    bool glareKernelValid = false;
    // gather, fft, multiply, kernel, coverage
    std::array<sgpu::Ref<sgpu::PipelineState>, 5> fft;
};

struct ExposureMeterState {
    bool on = false;
    bool ready = false;
    float ev = 0;
    sgpu::Ref<sgpu::Resource> histogram, readback;
    bool meteredThisFrame = false;
    double lastReadingMs = -1;
};

struct BackplateCacheEntry {
    float index = 0;
    sgpu::Ref<sgpu::Resource> texture;
    std::uint32_t mips = 0;
};

struct BackplateState {
    float index = 0;
    sgpu::Ref<sgpu::Resource> texture;
    std::vector<BackplateCacheEntry> cache;  // most recent first, at most 3
    std::uint64_t loads = 0;
};

// The renderer's watermark (logo) overlay cache of the CPU composite.
struct OverlayCache {
    float number = 0;
    PlateImage image;     // premultiplied sRGB; width 0 when loading failed
    PlateImage reduced;
    float reducedFor = -1;
};

// The selection as the outline draws it: a primary range of instance ids and further ranges.
struct OutlineRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

struct OutlineState {
    // Owned by the studio and the live updates: what is selected and how strongly it shows.
    float strength = 0;                      // 0..1
    bool selectionTint = false;              // the path tracer shows the selection instead
    std::int64_t primaryFirst = -1;          // -1: nothing selected
    std::uint32_t primaryCount = 0;
    std::vector<OutlineRange> further;       // at most 4096
    // Set for each traced frame.
    bool cameraValid = false;
    float camera[7][4] = {};
    // Resources, created on the first present with a ready outline.
    sgpu::Ref<sgpu::RootSignature> root;
    sgpu::Ref<sgpu::PipelineState> mask, draw;
    sgpu::Ref<sgpu::Resource> constants, ranges, maskBuffer, copyBuffer;
    std::uint64_t copyBytes = 0, maskBytes = 0;
    float cachedBlock[10][4] = {};
    bool maskValid = false;
    std::uint64_t rangesKey = ~0ull;
    bool drawn = false;
    float drawnStrength = 0;
    std::int64_t drawnFirst = -1;
    std::uint32_t drawnCount = 0;
    std::uint64_t drawnGeneration = 0;
    std::uint64_t maskDispatches = 0;
};

// The post stage of a renderer: its kernels and buffers, the plate, exposure metering, the
// outline, render elements and the denoiser's guide images.
struct PostState {
    // Kernels, data and resources of the post passes.
    PipelineRef bloomDownKernel, bloomUpKernel, glareKernel, compositeKernel;
    PipelineRef exposureKernel;
    bool postProcessing = true;
    PostDataState postData;
    PostResources resources;
    ExposureMeterState exposure;
    BackplateState backplate;
    std::shared_ptr<OverlayCache> overlay;
    ResourceRef display16;  // the 16-bit capture's target
    OutlineState outline;
    LightingSettings currentSettings;
    // The batch renderer's flags and the clay word.
    bool finalRender = false;
    int glareQualityOverride = -1;
    std::uint32_t clayFlags = 0;
    // Render elements and the denoiser's guide images.
    std::uint32_t beautyElementMask = 0;
    ResourceRef beautyElementBuffer, rawReadback;
    std::uint64_t beautyElementCapacity = 0;
    float aoRadius = 1.0f;
    float zDepthFarRange = 0, autoDepthRange = 0;
    LightingSettings elementDisplay;
    bool emissionExcluded = false;
    bool oidnAuxOn = false;
    ResourceRef oidnGuides;
};
