#pragma once
// A small studio for the camera tests: saved cameras, groups, scene states, the live camera,
// lighting and sun bound to the cameras panel; undo hooks that snapshot the lighting, sun,
// cards and look state like the shell's; the status line and the log lines kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/scene_state.h"
#include "app/records/state_sets.h"

struct CameraStudio : ::testing::Test {
    std::vector<CameraBookmark> cards;
    std::vector<CameraGroup> groups;
    std::vector<SceneState> states;
    StateSets sets;
    CameraState view;
    LightingSettings lighting;
    SunLocation sun;
    CameraState home;
    float homeFov = 50.0f;
    std::uint32_t counter = 1;
    bool autoExposure = false, hostDrives = false;
    std::string status;
    std::vector<std::string> log;
    std::vector<std::pair<std::size_t, bool>> armed;

    void SetUp() override;
    void TearDown() override;
    void bind();
    // One undo step that sets a lighting word, as a slider does.
    void editWord(int word, float value);
    // Lines of the log that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const;
    static CameraBookmark camera(const std::string& name, float azimuth = 0.5f);
};
