/*
 * Stands in for the studio that the lighting presets run in. Creating a FakeStudio clears the
 * presets' state and points the shared host's hooks at its own settings, sun, folders and lists;
 * the tests then read what the presets reported from those lists. The destructor empties the hooks
 * and the state again. The host is shared, so one FakeStudio can be in use at a time.
 */
#pragma once
// A studio faked around the lighting presets: its own live settings and sun location, a
// settings folder and a trash of the test's own, and what the presets told the studio.

#include <filesystem>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "support/process_driver.h"
#include "ui/lighting/lighting_preset_host.h"
#include "ui/lighting/lighting_presets.h"

namespace preset_test {

namespace fs = std::filesystem;

struct FakeStudio {
    LightingSettings lighting;
    SunLocation sun;
    std::vector<std::string> status;
    std::vector<std::string> taken, opened;
    fs::path settings, trash;

    explicit FakeStudio(const std::string& name) {
        const fs::path root = test_support::freshFolder(name);
        settings = root / "settings";
        trash = root / "Trash";
        lighting_presets::resetLightingPresetState();
        LightingPresetHost& host = lightingPresetHost();
        host = {};
        host.lighting = [this] { return &lighting; };
        host.sunLocation = [this] { return &sun; };
        host.setStatus = [this](const std::string& text) { status.push_back(text); };
        // Notes the reason and answers false.
        host.takeEnvironmentFromHost = [this](const std::string& reason) {
            taken.push_back(reason);
            return false;
        };
        host.openWithDesktop = [this](const std::string& target) {
            opened.push_back(target);
            return true;
        };
        host.settingsFolder = [this] { return settings; };
        host.trashFolder = [this] { return trash; };
    }
    ~FakeStudio() {
        // The hooks hold a pointer to this object and must be gone before it is.
        lightingPresetHost() = {};
        lighting_presets::resetLightingPresetState();
    }
    // A copy would leave the hooks pointing at the first object.
    FakeStudio(const FakeStudio&) = delete;
    FakeStudio& operator=(const FakeStudio&) = delete;

    fs::path folder() const { return settings / "Lighting presets"; }
    std::string lastStatus() const { return status.empty() ? std::string() : status.back(); }
};

}  // namespace preset_test
