#pragma once
// Retired renderers and scenes are destroyed on short-lived threads of their own, so the
// UI thread never waits for the GPU; a process-wide registry tells when all have finished.

#include <functional>
#include <memory>
#include <string>

#include "platform/wl/wl_types.h"

// Destroys `release`'s object on a new thread that logs "FL2 RELEASED <label>
// background_ms=<ms>" when done. A thread that cannot start destroys it here and throws.
void releaseInBackground(const char* label, std::function<void()> release);

// The caller keeps no share of the object: one kept until this returned would be the last
// when the release thread ran first, and the object would be destroyed here.
template <typename T>
void releaseObjectInBackground(const char* label, std::unique_ptr<T>& object) {
    std::shared_ptr<T> held(object.release());
    releaseInBackground(label, [held = std::move(held)]() mutable { held.reset(); });
}

// Any registered release still runs.
bool backgroundReleasePending();
// Joins every release thread (the calling one excepted).
void joinBackgroundReleases();
// Pumps messages in 50 ms waits while releases run (a quit is posted again afterwards);
// logs "FL2 WAITED for background release (<reason>) ms=<ms>" when it waited.
void waitForBackgroundReleases(wl::WindowHandle root, const std::string& reason);
