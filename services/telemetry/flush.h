#pragma once
// Sending the outbox to the service in batches.

#include "services/telemetry/usage_event.h"

#include <cstdint>
#include <string>
#include <vector>

struct ServiceConfig;

namespace telemetry {

struct FlushResult {
    std::int32_t sent = 0;  // events the service accepted
    std::int32_t kept = 0;  // events left in the outbox when the flush stopped
    std::string status;     // "disabled", "empty", "ok", "not_on_server", "offline", "unauthorized", "rate_limited", "error"
};

// The body of one POST: product, device_id, platform, app_version, build_commit, system
// (left out when `systemJson` is not an object) and events.
std::string batchDocument(const ServiceConfig& config, const std::string& deviceId, const std::string& systemJson,
                          const std::vector<UsageEvent>& events);

// Sends batches of at most `batchSize` events until the outbox is empty or the service
// says stop; synchronous and network-bound. Never throws.
FlushResult flush(const ServiceConfig& config, std::int32_t batchSize);

}  // namespace telemetry
