#pragma once
// The Live pending state: while a Live Link host (3ds Max, Blender) exports and prepares a
// scene it rewrites a small JSON status file, and the empty studio shows that progress on
// its pending screen and in the status line. The user can ask the host to stop through a
// cancel request file beside the status file; the studio notices when the host process is
// gone, and after the scene opened it keeps watching the host and says once when it is gone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace studio {

struct LivePendingStatus {
    std::string state = "running";  // "running", "failed", "cancelled" or "done"
    std::string host, document, stage, detail, message;
    double fraction = 0;            // 0..1
    double startedUnix = 0;         // seconds since 1970; 0 unknown
    std::uint32_t hostPid = 0;      // 0 unknown
};

struct LivePendingState {
    bool active = false;
    std::filesystem::path statusPath;
    LivePendingStatus status;
    bool haveStatus = false, cancelRequested = false, loading = false, hostGone = false;
    // A failure the studio set, kept against rereads of the host's last status.
    bool viewerFailed = false;
    LivePendingStatus hostStatus;
    std::uint64_t lastReadMs = 0, lastPidCheckMs = 0, lastPaintMs = 0;
    bool read = false, pidChecked = false;
    double startUnix = 0;
};

inline constexpr std::uintmax_t kLivePendingFileCap = 262144;
inline constexpr const char* kCancelRequestName = "live-cancel.request";

// One reading of a status file's text or file; none when it is not ours or not valid. The
// file must be a regular file of the user's own (never read through a link).
std::optional<LivePendingStatus> readLivePending(const std::string& text);
std::optional<LivePendingStatus> readLivePendingFile(const std::filesystem::path& path);

const LivePendingState& livePending();
bool livePendingActive();
void startLivePending(const std::filesystem::path& statusPath);
void pollLivePending(bool force);
// 1 asks the host to cancel (once), 2 closes the pending screen.
void cancelLivePending(int action);
void leaveLivePending(const std::string& message);
void markLivePendingLoading();
void markLivePendingFailed(const std::string& message);
void reportLiveHostGone();
void resetLivePending();
void updateLivePendingStatusLine();
// The pending screen was painted (its elapsed time is current).
void noteLivePendingPainted();

std::string liveLinkHeadline(const LivePendingStatus& status);
std::string pendingHostName();
// Whole percent of a fraction.
int livePendingPercent(double fraction);
// A process id names no process any more (kill answers ESRCH).
bool hostProcessGone(std::uint32_t pid);
// The HALCYTE_LIVE_PENDING path (1..4095 characters), read once per process.
std::optional<std::filesystem::path> livePendingPathFromEnvironment();

}  // namespace studio
