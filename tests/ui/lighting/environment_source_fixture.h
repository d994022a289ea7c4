#pragma once
// The environment source with a faked studio around it: live settings, sun location, the
// status line as a list of texts, a Live Link connection switch, and the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/environment_source_commands.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/lighting/environment_source_state.h"

class EnvironmentSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        environmentSourceState() = EnvironmentSourceState{};
        resetDetachedTabs();
        for (TabLock& lock : tabLocks()) lock = TabLock{};
        EnvironmentHost& h = environment_tab::environmentHost();
        h = EnvironmentHost{};
        h.lighting = [this] { return &live; };
        h.sunLocation = [this] { return &sun; };
        h.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        h.refreshLabels = [this] { ++labelRefreshes; };
        h.liveLinkConnected = [this] { return connected; };
        h.liveLinkHostName = [] { return std::string("3ds Max"); };
    }
    void TearDown() override {
        environment_tab::environmentHost() = EnvironmentHost{};
        for (TabLock& lock : tabLocks()) lock = TabLock{};
    }

    // Lines of the capture that begin with `prefix`.
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : log.lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    LightingSettings live;
    SunLocation sun;
    std::vector<std::string> statuses;
    int labelRefreshes = 0;
    bool connected = true;
    test_support::LogCapture log;
};
