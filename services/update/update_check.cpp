/*
 * Fetches the signed manifests of the relevant channels, drops the expired ones, picks the highest
 * version and turns it into a single status. Within a channel the hosts are tried in order, and
 * the next one is asked only when the previous was unavailable. The settings are both input and
 * output: newestSigned moves forward and later serves as a lower bound for the clock, and
 * lastCheck is stamped once a usable or expired manifest was found. Both change in memory only, so
 * keeping them is up to the caller.
 */
#include "services/update/update_check.h"

#include "platform/os/crypto.h"
#include "services/update/update_address.h"
#include "services/update/update_log.h"
#include "services/update/update_transport.h"
#include "services/update/version_text.h"
#include "services/update_trust.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace halcyte_update {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kEpochOffsetSeconds = 11644473600ull;

// Shared by all checks of the process, so the note about a missing expiry is logged once per run.
std::atomic<bool> noExpiryLogged{false};

std::string originOf(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t slash = scheme == std::string::npos ? address.find('/') : address.find('/', scheme + 3);
    return slash == std::string::npos ? address : address.substr(0, slash);
}

std::string checkLine(const UpdateSettings& settings, const InstallInfo& info) {
    return std::string("check ") + productWord + " channel=" + settings.channel + " current=" + info.installedVersion;
}

}  // namespace

const char* checkStatusWord(CheckStatus status) {
    switch (status) {
        case CheckStatus::UpToDate: return "up-to-date";
        case CheckStatus::Available: return "available";
        case CheckStatus::Skipped: return "skipped";
        case CheckStatus::Deferred: return "deferred";
        case CheckStatus::NotInRollout: return "not-in-rollout";
        case CheckStatus::Error: return "error";
        case CheckStatus::Disabled: return "disabled";
        case CheckStatus::Expired: return "expired";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

std::uint64_t fileTimeNow() {
    const auto since1970 = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // FILETIME counts units of 100 nanoseconds, ten to a microsecond; 1970-01-01 comes out as
    // 116444736000000000.
    return (kEpochOffsetSeconds * 1000000ull + static_cast<std::uint64_t>(since1970.count())) * 10ull;
}

// Takes the later of the clock and the newest signing time seen, so a clock that was set back does
// not make an old manifest look current.
std::uint64_t trustedNow(const UpdateSettings& settings, std::uint64_t now) {
    return std::max(now, parseTicks(settings.newestSigned));
}

std::vector<std::string> latestManifestUrls(const UpdateSettings& settings, int) {
    std::vector<std::string> urls;
    for (const std::string& base : allowedUpdateHosts())
        urls.push_back(base + "/halcyte/" + settings.channel + "/" + productWord + "/latest.json");
    return urls;
}

// Hashing the id together with the version keeps an installation in one bucket for a given version
// but draws a new one for the next. Eight hex digits fit 32 bits: "0000012f" is 303, which gives
// bucket 3 of 0 to 99.
int rolloutBucket(std::string_view installId, std::string_view version) {
    const std::string digest = os_crypto::sha256Hex(std::string(installId) + ":" + std::string(version));
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(digest.substr(0, 8), nullptr, 16));
    return static_cast<int>(first % 100u);
}

std::string checkFailedHint() {
    return std::string("Could not confirm the latest update. Check your connection or download the newest version from ") +
           update_trust::kDownloadHost + ".";
}

CheckOutcome checkForUpdate(const InstallInfo& info, UpdateSettings& settings, bool interactive, const CheckSeams& seams) {
    CheckOutcome outcome;
    if (!info.enabled) {
        outcome.status = CheckStatus::Disabled;
        outcome.detail = info.disabledReason;
        return outcome;
    }
    const auto now = [&] { return seams.now ? seams.now() : fileTimeNow(); };
    const auto fetch = [&](const std::string& url) {
        return seams.fetch ? seams.fetch(url, settings.proxy, kManifestCap) : httpGetText(url, settings.proxy, kManifestCap);
    };

    std::vector<std::string> channels{settings.channel};
    // A beta user also sees stable, which may have overtaken the beta. A stable user sees beta
    // only while a prerelease is installed.
    if (settings.channel == "beta") channels.push_back("stable");
    else if (settings.channel == "stable" && !parseVersion(info.installedVersion).prerelease.empty()) channels.push_back("beta");

    std::vector<UpdateManifest> candidates;
    std::optional<std::string> firstAnswered, firstUnreachable;
    for (const std::string& channel : channels) {
        // The addresses are built from settings.channel, so a copy carries the channel being asked
        // and the user's own choice stays unchanged.
        UpdateSettings channelSettings = settings;
        channelSettings.channel = channel;
        const std::vector<std::string> urls = latestManifestUrls(channelSettings, info.kind);
        for (size_t host = 0; host < urls.size(); ++host) {
            const std::string& address = urls[host];
            const bool anotherHost = host + 1 < urls.size();
            try {
                // Whole seconds, from ticks divided by ten million; the changing query helps keep
                // a cache from answering with an older copy.
                const std::string body = fetch(address + "?t=" + std::to_string(now() / 10000000ull));
                UpdateManifest manifest = parseSignedManifest(body, address, channelSettings);
                writeUpdateLog("manifest " + channel + " " + manifest.version + " from " + originOf(address) +
                               (host != 0 ? " (fallback host)" : ""));
                // Moves forward only. The test for a positive value comes first because a negative
                // one would turn into a huge number in the cast.
                if (manifest.signedAt > 0 && parseTicks(settings.newestSigned) < static_cast<std::uint64_t>(manifest.signedAt))
                    settings.newestSigned = std::to_string(manifest.signedAt);
                candidates.push_back(std::move(manifest));
                // Leaves the host loop only; the next channel is still asked.
                break;
            } catch (const HostUnavailable& error) {
                writeUpdateLog("check " + address + " failed: " + error.what() + (anotherHost ? "; trying the next update host" : ""));
                // No break here, so the loop goes on to the next host.
                if (!firstUnreachable) firstUnreachable = error.what();
            } catch (const std::exception& error) {
                writeUpdateLog("check " + address + " failed: " + error.what() +
                               (anotherHost ? " (answered: the next update host is not asked)" : ""));
                if (!firstAnswered) firstAnswered = error.what();
                // A host that answered settles this channel even when its answer was unusable.
                break;
            }
        }
    }

    // Read once after the downloads, so expiry, reminder and lastCheck all use the same moment.
    const std::uint64_t clock = now();
    const std::uint64_t trusted = trustedNow(settings, clock);
    if (trusted > clock + kTicksPerDay)
        writeUpdateLog("the system clock is behind the newest signed manifest: expiry uses the signing time instead");

    std::optional<size_t> chosen;
    bool newerExpired = false, olderExpired = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const UpdateManifest& m = candidates[i];
        const std::string label = std::string(productWord) + " " + m.channel + " " + m.version + " (key " + m.keyId + ")";
        if (m.expires == 0) {
            // exchange returns the previous value, so only the first caller writes the line.
            if (!noExpiryLogged.exchange(true)) writeUpdateLog("manifest " + label + " carries no expiry (normal)");
        } else if (static_cast<std::uint64_t>(m.expires) + kTicksPerDay < trusted) {
            // Expiry has a day of grace: 20 hours past it a manifest still counts, 30 hours past
            // it lands here. It is merely noted, and a valid manifest from another channel can
            // still be chosen.
            if (compareVersions(m.version, info.installedVersion) > 0) {
                writeUpdateLog("manifest " + label + " EXPIRED: its signature is valid but it is too old to trust; not offered");
                newerExpired = true;
            } else {
                writeUpdateLog("manifest " + label + " expired, not newer than the installed version: ignored");
                olderExpired = true;
            }
            continue;
        }
        // Strictly greater, so with equal versions the earlier candidate wins, which is the one
        // from the user's own channel if that was found.
        if (!chosen || compareVersions(m.version, candidates[*chosen].version) > 0) chosen = i;
    }
    outcome.newestSigned = settings.newestSigned;

    if (!chosen) {
        // An expired manifest still counts as a completed check, hence lastCheck is set. An
        // expired newer version outranks an expired older one, because the user is then missing
        // something.
        if (newerExpired || olderExpired) {
            settings.lastCheck = std::to_string(clock);
            outcome.status = newerExpired ? CheckStatus::Expired : CheckStatus::UpToDate;
            outcome.detail = newerExpired ? "the update manifest has expired" : "";
            writeUpdateLog(checkLine(settings, info) +
                           (newerExpired ? " status=expired" : " status=up-to-date (expired manifest, same or older version)"));
        } else {
            outcome.status = CheckStatus::Error;
            // An error from a host that answered says more than a failed connection, so it goes
            // first. lastCheck stays as it was.
            outcome.detail = firstAnswered ? *firstAnswered : firstUnreachable.value_or("");
        }
        return outcome;
    }

    // The candidate is moved from, so from here on only outcome.manifest may be read.
    outcome.manifest = std::move(candidates[*chosen]);
    const UpdateManifest& m = outcome.manifest;
    settings.lastCheck = std::to_string(clock);
    const int c = compareVersions(m.version, info.installedVersion);
    const bool belowMinimum =
        !m.minimumSupportedVersion.empty() && compareVersions(info.installedVersion, m.minimumSupportedVersion) < 0;
    // The order of these branches is the precedence: a mandatory update ignores skipping, rollout
    // and reminders. A check the user started ignores them too, but is not marked mandatory.
    if (c > 0 && (m.mandatory || belowMinimum)) {
        outcome.status = CheckStatus::Available;
        outcome.mandatory = true;
    } else if (c > 0 && interactive) {
        outcome.status = CheckStatus::Available;
    } else if (c > 0 && !settings.skippedVersion.empty() && compareVersions(settings.skippedVersion, m.version) == 0) {
        // Skipping applies to this one version, so a later release is offered again.
        outcome.status = CheckStatus::Skipped;
    } else if (const int bucket = c > 0 && m.rolloutPercent < 100 ? rolloutBucket(settings.installId, m.version) : -1;
               bucket >= m.rolloutPercent) {
        // With 25 percent, buckets 0 to 24 pass and 25 to 99 end here. The bucket is -1 when there
        // is nothing newer or the rollout is at 100, which lets those cases fall through.
        outcome.status = CheckStatus::NotInRollout;
        outcome.detail = "staged rollout " + std::to_string(m.rolloutPercent) + "%, bucket " + std::to_string(bucket);
    } else if (c > 0 && !settings.remindAfter.empty() && parseTicks(settings.remindAfter) > clock) {
        // Measured against the system clock rather than the trusted time, since the reminder is no
        // question of expiry.
        outcome.status = CheckStatus::Deferred;
    } else if (c > 0) {
        outcome.status = CheckStatus::Available;
    } else {
        // Covers equal and lower versions; a lower one is explained in the detail and not offered.
        outcome.status = CheckStatus::UpToDate;
        if (c < 0)
            outcome.detail = "The " + settings.channel + " channel has " + m.version + ", older than " +
                             info.installedVersion + " (no downgrade).";
    }
    std::string line = checkLine(settings, info) + " latest=" + m.version + " status=" + checkStatusWord(outcome.status);
    if (outcome.mandatory) line += " mandatory";
    if (!outcome.detail.empty()) line += " (" + outcome.detail + ")";
    writeUpdateLog(line);
    return outcome;
}

}  // namespace halcyte_update
