/*
 * Sends one request to the service and turns its outcome into a ServiceResult. The configured
 * address is checked first, then headers and URL are put together, and a failed answer is searched
 * for the service's own code and message before general ones are filled in. Both public calls end
 * in request(); authorizedRequest() merely stores the device identifier beforehand.
 */
#include "services/service_client.h"

#include "app/process/log_stream.h"
#include "services/device_id.h"
#include "services/service_address.h"
#include "services/service_http.h"
#include "services/service_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// The places are tried in order and the first text found wins: the "error" object, then the top
// level, then "data" for the code alone. A plain {"error":"expired"} therefore gives the message
// "expired". A body that is not a JSON object, such as a proxy's HTML page, leaves both fields
// empty for request() to fill.
void readErrorBody(const std::string& body, ServiceResult& result) {
    const nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
    if (!root.is_object()) return;
    if (const auto error = root.find("error"); error != root.end() && error->is_object()) {
        result.code = service::jsonText(*error, "code", "");
        result.message = service::jsonText(*error, "message", "");
    }
    if (result.code.empty()) result.code = service::jsonText(root, "code", "");
    if (const auto data = root.find("data"); result.code.empty() && data != root.end() && data->is_object())
        result.code = service::jsonText(*data, "code", "");
    if (result.message.empty()) result.message = service::jsonText(root, "message", "");
    if (result.message.empty()) result.message = service::jsonText(root, "error", "");
}

}  // namespace

std::string ServiceResult::logFields() const {
    return " http=" + std::to_string(httpStatus) + " code=" + log_stream::escapeValue(code) +
           " message=" + log_stream::escapeValue(message);
}

ServiceResult ServiceClient::request(const std::string& method, const std::string& path, const std::string& body,
                                     const std::string& bearerToken, std::string& responseBody,
                                     const std::string& contentType, std::int32_t timeoutMs) {
    ServiceResult result;
    // Cleared before the checks, so an early return does not leave the caller with the text of a
    // previous answer.
    responseBody.clear();
    if (config_.apiBase.empty()) {
        result.code = "not_configured";
        result.message = "No Halcyte account server is configured.";
        return result;
    }
    std::string base;
    // The returns up to here leave httpStatus at 0, as a network failure does; only the code tells
    // them apart. An accepted base has no trailing "/", so a path can be appended directly.
    if (std::string refusal = service::validateServiceAddress(config_.apiBase, &base); !refusal.empty()) {
        result.code = "bad_server";
        result.message = std::move(refusal);
        return result;
    }
    service::HttpHeaders headers{
        {"Accept", "application/json"},
        {"X-Halcyte-Version", config_.appVersion},
        {"X-Halcyte-Client", config_.client},
        {"X-Halcyte-Device", deviceId_.empty() ? service::deviceId(config_) : deviceId_},
    };
    if (!body.empty()) headers.emplace_back("Content-Type", contentType.empty() ? "application/json" : contentType);
    if (!bearerToken.empty()) headers.emplace_back("Authorization", "Bearer " + bearerToken);
    // Sorted after the optional headers are in, so the order is fixed whichever of them are
    // present.
    std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const int timeout = timeoutMs > 0 ? timeoutMs : config_.timeoutMs;
    // "/v1/reports" is appended as it is, while "/login" becomes "/api/login".
    const std::string url = base + (path.starts_with("/v1/") ? "" : "/api") + path;
    service::HttpResponse response = service::httpSend(method, url, body, headers, timeout, true);
    responseBody = response.body;
    result.httpStatus = response.status;
    if (response.status == 0) {
        result.code = "network";
        result.message = "Cannot reach the Halcyte account server. Check the internet connection.";
        return result;
    }
    // Anything else, a 3xx status included, is handled as a failure.
    if (response.status >= 200 && response.status <= 299) {
        result.ok = true;
        return result;
    }
    readErrorBody(response.body, result);
    // These defaults come after readErrorBody(), so they do not replace what the service said. A
    // 500 without a code keeps an empty code.
    if (result.message.empty()) result.message = "The account server answered HTTP " + std::to_string(response.status) + ".";
    if (result.code.empty() && (response.status == 502 || response.status == 503 || response.status == 504))
        result.code = "server_unavailable";
    return result;
}

ServiceResult ServiceClient::authorizedRequest(const std::string& method, const std::string& path, const std::string& body,
                                               const std::string& bearerToken, std::string& responseBody,
                                               const std::string& contentType, std::int32_t timeoutMs) {
    // Stored before the call, so request() finds it filled, and so do later plain request() calls
    // on this client.
    deviceId_ = service::deviceId(config_);
    return request(method, path, body, bearerToken, responseBody, contentType, timeoutMs);
}
