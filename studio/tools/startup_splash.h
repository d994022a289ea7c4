#pragma once
// The start-up splash: a small window of its own thread, with its own X connection and
// event loop, shown before the studio's shell exists. It names the program and what is
// happening and, for a studio a Live Link host started, the host's progress from its
// status file, refreshed five times a second. Without a display it shows nothing.

#include <filesystem>
#include <string>

namespace studio {

// Starts the splash (unless one runs) and returns once it has been painted.
void showLiveSplash(const std::filesystem::path& statusPath);
void showStartupSplash(const std::string& sceneLine, const std::string& actionLine);
// Closes the splash and waits for its thread; nothing when none runs.
void closeLiveSplash();
bool liveSplashShown();

// The splash's two lines for a reading (or none) of the status file.
struct SplashTexts {
    std::string first, second;
    double fraction = 0;
};
struct LivePendingStatus;
SplashTexts splashTexts(bool hasStatusPath, const LivePendingStatus* status, const std::string& sceneLine,
                        const std::string& actionLine);

}  // namespace studio
