#pragma once
// Queuing usage events: consent, the schema check, the record and the outbox append.

#include "services/telemetry/usage_event.h"

#include <optional>
#include <string>
#include <string_view>

struct ServiceConfig;

namespace telemetry {

// The record of an event queued now through `config`; throws when no identifier can be drawn.
UsageEvent makeEvent(const ServiceConfig& config, std::string_view name, const EventProps& props);
// "%Y-%m-%dT%H:%M:%SZ" of seconds since 1970 UTC; "1970-01-01T00:00:00Z" when it cannot be converted.
std::string formatEventTime(std::int64_t seconds);

// What ServiceConfig::queueTelemetryEvent does; never throws.
void queueEvent(const ServiceConfig& config, std::string_view name, const EventProps& props);

// Queues through the configuration of the client word `start` registered ("studio" when none).
void recordEvent(std::string_view name, const EventProps& props);

// Registers the process's client word; false when one was registered before.
bool registerClient(std::string_view client);
std::optional<std::string> registeredClient();

}  // namespace telemetry
