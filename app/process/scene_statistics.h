#pragma once
// Scene statistics: the figures of the loaded scene, from a provider that the studio
// session installs when a scene opens and clears when it ends.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct SceneStatistics {
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    float boundsDiagonal = 0.0f;                 // metres
    std::array<float, 3> boundsMin{0, 0, 0};
    std::array<float, 3> boundsMax{0, 0, 0};
    std::string gpuName;
};

using SceneStatisticsProvider = std::function<SceneStatistics()>;

// Replaces the process-wide provider; an empty function clears it.
void setSceneStatisticsProvider(SceneStatisticsProvider provider);

// True while a provider is installed.
bool hasSceneStatisticsProvider();

// The scene's bounding box from the provider; false without a provider, when the
// provider throws, or when the box is empty or not a number on any axis.
bool sceneBoundsFromStatistics(std::array<float, 3>& min, std::array<float, 3>& max);
