#pragma once
// The configuration of the product's service for one client ("studio", "batch" …)
// and the usage events queued through it. The user's two consents live in
// `account.ini` (section "account") in the per-user account folder; the configuration
// is loaded afresh wherever it is needed, so a changed file counts at the next load.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TelemetryProperties = std::vector<std::pair<std::string, std::string>>;

struct ServiceConfig {
    std::string client;
    std::string appVersion;
    std::string baseAddress;  // empty: no service
    std::string apiPrefix = "v1";
    std::filesystem::path accountFolder;  // holds account.ini; empty without a home
    bool usageStatistics = true;   // "usageStats": the user agrees to send usage events
    bool automaticReports = true;  // "autoReports": problem reports may leave on their own

    // Queues a usage event when there is a service and the user agreed to usage statistics.
    void queueTelemetryEvent(std::string_view name, const TelemetryProperties& properties) const;
};

ServiceConfig loadServiceConfig(std::string_view client);

// The per-user account folder (the local data folder's "account"); empty without a home.
// Never created here.
std::filesystem::path accountFolder();
// accountFolder() / "account.ini"; empty when the folder is.
std::filesystem::path accountIniPath();
// A consent value as read from account.ini: "0", "off" and "false" (any letter case) are
// off, everything else (also a missing key) is on.
bool consentFromText(std::string_view text);
