/*
 * Keeps one optional string behind a mutex; the getter returns a copy, so callers hold no
 * reference into shared state.
 */
#include "gpu/gpu_preference.h"

#include <mutex>

namespace {

std::mutex preferenceMutex;
std::optional<std::string> preference;

}  // namespace

void setPreferredGpuSpec(std::string_view spec) {
    std::lock_guard<std::mutex> lock(preferenceMutex);
    preference = std::string(spec);
}

std::optional<std::string> preferredGpuSpec() {
    std::lock_guard<std::mutex> lock(preferenceMutex);
    return preference;
}
