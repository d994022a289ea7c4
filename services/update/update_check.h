#pragma once
// One update check: fetch the signed manifest of the user's channel (and its neighbour) from
// the update hosts, screen it for expiry against a clock that cannot be turned back, pick the
// newest, and apply the rules: no downgrade, mandatory, skipped, rollout, reminder.

#include "services/update/install_info.h"
#include "services/update/update_manifest.h"
#include "services/update/update_settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

enum class CheckStatus : std::int32_t { UpToDate, Available, Skipped, Deferred, NotInRollout, Error, Disabled, Expired };

// The word the log uses: "up-to-date", "available", ...
const char* checkStatusWord(CheckStatus status);

struct CheckOutcome {
    CheckStatus status = CheckStatus::Error;
    UpdateManifest manifest;
    bool mandatory = false;
    std::string detail;
    std::string newestSigned;
    bool interactive = false;
    bool allowBlockingPrompt = false;
};

// What a check reaches outside itself; empty members use the system clock and httpGetText.
struct CheckSeams {
    std::function<std::uint64_t()> now;  // 100-ns ticks since 1601-01-01 UTC
    std::function<std::string(const std::string& url, const std::string& proxy, std::size_t cap)> fetch;
};

inline constexpr std::uint64_t kTicksPerDay = 864000000000ull;
inline constexpr std::size_t kManifestCap = 1048576;

// The system clock as 100-ns ticks since 1601-01-01 UTC.
std::uint64_t fileTimeNow();
// The larger of `now` and the settings' newestSigned.
std::uint64_t trustedNow(const UpdateSettings& settings, std::uint64_t now);

// base + "/halcyte/" + channel + "/studio/latest.json" for each update host in order.
std::vector<std::string> latestManifestUrls(const UpdateSettings& settings, int kind);

// 0..99: the first four bytes of SHA-256(installId + ":" + version), big-endian, modulo 100.
int rolloutBucket(std::string_view installId, std::string_view version);

// The sentence shown when the newest manifest has expired.
std::string checkFailedHint();

// Runs on the calling thread; changes `settings.lastCheck` and `settings.newestSigned`.
CheckOutcome checkForUpdate(const InstallInfo& info, UpdateSettings& settings, bool interactive,
                            const CheckSeams& seams = {});

}  // namespace halcyte_update
