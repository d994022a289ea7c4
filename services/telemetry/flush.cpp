/*
 * Sends queued usage events to the server in batches until the outbox is empty or an answer says
 * to stop. Each round of flush reads the outbox under its lock, releases the lock, posts a batch
 * built by batchDocument, and takes the lock again to remove that batch. The HTTP status decides
 * whether a batch is removed, retried at a smaller size or kept for a later flush.
 */
#include "services/telemetry/flush.h"

#include "app/process/log_stream.h"
#include "services/build_commit.h"
#include "services/device_id.h"
#include "services/service_client.h"
#include "services/service_config.h"
#include "services/telemetry/outbox.h"
#include "services/telemetry/system_facts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace telemetry {
namespace {

constexpr std::int32_t kFlushTimeoutMs = 6000;

// Tells an outbox that could not be locked from one that is empty; both have no events.
struct Pass {
    bool locked = false;
    std::vector<UsageEvent> events;
};

// The lock ends with this function, so it is not held during the network request and other holders
// can queue events meanwhile.
Pass readUnderLock(const std::filesystem::path& folder, const std::filesystem::path& file) {
    OutboxLock lock(folder);
    if (!lock.held()) return {};
    return {true, readOutbox(file)};
}

// Removes the sent batch by identifier, keeping what was queued meanwhile.
bool removeBatch(const std::filesystem::path& folder, const std::filesystem::path& file,
                 const std::vector<UsageEvent>& batch) {
    OutboxLock lock(folder);
    if (!lock.held()) return false;
    std::set<std::string> ids;
    for (const auto& event : batch) ids.insert(event.id);
    // The file is read afresh, since writing back the list from before the request would lose
    // events queued during it.
    std::vector<UsageEvent> events = readOutbox(file);
    std::erase_if(events, [&](const UsageEvent& e) { return ids.count(e.id) != 0; });
    return writeOutbox(file, events);
}

// Goes to C stderr, so it does not pass through the tees that the session log puts on std::cout
// and std::cerr.
void writeRefusedLine(int status, const std::string& code, std::size_t count) {
    const std::string line = "TELEMETRY batch refused by the server (" + std::to_string(status) + " " +
                             log_stream::escapeValue(code) + "): dropped " + std::to_string(count) + " events\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string batchDocument(const ServiceConfig& config, const std::string& deviceId, const std::string& systemJson,
                          const std::vector<UsageEvent>& events) {
    nlohmann::ordered_json document{{"product", "halcyte"},
                                    {"device_id", deviceId},
                                    {"platform", "linux-x64"},
                                    {"app_version", config.appVersion},
                                    {"build_commit", buildCommit()}};
    // Parsing with exceptions off gives a discarded value for bad input; that is no object, so
    // "system" is left out and the events still go. An event that fails to parse is skipped in the
    // same way below.
    nlohmann::ordered_json system = nlohmann::ordered_json::parse(systemJson, nullptr, false);
    if (system.is_object()) document["system"] = std::move(system);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& event : events) {
        nlohmann::ordered_json object = nlohmann::ordered_json::parse(eventToJson(event), nullptr, false);
        if (object.is_object()) list.push_back(std::move(object));
    }
    document["events"] = std::move(list);
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw and
    // end the flush.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FlushResult flush(const ServiceConfig& config, std::int32_t batchSize) {
    FlushResult result;
    std::int32_t present = 0;  // events read in the latest pass
    if (!config.usageStatsEnabled()) {
        result.status = "disabled";
        return result;
    }
    try {
        ServiceClient client(config);
        const std::string systemJson = systemFactsJson(systemFacts());
        const std::filesystem::path folder = outboxFolder(config);
        const std::filesystem::path file = outboxFile(config);
        std::string deviceId;
        // At least 1, since a batch of no events would never shrink the outbox.
        std::size_t size = static_cast<std::size_t>(std::max<std::int32_t>(1, batchSize));
        while (true) {
            // Without a folder there is nothing to lock; the pass counts as locked and empty,
            // which ends the loop below.
            Pass pass = folder.empty() ? Pass{true, {}} : readUnderLock(folder, file);
            present = static_cast<std::int32_t>(pass.events.size());
            if (!pass.locked) {
                // No lock within its wait: nothing is known about the outbox, nothing touched.
                result.status = "error";
                result.kept = present;
                return result;
            }
            if (pass.events.empty()) {
                // An "ok" from an earlier round stays; "empty" means that this call found nothing
                // to handle.
                if (result.status.empty()) result.status = "empty";
                result.kept = 0;
                return result;
            }
            const std::size_t n = std::min(size, pass.events.size());
            const std::vector<UsageEvent> batch(pass.events.begin(), pass.events.begin() + static_cast<std::ptrdiff_t>(n));
            if (deviceId.empty()) deviceId = service::deviceId(config);
            std::string answer;
            const ServiceResult sent = client.authorizedRequest("POST", "/v1/telemetry/events",
                                                                batchDocument(config, deviceId, systemJson, batch), "",
                                                                answer, "application/json", kFlushTimeoutMs);
            const int s = sent.httpStatus;
            // The kept count is what this round read, with earlier batches already gone: of 120
            // events in batches of 50, going offline in round two gives 50 sent and 70 kept.
            const auto stop = [&](const char* status) {
                result.status = status;
                result.kept = present;
                return result;
            };
            // Tested before the 5xx range, or 501 would be reported as "offline".
            if (s == 404 || s == 405 || s == 501) return stop("not_on_server");
            if (s == 0 || s >= 500) return stop("offline");
            if (s == 401) return stop("unauthorized");
            if (s == 429) return stop("rate_limited");
            if (s == 413 && n > 1) {
                // Halves the batch actually sent, not the limit: 7 events under a limit of 50 go
                // on as 3, then 1. The smaller size holds for the rest of the call, and a single
                // event answered with 413 is dropped below.
                size = n / 2;
                continue;
            }
            if (s >= 200 && s <= 299) {
                result.sent += static_cast<std::int32_t>(n);
            } else if (s == 400 || s == 413 || s == 422) {
                // Refused events are removed like sent ones but not added to result.sent, so they
                // cannot block those queued behind them.
                writeRefusedLine(s, sent.code, n);
            } else {
                return stop("error");
            }
            // A batch that cannot be taken out would be sent again and again: stop with it kept.
            if (!removeBatch(folder, file, batch)) return stop("error");
            result.status = "ok";
        }
    } catch (...) {
        // present is declared outside the try so that it can be read here; it is 0 if the failure
        // came before the first read.
        result.status = "error";
        result.kept = present;
        return result;
    }
}

}  // namespace telemetry
