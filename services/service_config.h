#pragma once
// The configuration of the product's service for one client ("studio", "batch" …)
// and the usage events queued through it.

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
    bool usageStatistics = false;  // the user agreed to send usage events
    bool automaticReports = false;

    // Queues a usage event when the user agreed to usage statistics.
    void queueTelemetryEvent(std::string_view name, const TelemetryProperties& properties) const;
};

ServiceConfig loadServiceConfig(std::string_view client);
