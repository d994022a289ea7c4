/*
 * Keeps one process-wide provider behind a mutex and runs a copy of it on request. Since the call
 * happens outside the lock, a provider may take its time or even replace itself. A copy taken just
 * before the provider is cleared can still run afterwards. The flag for the open dialog is
 * separate and atomic.
 */
#include "app/process/scene_statistics.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

std::mutex g_providerMutex;
SceneStatisticsProvider g_provider;
std::atomic<bool> g_statisticsOpen{false};

SceneStatisticsProvider currentProvider() {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    return g_provider;
}

}  // namespace

void setSceneStatisticsProvider(SceneStatisticsProvider provider) {
    SceneStatisticsProvider previous;
    {
        std::lock_guard<std::mutex> lock(g_providerMutex);
        previous = std::exchange(g_provider, std::move(provider));
    }
    // The previous provider is destroyed outside the lock: it may own renderer references.
}

bool hasSceneStatisticsProvider() {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    return static_cast<bool>(g_provider);
}

std::optional<SceneStatistics> collectSceneStatistics() {
    SceneStatisticsProvider provider = currentProvider();
    if (!provider) return std::nullopt;
    return provider();
}

bool isSceneStatisticsOpen() { return g_statisticsOpen; }
void setSceneStatisticsOpen(bool open) { g_statisticsOpen = open; }

bool sceneBoundsFromStatistics(std::array<float, 3>& min, std::array<float, 3>& max) {
    SceneStatisticsProvider provider = currentProvider();
    if (!provider) return false;
    SceneStatistics stats;
    try {
        stats = provider();
    } catch (...) {
        return false;
    }
    // Both outputs are written before the box is tested, so they can change although the result is
    // false; without a provider or after an exception they stay as they were.
    min = stats.boundsMin;
    max = stats.boundsMax;
    for (int axis = 0; axis < 3; ++axis)
        if (!(max[axis] > min[axis])) return false;
    return true;
}
