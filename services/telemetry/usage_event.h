#pragma once
// Usage events: the fixed schema they are checked against, the record with its one-line
// JSON form, and the random identifiers they carry.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telemetry {

using EventProps = std::vector<std::pair<std::string, std::string>>;

// One queued event; every text UTF-8.
struct UsageEvent {
    std::string id;          // 32 lower-case hex digits, new for every event
    std::string name;
    std::string at;          // UTC "%Y-%m-%dT%H:%M:%SZ"
    std::string session;     // 16 hex digits, one per process
    std::string client;      // "studio", "batch", "player"
    std::string appVersion;  // "app_version"
    EventProps props;
};

// For each event name, its property names and their allowed values ("#": a number).
using EventSchema = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::vector<std::string>>>>>;
const EventSchema& eventSchema();

// Whether the event fits the schema; `refusal` receives the sentence when it does not.
bool validateEvent(std::string_view name, const EventProps& props, std::string* refusal = nullptr);

// The record as one JSON object on one line (members id, name, at, session, client,
// app_version, props, every value a string).
std::string eventToJson(const UsageEvent& event);
// One outbox line back into a record; nothing unless it is an object with an id and a name.
// Members of "props" that are not strings are skipped.
std::optional<UsageEvent> eventFromJson(std::string_view line);

// `count` random bytes as 2 * count lower-case hex digits. Throws std::runtime_error when
// the generator gives nothing: an event never carries a made-up identifier.
std::string randomHex(std::size_t count);
// This process's session identifier, drawn on first use.
std::string sessionId();

// Replaces the random source (empty: the kernel's). Tests only.
void setRandomSourceForTests(std::function<std::string(std::size_t)> source);

}  // namespace telemetry
