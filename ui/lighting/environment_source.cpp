/*
 * Switches the sun and sky between the linked host and the studio, and writes the host's stored
 * values back into the live settings. The functions share the state behind environmentSourceState,
 * and setEnvironmentSource is the one place here that changes its choice. Choosing the host runs
 * applyHostValues, which applies the stored text through putHostValues and then restores a
 * displaced host map. A studio edit goes the other way through takeEnvironmentFromHost, and a
 * project's saved word comes in through applyEnvironmentSourceChoice.
 */
#include "ui/lighting/environment_source.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "storage/project_json.h"
#include "ui/cameras/camera_looks.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"

namespace environment_tab {

namespace {

// A host without this callback counts as not linked.
bool linked() {
    const EnvironmentHost& h = environmentHost();
    return h.liveLinkConnected && h.liveLinkConnected();
}

void refreshLabels() {
    if (environmentHost().refreshLabels) environmentHost().refreshLabels();
}

// The host values onto the live settings with the look words kept; throws what the reader
// refuses, leaving the settings as they were.
void putHostValues(const std::string& values, const char* reason) {
    // Parsing comes first, so malformed text throws before the camera look is hidden.
    const nlohmann::json object = nlohmann::json::parse(values);
    cameras::hideCameraLookForHost("host values");
    LightingSettings* live = lighting();
    if (live) {
        LightingSettings copy = *live;
        storage::readLightingJson(values, copy);
        // Runs after the reader, so look words that came in with the host's text are overwritten
        // by the live ones before the copy is assigned.
        lighting::copyLook(*live, copy);
        if (object.contains("sunAzimuth") || object.contains("sunElevation"))
            if (SunLocation* sun = sunLocation()) sun->geolocation = false;
        *live = copy;
    }
    log_stream::writeLine(std::string("ENVIRONMENT SOURCE host values applied (") + reason +
                          ") keys=" + std::to_string(object.size()));
}

}  // namespace

void createEnvironmentSourceControls(RolloutPanel& panel, std::size_t section) {
    createEnvironmentSourceBanners();
    createEnvironmentSourceNote(panel, section);
}

void applyHostValues(const char* reason) {
    EnvironmentSourceState& s = environmentSourceState();
    if (s.hostValues.empty() || s.hostValues == "{}") {
        // No values to put back, yet a map the studio put in the host's place still gives way.
        if (s.hostMapDisplaced && s.hostMapFolder) {
            restoreDisplacedHostMap();
            refreshLabels();
        }
        // Nothing to apply, so no unrecorded change is begun.
        return;
    }
    beginUnrecordedChange();
    {
        PreChangeSnapshotGuard unrecorded;
        try {
            putHostValues(s.hostValues, reason);
        } catch (const std::exception& e) {
            log_stream::writeLine(std::string("ENVIRONMENT SOURCE host values not applied: ") + e.what());
        }
    }
    // Reached after a refused text too, because the catch above ends the exception: the map and
    // the labels are still brought up to date.
    restoreDisplacedHostMap();
    refreshLabels();
}

void setEnvironmentSource(EnvironmentSource choice, bool announce) {
    EnvironmentSourceState& s = environmentSourceState();
    // Choosing the same source again does nothing, so the values are not applied twice and the
    // count of kept changes stays.
    if (choice == s.choice) return;
    s.choice = choice;
    log_stream::writeLine(std::string("ENVIRONMENT SOURCE choice=") + environmentSourceChoiceName(choice));
    const std::string host = hostDisplayName();
    if (choice == EnvironmentSource::host) {
        // The count is taken and zeroed in one step: with 3 kept aside the status ends in "(3
        // change(s) applied)." and the next switch starts from 0.
        const std::uint64_t n = std::exchange(s.keptAsideCount, 0);
        applyHostValues("choice");
        if (announce)
            setStatus("Environment from " + host + ": its sun and sky show here and follow its changes" +
                      (n > 0 ? " (" + std::to_string(n) + " change(s) applied)." : std::string(".")));
    } else if (announce) {
        setStatus("Environment set in Halcyte: " + host + " sun and sky changes are not shown until you choose " +
                  host + " again.");
    }
    refreshEnvironmentSourceTexts();
}

void applyEnvironmentSourceChoice(const std::string& word) {
    // Any word other than the studio's, an empty one included, selects the host.
    const EnvironmentSource wanted = word == "halcyte" ? EnvironmentSource::halcyte : EnvironmentSource::host;
    const EnvironmentSourceState& s = environmentSourceState();
    if (wanted != s.choice)
        setEnvironmentSource(wanted, false);
    else if (wanted == EnvironmentSource::host && s.liveSession && s.hostKnown && environmentFollowsHost())
        applyHostValues("settings");
}

bool takeEnvironmentFromHost(const char* label) {
    const EnvironmentSourceState& s = environmentSourceState();
    if (!s.liveSession) return false;
    // Either sign of a host is enough: values it has already sent, or a link that is up now.
    if (!s.hostKnown && !linked()) return false;
    if (studioSetsEnvironment()) return false;
    // Switched without an announcement, because the status below also names the edit that caused
    // it.
    setEnvironmentSource(EnvironmentSource::halcyte, false);
    log_stream::writeLine(std::string("ENVIRONMENT SOURCE taken by Halcyte (") + label + ")");
    const std::string host = hostDisplayName();
    setStatus(std::string(label) + ": the environment is now set in Halcyte (per camera). " + host +
              " sun and sky changes are kept aside; choose Environment: From " + host + " to follow them again.");
    return true;
}

}  // namespace environment_tab
