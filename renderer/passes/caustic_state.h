#pragma once
// What the renderer keeps for the caustic photon pass: its kernels, the photon grid and
// setup rows, the generator classification of the scene and the last frame's state.

#include <cstdint>
#include <vector>

#include "platform/sgpu/sgpu.h"
#include "renderer/passes/caustic_setup.h"

struct CausticsSettings;

struct CausticState {
    // Kernels: the caustic trace kernel (and its delta twin when delta kernels are held),
    // the photon and clear kernels, for one kernel variant key.
    sgpu::Ref<sgpu::PipelineState> main, delta, photons, clear;
    int key = -1;
    bool failed = false;
    bool hmrTwin = false;   // the main kernel has a material-records twin file
    bool queued = false;    // background compilation asked for
    // Device resources.
    sgpu::Ref<sgpu::Resource> grid, setup;
    std::uint64_t setupCapacity = 0;
    // Frame state.
    bool activeLastFrame = false;
    bool lastOn = false;                // the settings of the last frame
    std::int32_t lastQuality = 0;
    std::uint32_t lastFrameKey = ~0u;
    bool fogLineLogged = false;
    // Classification.
    bool generatorsDirty = false;
    std::vector<std::uint8_t> hostFlags;       // per material row
    std::vector<std::uint8_t> classes;         // per material row
    std::vector<std::uint8_t> waterFlags;      // per material row
    std::vector<std::uint8_t> baseFlags;       // per mesh
    std::vector<std::uint8_t> generatorFlags;  // per mesh
    std::vector<std::vector<std::uint32_t>> glassMaterials;  // per mesh
    bool generatorFlagsExist = false;
    std::vector<std::uint8_t> instanceKinds;   // per static instance
    std::vector<std::uint32_t> generatorInstances;
    std::vector<caustics::Sphere> spheres;
};

// The process-wide caustics settings (off, quality 0 at start); read and written without a
// lock by the UI thread and the batch renderer's start.
const CausticsSettings& causticsSettings();
void setCausticsSettings(const CausticsSettings& settings);
