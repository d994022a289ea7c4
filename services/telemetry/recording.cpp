#include "services/telemetry/recording.h"

#include "app/process/log_stream.h"
#include "services/service_config.h"
#include "services/telemetry/outbox.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace telemetry {
namespace {

std::mutex g_clientMutex;
std::optional<std::string> g_client;

void writeError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string formatEventTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    char text[32];
    if (::gmtime_r(&time, &calendar) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &calendar) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

UsageEvent makeEvent(const ServiceConfig& config, std::string_view name, const EventProps& props) {
    return UsageEvent{randomHex(16), std::string(name), formatEventTime(config.now()), sessionId(),
                      config.client,  config.appVersion, props};
}

void queueEvent(const ServiceConfig& config, std::string_view name, const EventProps& props) {
    try {
        if (!config.usageStatsEnabled()) return;
        std::string refusal;
        if (!validateEvent(name, props, &refusal)) {
            writeError("TELEMETRY dropped " + log_stream::escapeValue(name) + ": " +
                       log_stream::escapeValue(refusal) + "\n");
            return;
        }
        // An event without a fresh identifier is dropped: a made-up one could match events
        // of other processes when a sent batch is removed by identifier.
        const UsageEvent event = makeEvent(config, name, props);
        // Without the lock within its wait the event is dropped: the outbox is never
        // written by two processes at once.
        if (config.accountFolder.empty() || !appendToOutbox(outboxFolder(config), event, config.now())) return;
        log_stream::writeLine("TELEMETRY queued " + event.name);
    } catch (...) {
        // Usage statistics never disturb the caller; the event is lost.
    }
}

void recordEvent(std::string_view name, const EventProps& props) {
    const std::string client = registeredClient().value_or("studio");
    loadServiceConfig(client).queueTelemetryEvent(name, props);
}

bool registerClient(std::string_view client) {
    std::lock_guard<std::mutex> lock(g_clientMutex);
    if (g_client) return false;
    g_client = client.empty() ? std::string("studio") : std::string(client);
    return true;
}

std::optional<std::string> registeredClient() {
    std::lock_guard<std::mutex> lock(g_clientMutex);
    return g_client;
}

}  // namespace telemetry

// The configuration's own entry, kept with the usage events it queues.
void ServiceConfig::queueTelemetryEvent(std::string_view name, const TelemetryProperties& properties) const {
    telemetry::queueEvent(*this, name, properties);
}
