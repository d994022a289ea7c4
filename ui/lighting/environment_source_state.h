#pragma once
// Who owns the sun and sky while a scene is linked to a host: the record of what the host
// said about its environment, the user's choice, the host's latest sun and sky values and
// the host's environment map folder, with the rules that keep host changes aside while the
// studio owns the environment. One record per studio process, on the UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class EnvironmentSource { host, halcyte };

struct EnvironmentSourceState {
    bool hostKnown = false, hostHasSun = false, hostHasSky = false;
    std::string hostId;
    std::vector<std::string> hostSources;
    std::string hostLighting = "{}";
    std::string hostValues = "{}";
    EnvironmentSource choice = EnvironmentSource::host;
    std::uint64_t keptAsideCount = 0;
    bool hostSentSun = false;
    bool liveSession = false;
    bool hostValuesAppliedThisSession = false;
    std::optional<std::string> hostMapFolder;
    bool hostMapDisplaced = false;
    std::optional<std::string> hostMapToRestore;
    // The host file watch: its path (empty when the scene is not live), the scene folder,
    // and what the last look at the file saw.
    std::string filePath, sceneFolder;
    bool lastSeenPresent = false;
    std::int64_t lastSeenWriteTime = 0;
    // What the controls' refresh last showed.
    bool lastLinked = false, choiceShown = false, locked = false;
};

EnvironmentSourceState& environmentSourceState();

// Keys that begin with "environment", "sun", "sky", "background" or "domeFinite", and
// exactly "physicalSunSky".
bool isEnvironmentValueKey(std::string_view key);
// "3ds Max" for "3dsmax", "Blender" for "blender", else "the host".
std::string hostEnvironmentDisplayName(std::string_view hostId);

namespace environment_tab {
// The host's display name in the texts: the file's host when it was read, else Live Link's.
std::string hostDisplayName();
}  // namespace environment_tab

bool hostProvidesSunOrSky();
bool studioSetsEnvironment();
bool environmentFollowsHost();
bool hostDrivesEnvironment();

// "halcyte" for the studio's choice, empty for the host's.
std::string environmentSourceChoiceWord();
const char* environmentSourceChoiceName(EnvironmentSource choice);

// The base's members with the delta's environment value keys set over them.
std::string mergeHostValues(std::string_view base, std::string_view delta);
// The environment part and the rest of a delta.
std::pair<std::string, std::string> splitHostEnvironmentDelta(std::string_view delta);
// Notes the host's values of one environment delta; returns the part to apply now (all of
// it while the environment follows the host, else the part that is not environment).
std::string bufferHostEnvironmentDelta(std::string_view delta);

// The host's map folder of an update; false: the studio owns the environment and the map
// is kept aside instead of loaded.
bool keepHostEnvironmentMapAside(const std::string& folder);
// A studio HDRI replaced the host's map.
void markEnvironmentMapLocal();
// The host map folder the session must load again, once.
std::optional<std::string> takeHostEnvironmentMapToRestore();
// Queues the host's map for loading again when a studio map or kept-aside map displaced it.
void restoreDisplacedHostMap();
