/*
 * Defines which usage events may exist, converts them to and from one line of JSON, and draws
 * their random identifiers. validateEvent is the only place that consults the schema: eventToJson
 * and eventFromJson do not, so a line read back may carry a name or value the list lacks.
 * Identifiers come from randomHex, whose source can be swapped under a mutex, and sessionId keeps
 * one such draw for the life of the process.
 */
#include "services/telemetry/usage_event.h"

#include "platform/os/crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace telemetry {
namespace {

std::mutex g_randomMutex;
std::function<std::string(std::size_t)> g_randomSource;

// Accepts up to 16 characters with at least one digit, a minus only in front and at most one dot.
// "-.5" and "5." pass; "-", "+1" and "1e3" do not.
bool isNumberText(std::string_view value) {
    if (value.empty() || value.size() > 16) return false;
    bool dot = false;
    bool digit = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '-' && i == 0) continue;
        else if (c == '.' && !dot) dot = true;
        else return false;
    }
    return digit;
}

}  // namespace

// A new event, property or value has to be entered here first, or validateEvent refuses it. A list
// holding just "#" stands for number text, not for that character.
const EventSchema& eventSchema() {
    static const EventSchema schema{
        {"app_open", {{"client", {"studio", "player"}}, {"start", {"empty", "file", "live_link"}}}},
        {"live_link", {{"host", {"3dsmax", "blender", "other"}}}},
        {"render",
         {{"mode", {"still", "batch", "animation", "queue"}},
          {"origin", {"studio", "host", "cli"}},
          {"result", {"ok", "failed", "canceled"}},
          {"seconds", {"#"}},
          {"width", {"#"}},
          {"height", {"#"}},
          {"exit_code", {"#"}}}},
        {"crash_detected", {{"client", {"studio", "batch", "player"}}}},
        {"report_sent", {{"kind", {"crash", "scene_load", "live_link", "render", "user"}}}},
    };
    return schema;
}

// Checks only the properties given, so "render" with nothing but mode "still" passes. The first
// misfit ends the check, and `refusal` is left untouched when the event fits.
bool validateEvent(std::string_view name, const EventProps& props, std::string* refusal) {
    const auto refuse = [&](std::string text) {
        if (refusal) *refusal = std::move(text);
        return false;
    };
    const auto& schema = eventSchema();
    auto event = schema.begin();
    while (event != schema.end() && event->first != name) ++event;
    if (event == schema.end()) return refuse("event " + std::string(name) + " is not on the list");
    for (const auto& [key, value] : props) {
        auto property = event->second.begin();
        while (property != event->second.end() && property->first != key) ++property;
        if (property == event->second.end()) return refuse("property " + key + " is not on the list");
        const auto& allowed = property->second;
        // Listed values are compared exactly, case included: "ok" fits, "OK" does not.
        const bool fits = allowed.size() == 1 && allowed[0] == "#"
                              ? isNumberText(value)
                              : std::find(allowed.begin(), allowed.end(), value) != allowed.end();
        if (!fits) return refuse("value of " + key + " is not allowed");
    }
    return true;
}

std::string eventToJson(const UsageEvent& event) {
    // Members in the record's order; a repeated property name keeps the later value.
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    for (const auto& [key, value] : event.props) props[key] = value;
    nlohmann::ordered_json line{{"id", event.id},           {"name", event.name},
                                {"at", event.at},           {"session", event.session},
                                {"client", event.client},   {"app_version", event.appVersion},
                                {"props", std::move(props)}};
    // Without indentation the output has no line breaks, and a line feed inside a value is
    // escaped. The outbox depends on this, as it splits records at line feeds.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<UsageEvent> eventFromJson(std::string_view line) {
    // Parsing without exceptions turns a damaged or half-written line into a value that is not an
    // object, so it is refused just below.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto text = [&](const char* key) {
        auto it = parsed.find(key);
        return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    UsageEvent event{text("id"), text("name"), text("at"), text("session"), text("client"), text("app_version"), {}};
    if (event.id.empty() || event.name.empty()) return std::nullopt;
    // This JSON type sorts its members, so properties come back in alphabetical order: "mode",
    // "exit_code" returns as "exit_code", "mode".
    auto props = parsed.find("props");
    if (props != parsed.end() && props->is_object())
        for (const auto& [key, value] : props->items())
            if (value.is_string()) event.props.emplace_back(key, value.get<std::string>());
    return event;
}

std::string randomHex(std::size_t count) {
    std::function<std::string(std::size_t)> source;
    {
        std::lock_guard<std::mutex> lock(g_randomMutex);
        // Copied out so that the source runs without the lock held and stays alive even if another
        // thread replaces it meanwhile.
        source = g_randomSource;
    }
    const std::string bytes = source ? source(count) : os_crypto::randomBytes(count);
    if (bytes.size() != count) throw std::runtime_error("the random generator gave too few bytes");
    return os_crypto::toHex(bytes);
}

// Holds its own mutex while randomHex takes the other one, so a random source must not call back
// into this function: it would wait for itself.
std::string sessionId() {
    // Drawn under the lock until it succeeds once; a failed draw leaves it for the next event.
    static std::mutex mutex;
    static std::string session;
    std::lock_guard<std::mutex> lock(mutex);
    if (session.empty()) session = randomHex(8);
    return session;
}

// A session identifier that has already been drawn stays as it is; only later draws use the new
// source.
void setRandomSourceForTests(std::function<std::string(std::size_t)> source) {
    std::lock_guard<std::mutex> lock(g_randomMutex);
    g_randomSource = std::move(source);
}

}  // namespace telemetry
