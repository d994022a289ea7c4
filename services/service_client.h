#pragma once
// The one request function of the product's service: JSON over HTTPS, every outcome mapped
// to a code word and an English message.

#include "services/service_config.h"

#include <cstdint>
#include <string>

struct ServiceResult {
    bool ok = false;              // HTTP status 200 to 299
    std::int32_t httpStatus = 0;  // 0 when nothing came back
    std::string code;             // "not_configured", "bad_server", "network", "server_unavailable", the service's own
    std::string message;          // English sentence for the user or the log

    // " http=… code=… message=…" for a log line; the service's code and message are
    // escaped, so an answer cannot start a line of its own.
    std::string logFields() const;
};

class ServiceClient {
public:
    explicit ServiceClient(ServiceConfig config) : config_(std::move(config)) {}

    // Synchronous. `path` begins with "/"; an empty body sends none; an empty bearer token
    // sends no Authorization header; `responseBody` receives the body on every outcome; an
    // empty content type with a body means "application/json"; a time-out of 0 or less
    // takes the configuration's.
    ServiceResult request(const std::string& method, const std::string& path, const std::string& body,
                          const std::string& bearerToken, std::string& responseBody,
                          const std::string& contentType = {}, std::int32_t timeoutMs = 0);
    // As request(), with the device identifier read once and kept for this client's requests.
    ServiceResult authorizedRequest(const std::string& method, const std::string& path, const std::string& body,
                                    const std::string& bearerToken, std::string& responseBody,
                                    const std::string& contentType = {}, std::int32_t timeoutMs = 0);

    const ServiceConfig& config() const { return config_; }

private:
    ServiceConfig config_;
    std::string deviceId_;
};
