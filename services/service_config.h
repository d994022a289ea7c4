#pragma once
// The configuration of the product's service for one client ("studio", "batch" …)
// and the usage events queued through it. The service address and the user's two consents
// live in `account.ini` (section "account") in the per-user account folder; the
// configuration is loaded afresh wherever it is needed, so a changed file counts at the
// next load.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TelemetryProperties = std::vector<std::pair<std::string, std::string>>;

struct ServiceConfig {
    std::string apiBase;                  // normalised service address; the loader never leaves it empty
    std::filesystem::path accountFolder;  // holds account.ini and device.id; empty without a home
    std::int32_t timeoutMs = 8000;        // time-out of a request whose caller passes none
    std::string appVersion;
    std::string client = "studio";
    std::function<std::int64_t()> clock;  // seconds since 1970 UTC; empty: the system clock
    bool usageStats = true;               // "usageStats": the user agrees to send usage events
    bool autoReports = true;              // "autoReports": problem reports may leave on their own

    std::int64_t now() const;
    bool usageStatsEnabled() const { return !apiBase.empty() && usageStats; }
    // Problem reports (and the session log they carry) need a service address.
    bool canSendReports() const { return !apiBase.empty(); }
    // Queues a usage event when there is a service and the user agreed to usage statistics
    // (services/telemetry/recording.cpp).
    void queueTelemetryEvent(std::string_view name, const TelemetryProperties& properties) const;
};

// The program's version text, as requests and reports carry it.
inline constexpr const char* kServiceAppVersion = "0.8.0-beta.1.1";

// Never fails for a missing or damaged account.ini. A refused `api` address writes one
// line "ACCOUNT ignoring server address …: <reason>" to standard error and the built-in
// address is used.
ServiceConfig loadServiceConfig(std::string_view client);

// The per-user account folder (the local data folder's "account"); empty without a home.
// Never created here.
std::filesystem::path accountFolder();
// accountFolder() / "account.ini"; empty when the folder is.
std::filesystem::path accountIniPath();
// A consent value as read from account.ini: "0", "off" and "false" (any letter case) are
// off, everything else (also a missing key) is on.
bool consentFromText(std::string_view text);
