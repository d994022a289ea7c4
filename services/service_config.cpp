#include "services/service_config.h"

ServiceConfig loadServiceConfig(std::string_view client) {
    // The account settings (service address, consent) arrive with the service client;
    // until then no consent is recorded, so no usage event leaves the machine.
    ServiceConfig config;
    config.client = std::string(client);
    return config;
}

void ServiceConfig::queueTelemetryEvent(std::string_view, const TelemetryProperties&) const {
    if (!usageStatistics) return;
    // Consent cannot be recorded before the service client exists, so nothing reaches here.
}
