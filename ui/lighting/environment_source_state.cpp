/*
 * Settles whether sun, sky and background values come from the linked host or from the studio, and
 * keeps host changes aside while the studio decides. All functions share one static record of what
 * the host reported and what the user chose. A live delta passes through
 * bufferHostEnvironmentDelta, which stores its environment values before it tests the owner, so
 * the host's latest state survives either way. The map folder takes a similar path: it is
 * remembered first, then either accepted or marked displaced, and restoreDisplacedHostMap later
 * queues it for takeHostEnvironmentMapToRestore.
 */
#include "ui/lighting/environment_source_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "ui/lighting/environment_host.h"

namespace {

using Json = nlohmann::ordered_json;

// Empty text counts as an empty object, since the JSON reader would throw on it. Bad JSON and
// other values, such as [1], still throw.
Json parseObject(std::string_view text) {
    Json object = Json::parse(text.empty() ? std::string_view("{}") : text);
    if (!object.is_object()) throw std::runtime_error("The host values are not a JSON object.");
    return object;
}

}  // namespace

EnvironmentSourceState& environmentSourceState() {
    static EnvironmentSourceState state;
    return state;
}

bool isEnvironmentValueKey(std::string_view key) {
    for (std::string_view prefix : {"environment", "sun", "sky", "background", "domeFinite"})
        if (key.starts_with(prefix)) return true;
    return key == "physicalSunSky";
}

std::string hostEnvironmentDisplayName(std::string_view hostId) {
    if (hostId == "3dsmax") return "3ds Max";
    if (hostId == "blender") return "Blender";
    return "the host";
}

namespace environment_tab {

std::string hostDisplayName() {
    const EnvironmentSourceState& s = environmentSourceState();
    if (s.hostKnown) return hostEnvironmentDisplayName(s.hostId);
    const EnvironmentHost& h = environmentHost();
    return h.liveLinkHostName ? h.liveLinkHostName() : std::string("the host");
}

}  // namespace environment_tab

bool hostProvidesSunOrSky() {
    const EnvironmentSourceState& s = environmentSourceState();
    // An unknown host counts as providing, so until its facts are in, the owner depends on the
    // user's choice alone.
    return !s.hostKnown || s.hostHasSun || s.hostHasSky;
}

bool studioSetsEnvironment() {
    const EnvironmentSourceState& s = environmentSourceState();
    // A known host with neither sun nor sky hands the environment to the studio whatever the
    // choice says.
    return (s.hostKnown && !s.hostHasSun && !s.hostHasSky) || s.choice == EnvironmentSource::halcyte;
}

bool environmentFollowsHost() { return !studioSetsEnvironment(); }

// Stricter than environmentFollowsHost: with an unknown host and the choice on host, that one
// gives true and this one false.
bool hostDrivesEnvironment() {
    const EnvironmentSourceState& s = environmentSourceState();
    return s.hostKnown && (s.hostHasSun || s.hostHasSky) && s.choice == EnvironmentSource::host;
}

std::string environmentSourceChoiceWord() {
    return environmentSourceState().choice == EnvironmentSource::halcyte ? "halcyte" : "";
}

const char* environmentSourceChoiceName(EnvironmentSource choice) {
    return choice == EnvironmentSource::halcyte ? "halcyte" : "host";
}

std::string mergeHostValues(std::string_view base, std::string_view delta) {
    Json merged = parseObject(base);
    const Json changes = parseObject(delta);
    // Members are replaced whole: {"sunIntensity":1} with the delta
    // {"sunIntensity":2,"exposure":3} gives {"sunIntensity":2}.
    for (const auto& [name, value] : changes.items())
        if (isEnvironmentValueKey(name)) merged[name] = value;
    return merged.dump();
}

std::pair<std::string, std::string> splitHostEnvironmentDelta(std::string_view delta) {
    Json environment = Json::object(), rest = Json::object();
    const Json object = parseObject(delta);
    for (const auto& [name, value] : object.items())
        (isEnvironmentValueKey(name) ? environment : rest)[name] = value;
    return {environment.dump(), rest.dump()};
}

std::string bufferHostEnvironmentDelta(std::string_view delta) {
    // Parsing without exceptions turns bad JSON into a value that is not an object, so such text
    // goes back unchanged and nothing is recorded.
    const Json object = Json::parse(delta, nullptr, false);
    if (!object.is_object()) return std::string(delta);
    EnvironmentSourceState& s = environmentSourceState();
    if (object.contains("sunAzimuth") || object.contains("sunElevation") || object.contains("sunIntensity"))
        s.hostSentSun = true;
    s.hostValues = mergeHostValues(s.hostValues, delta);
    if (environmentFollowsHost()) return std::string(delta);
    auto [environment, rest] = splitHostEnvironmentDelta(delta);
    // An empty object dumps as exactly "{}", so deltas without environment keys are neither
    // counted nor logged.
    if (environment != "{}") {
        ++s.keptAsideCount;
        log_stream::writeLine("LIVE LOCK buffered environment delta count=" + std::to_string(s.keptAsideCount) +
                              " (environment set in Halcyte)");
    }
    return rest;
}

bool keepHostEnvironmentMapAside(const std::string& folder) {
    EnvironmentSourceState& s = environmentSourceState();
    // Stored before the owner is tested, because restoreDisplacedHostMap can queue nothing without
    // a folder.
    s.hostMapFolder = folder;
    if (environmentFollowsHost()) return true;
    s.hostMapDisplaced = true;
    log_stream::writeLine("LIVE LOCK environment map kept aside (environment set in Halcyte)");
    return false;
}

void markEnvironmentMapLocal() { environmentSourceState().hostMapDisplaced = true; }

std::optional<std::string> takeHostEnvironmentMapToRestore() {
    // The exchange empties the slot as it reads it, so a second call gets nothing until another
    // restore is queued.
    return std::exchange(environmentSourceState().hostMapToRestore, std::nullopt);
}

void restoreDisplacedHostMap() {
    EnvironmentSourceState& s = environmentSourceState();
    if (!s.hostMapDisplaced || !s.hostMapFolder) return;
    s.hostMapToRestore = s.hostMapFolder;
    s.hostMapDisplaced = false;
}
