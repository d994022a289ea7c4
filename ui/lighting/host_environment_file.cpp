/*
 * Reads the host's environment file for a live scene and keeps the shared source record in step
 * with it. loadSessionEnvironment resets the record for the new scene, polls once and starts a
 * timer that calls pollHostEnvironmentFile again and again. A poll parses the file only if its
 * presence or write time differs from the last look. A good read replaces the host facts, merges
 * the lighting values and may apply them once per session; a file that cannot be read or parsed is
 * logged and leaves the earlier facts in place.
 */
#include "ui/lighting/host_environment_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/environment_source_controls.h"

namespace environment_tab {

namespace {

constexpr std::uintptr_t kWatchTimer = 20161;
// Takes the place of a write time of exactly 0, because 0 in lastSeenWriteTime means that no good
// read is on record.
constexpr std::int64_t kUnreadableTime = std::numeric_limits<std::int64_t>::min();
// A host file is a few kilobytes; anything far larger is not one.
constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;

struct FileLook {
    bool present = false;
    std::int64_t writeTime = 0;
    std::int64_t size = 0;
};

// A regular file only (no directory, no symbolic link), by its own entry.
FileLook lookAt(const std::string& path) {
    FileLook look;
    struct stat st {};
    // An empty path, as set for a scene that is not live, gives an absent look, the same as a
    // missing file.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return look;
    look.present = true;
    look.size = st.st_size;
    // Seconds and nanoseconds are joined in one number, so two writes within a second can still be
    // told apart: 5 s and 20 ns give 5000000020.
    look.writeTime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (look.writeTime == 0) look.writeTime = kUnreadableTime;
    return look;
}

std::string readWholeFile(const std::string& path, std::int64_t size) {
    if (size > kMaxFileBytes) throw std::runtime_error("The file is larger than 16 MiB.");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("The file cannot be opened.");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void onHostEnvironmentTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollHostEnvironmentFile(); }

}  // namespace

HostEnvironmentInfo parseHostEnvironment(std::string_view text) {
    const nlohmann::json root = nlohmann::json::parse(text);
    if (!root.is_object()) throw std::runtime_error("Not a host environment document");
    // A missing or wrongly typed member becomes "" or 0, so it fails the same test below as a
    // wrong value. The version is compared as a double, so both 1 and 1.0 pass.
    const std::string format = root.contains("format") && root["format"].is_string() ? root["format"].get<std::string>() : "";
    const double version = root.contains("version") && root["version"].is_number() ? root["version"].get<double>() : 0.0;
    if (format != "HalcyteHostEnvironment" || version != 1.0) throw std::runtime_error("Not a host environment document");
    HostEnvironmentInfo info;
    info.known = true;
    // Only a JSON true counts; 1, "true" or a missing member gives false.
    const auto flag = [&](const char* name) { return root.contains(name) && root[name].is_boolean() && root[name].get<bool>(); };
    info.sun = flag("sun");
    info.sky = flag("sky");
    if (root.contains("host") && root["host"].is_string()) info.host = root["host"].get<std::string>();
    // Entries that are not strings are skipped and do not count toward the limit of 16.
    if (root.contains("sources") && root["sources"].is_array())
        for (const nlohmann::json& source : root["sources"])
            if (source.is_string() && info.sources.size() < 16) info.sources.push_back(source.get<std::string>());
    if (root.contains("lighting") && root["lighting"].is_object()) {
        // Only numbers under environment keys are kept:
        // {"sunIntensity":2,"skyTint":"red","exposure":1} becomes {"sunIntensity":2}. Without a
        // "lighting" object the text stays "{}", and merging that changes nothing.
        nlohmann::ordered_json kept = nlohmann::ordered_json::object();
        for (const auto& [name, value] : root["lighting"].items())
            if (isEnvironmentValueKey(name) && value.is_number()) kept[name] = value;
        info.lighting = kept.dump();
    }
    return info;
}

void loadSessionEnvironment(const StudioProject& project, bool live, const std::string& choiceWord) {
    EnvironmentSourceState& s = environmentSourceState();
    const std::filesystem::path folder = project.scenePath.parent_path();
    s.sceneFolder = folder.string();
    s.liveSession = live;
    s.filePath = live ? (folder / "host-environment.json").string() : std::string();
    s.hostKnown = s.hostHasSun = s.hostHasSky = false;
    s.hostId.clear();
    s.hostSources.clear();
    s.hostLighting = s.hostValues = "{}";
    s.hostValuesAppliedThisSession = false;
    s.lastSeenPresent = false;
    s.lastSeenWriteTime = 0;
    // Any other word, the empty one included, means the host.
    s.choice = choiceWord == "halcyte" ? EnvironmentSource::halcyte : EnvironmentSource::host;
    s.keptAsideCount = 0;
    s.hostMapDisplaced = false;
    s.hostMapFolder.reset();
    s.hostMapToRestore.reset();
    // A map already beside the scene is noted as the host's, so that it can be restored if a
    // studio map displaces it later.
    if (lookAt((folder / "environment.bin").string()).present) s.hostMapFolder = folder.string();
    log_stream::writeLine(std::string("ENVIRONMENT SOURCE session live=") + (live ? "1" : "0") +
                          " choice=" + environmentSourceChoiceName(s.choice));
    const wl::WindowHandle window = shellWindow();
    if (live) {
        // Has to follow the reset: with lastSeenPresent false, an existing file counts as changed
        // and is read now instead of at the first tick.
        pollHostEnvironmentFile();
        if (window) wl::setTimer(window, kWatchTimer, 1000, onHostEnvironmentTimer);
    } else if (window) {
        // Stops the watch that an earlier live scene may have left running on this window.
        wl::killTimer(window, kWatchTimer);
    }
}

void pollHostEnvironmentFile() {
    EnvironmentSourceState& s = environmentSourceState();
    const FileLook look = lookAt(s.filePath);
    // An absent file has the write time 0, which equals the reset state, so a missing file causes
    // no work until it appears.
    if (look.present == s.lastSeenPresent && look.writeTime == s.lastSeenWriteTime) return;
    s.lastSeenPresent = look.present;
    s.lastSeenWriteTime = look.writeTime;
    // A file that disappears does not clear the host facts; the last good read stays in force.
    if (!look.present) return;
    // Taken before the record changes, so the message below appears only when the host stops
    // providing. An unknown host counts as providing, so a first file without sun and sky triggers
    // it too.
    const bool providedBefore = hostProvidesSunOrSky();
    try {
        const HostEnvironmentInfo info = parseHostEnvironment(readWholeFile(s.filePath, look.size));
        s.hostKnown = true;
        s.hostHasSun = info.sun;
        s.hostHasSky = info.sky;
        s.hostId = info.host;
        s.hostSources = info.sources;
        s.hostLighting = info.lighting;
        // Merged over the old values, so what live deltas sent earlier stays unless the file names
        // the same key.
        s.hostValues = mergeHostValues(s.hostValues, s.hostLighting);
        log_stream::writeLine("ENVIRONMENT SOURCE host=" + log_stream::escapeValue(s.hostId) + " sun=" +
                              (s.hostHasSun ? "1" : "0") + " sky=" + (s.hostHasSky ? "1" : "0") +
                              " choice=" + environmentSourceChoiceName(s.choice) +
                              " owner=" + (studioSetsEnvironment() ? "halcyte" : "host"));
        if (!s.hostValuesAppliedThisSession && s.liveSession && hostProvidesSunOrSky() &&
            s.choice == EnvironmentSource::host) {
            // Set before the call, so even if applying throws, the values are not applied a second
            // time in this session.
            s.hostValuesAppliedThisSession = true;
            applyHostValues("session");
        }
        if (providedBefore && !hostProvidesSunOrSky())
            setStatus("No sun or sky in " + hostEnvironmentDisplayName(s.hostId) + ": Halcyte sets the environment.");
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("ENVIRONMENT SOURCE file not read: ") + log_stream::escapeValue(e.what()));
        // lookAt reports no present file with time 0, so this forces another read at the next
        // poll. A file caught half written is thus tried again until it parses.
        s.lastSeenWriteTime = 0;
    }
    refreshEnvironmentSourceTexts();
}

}  // namespace environment_tab
