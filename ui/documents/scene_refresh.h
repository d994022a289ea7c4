#pragma once
// The stage versions of an opened prepared scene: the check after every open (log line,
// status text, and in the studio an offer to update), and the refresh that prepares the
// stale stages again beside the old folder (prepare_refresh.py) while the studio stays
// usable, then switches to the updated scene with the user's camera and settings. UI
// thread only; its timers run on the main window.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

constexpr std::uintptr_t kSceneOfferTimer = 31233;    // one shot, 600 ms: shows the offer
constexpr std::uintptr_t kSceneRefreshTimer = 31234;  // every 250 ms while a refresh runs
constexpr std::size_t kRefreshOutputCap = 262144;     // the refresh output kept, its tail

// `scenePath` is the opened scene's file inside its prepared folder; `offerUpdate` false
// limits the check to the log line and the status text.
void checkPreparedSceneVersion(const std::filesystem::path& scenePath, bool offerUpdate);
void promptSceneUpdate();
void startSceneRefresh(const std::filesystem::path& folder, bool materialsStale, bool lightsStale);
void pollSceneRefresh();
void finishSceneRefresh(int exitCode);
// Teardown: ends a running refresh with everything it started and drops a pending offer.
void abortSceneRefresh();
// Whether a refresh runs, and the folder of the pending offer (empty when none).
bool sceneRefreshRunning();
std::filesystem::path pendingSceneOffer();

// The last line of a helper's output (trailing line feeds and carriage returns dropped).
std::string lastOutputLine(std::string_view output);
// A command line as the log shows it: each argument quoted when it holds a blank or a quote.
std::string commandLineText(const std::vector<std::string>& argv);

}  // namespace documents
