#pragma once
// Scene statistics: the figures of the loaded scene, from a provider that the studio
// session installs when a scene opens and clears when it ends.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/process/vram_snapshot.h"

// Sizes are bytes unless said otherwise. The renderer fills the scene, resource, streaming,
// light and size members; the studio adds the process-wide GPU memory figures.
struct SceneStatistics {
    std::uint64_t meshes = 0;              // "Meshes (unique)"
    std::uint64_t instances = 0;           // "Instances"
    std::uint64_t trianglesUnique = 0;     // "Triangles, unique"
    std::uint64_t trianglesInstanced = 0;  // "Triangles, instanced"
    std::uint64_t vertices = 0;            // "Vertices"
    std::uint64_t materialLayers = 0;      // "Materials (layers)"
    std::uint64_t textureLayers = 0;       // "Textures": layers
    std::uint64_t textureSize = 0;         // "Textures": width of the texture array in pixels
    std::uint64_t textureBytes = 0;        // "Texture memory"
    std::uint32_t reducedTextures = 0;     // textures loaded at reduced detail
    bool texturesCompressed = false;
    bool streaming = false;                // texture streaming is active
    std::uint64_t streamResident = 0;
    std::uint64_t streamRequested = 0;
    std::uint64_t streamAllMips = 0;
    std::uint64_t streamBudget = 0;
    std::uint64_t streamPeak = 0;
    std::uint32_t streamLoading = 0;
    std::int32_t streamCoarserMips = 0;
    std::uint64_t sceneLights = 0;         // "Lights (scene / viewer / active)"
    std::uint64_t viewerLights = 0;
    std::uint64_t activeLights = 0;
    std::uint64_t blasCount = 0;           // "Geometry acceleration data"
    std::uint64_t blasBytes = 0;
    std::uint64_t tlasBytes = 0;           // "Scene acceleration data"
    std::uint64_t geometryBufferBytes = 0; // "Geometry and material buffers"
    std::uint64_t frameBufferBytes = 0;    // "Frame buffers"
    std::uint64_t dedicatedVideoMemory = 0;
    std::uint64_t vramUsed = 0;            // MB, studio
    std::uint64_t vramBudget = 0;          // MB, studio
    std::string gpuName;                   // studio
    vram_accounting::Snapshot vramSnapshot;  // studio: the VRAM census, only while the dialog opens
    bool hasVramSnapshot = false;            // studio
    std::uint32_t renderWidth = 0;
    std::uint32_t renderHeight = 0;
    float sceneSize = 0.0f;                // metres: the diagonal of the scene's bounding box
    std::array<float, 3> boundsMin{0, 0, 0};
    std::array<float, 3> boundsMax{0, 0, 0};
};

using SceneStatisticsProvider = std::function<SceneStatistics()>;

// Replaces the process-wide provider; an empty function clears it.
void setSceneStatisticsProvider(SceneStatisticsProvider provider);

// True while a provider is installed.
bool hasSceneStatisticsProvider();

// The figures the installed provider gives now (what the statistics dialog shows); none
// without a provider. The provider's failure goes to the caller.
std::optional<SceneStatistics> collectSceneStatistics();

// The scene statistics dialog is open: its figures then carry the itemised video-memory
// breakdown, which costs a census of the renderer's resources.
bool isSceneStatisticsOpen();
void setSceneStatisticsOpen(bool open);

// The scene's bounding box from the provider; false without a provider, when the
// provider throws, or when the box is empty or not a number on any axis.
bool sceneBoundsFromStatistics(std::array<float, 3>& min, std::array<float, 3>& max);
