#pragma once
// The scene-state store over plain records: the hooks reach vectors and words the test owns.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_switch.h"
#include "ui/states/state_transition.h"

class SceneStateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSceneStateStore();
        resetStateSwitch();
        resetStateTransition();
        // The tee and most of the hooks capture this, so they are valid only as long as the
        // fixture object lives.
        log_stream::setTee([this](std::string_view line) { lines.emplace_back(line); });
        SceneStateHooks& h = sceneStateHooks();
        h.sceneStates = [this]() -> std::vector<SceneState>& { return states; };
        h.stateSets = [this]() -> StateSets& { return sets; };
        h.activeSceneState = [this]() -> int& { return active; };
        h.lighting = [this]() -> LightingSettings& { return lighting; };
        h.hasLightMix = [] { return true; };
        // Returned by value, so the store works on a copy and can change the lights only through
        // restoreLightValues.
        h.lightValues = [this] { return lights; };
        // Counts every call, even one that hands over equal values, so a test can tell a skipped
        // restore from a redundant one.
        h.restoreLightValues = [this](const std::vector<LightOverride>& v) { lights = v, ++lightRestores; };
        h.hiddenObjects = [this] { return hidden; };
        h.applyHiddenObjects = [this](const std::vector<std::string>& v) { hidden = v; };
        h.materials = [this] { return materials; };
        h.applyMaterials = [this](const std::vector<MaterialOverride>& v) {
            // Thrown before the assignment, so materials keeps its old content when the apply
            // fails.
            if (missingMaterial) throw std::runtime_error("A saved material is missing from this scene.");
            materials = v;
        };
        h.objectsLockedToHost = [this] { return objectsLocked; };
        h.materialsLockedToHost = [this] { return materialsLocked; };
        h.hostName = [] { return std::string("Modeller"); };
        h.setStatus = [this](const std::string& t) { status = t; };
        // Bits accumulate until a test clears them, so a zero mask means that no panel was
        // refreshed since SetUp.
        h.refreshPanels = [this](unsigned mask) { refreshed |= mask; };
        h.tickMs = [this] { return tick; };
        // Menus answer the queued choices in order (0, dismissed, when none is left).
        h.stateMenu = [this](int anchor, const std::vector<StateMenuItem>& items) {
            // Recorded before the answer is chosen, so dismissed menus are listed too.
            menus.push_back({anchor, items});
            if (menuChoices.empty()) return 0;
            const int c = menuChoices.front();
            menuChoices.erase(menuChoices.begin());
            return c;
        };
        h.confirm = [this](const std::string&, const std::string& text) {
            confirmed.push_back(text);
            return confirmAnswer;
        };
        h.cameraCards = [this]() -> std::vector<CameraBookmark>& { return cards; };
        h.cameraGroups = [this]() -> std::vector<CameraGroup>& { return groups; };
        h.refreshCameras = [this] { ++cameraRefreshes; };
    }
    void TearDown() override {
        // Cleared first, because a log line written after the fixture is gone would otherwise
        // reach a destroyed vector.
        log_stream::setTee(nullptr);
        resetSceneStateStore();
        resetStateSwitch();
    }
    // Matches only at the start of a line: "created=1" would also accept a line that goes on with
    // "created=10".
    bool logged(const std::string& prefix) const {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::vector<SceneState> states;
    StateSets sets;
    // Index into states; -1 means that no scene state is active.
    int active = -1;
    LightingSettings lighting;
    std::vector<LightOverride> lights;
    std::vector<std::string> hidden;
    std::vector<MaterialOverride> materials;
    bool objectsLocked = false, materialsLocked = false, missingMaterial = false;
    std::string status;
    unsigned refreshed = 0;
    int lightRestores = 0;
    std::int64_t tick = 1000;
    std::vector<std::string> lines;
    struct ShownMenu {
        int anchor;
        std::vector<StateMenuItem> items;
    };
    std::vector<ShownMenu> menus;
    std::vector<int> menuChoices;
    bool confirmAnswer = true;
    std::vector<std::string> confirmed;
    std::vector<CameraBookmark> cards;
    std::vector<CameraGroup> groups;
    int cameraRefreshes = 0;
};
