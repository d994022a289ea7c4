// The HDRI rows' choices and recent list in viewer.ini, in a settings folder of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage/viewer_settings.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/lighting/hdri_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace environment_tab;

// Points the settings storage at a temporary folder through HOME and XDG_CONFIG_HOME, so that no
// test reads or writes the user's own viewer.ini.
class HdriSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        home_ = fs::temp_directory_path() / ("hdri-settings-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "config");
        // The old values are copied into strings before setenv runs, since a pointer from getenv
        // may no longer be valid after it.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = ::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ASSERT_FALSE(storage::viewerIniPath().empty());
        // The settings object is global, so a list or choice left by an earlier test is dropped
        // here.
        hdriSettings() = HdriSettings{};
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(home_);
    }
    fs::path home_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HdriSettingsTest, ChoicesReadOnlyTheirExactWords) {
    struct Case {
        const char *clamp, *space;
        bool clampOn;
        HdriColorSpace read;
    };
    // Matching is exact: "1" turns the clamp on, while "TRUE" and "yes" do not. A color space in
    // other letter case falls back to automatic.
    const Case cases[] = {{"1", "raw", true, HdriColorSpace::raw},
                          {"TRUE", "SRGB", false, HdriColorSpace::automatic},
                          {"0", "srgb", false, HdriColorSpace::srgb},
                          {"yes", "Raw", false, HdriColorSpace::automatic}};
    for (const Case& c : cases) {
        storage::writeViewerSetting("hdriClamp", c.clamp);
        storage::writeViewerSetting("hdriColorSpace", c.space);
        // Nothing is reset between the cases, so loading must also set values back: the second
        // case has to clear the clamp that the first one turned on.
        loadHdriSettings();
        EXPECT_EQ(hdriSettings().clamp, c.clampOn) << c.clamp;
        EXPECT_EQ(hdriSettings().colorSpace, c.read) << c.space;
    }
}

TEST_F(HdriSettingsTest, RecentListKeepsEightAndOneEntryPerPathIgnoringCase) {
    addRecentHdri("/a/Sky.hdr");
    addRecentHdri("/A/sky.HDR");
    // The later spelling replaces the earlier one instead of being ignored.
    EXPECT_EQ(hdriSettings().recent, std::vector<std::string>{"/A/sky.HDR"});
    EXPECT_EQ(storage::readViewerSetting("recentHdri1", ""), "/A/sky.HDR");
    // The fallback "none" does not come back, so the unused key is written as an empty text rather
    // than left out.
    EXPECT_EQ(storage::readViewerSetting("recentHdri2", "none"), "");

    // With the entry from above this makes ten additions. Keeping the eight newest leaves 9 down
    // to 2, newest first.
    for (int i = 1; i <= 9; ++i) addRecentHdri("/sky/" + std::to_string(i) + ".hdr");
    // The first of these and the one before them are gone; the eighth key holds the second.
    EXPECT_EQ(storage::readViewerSetting("recentHdri1", ""), "/sky/9.hdr");
    EXPECT_EQ(storage::readViewerSetting("recentHdri8", ""), "/sky/2.hdr");
    // Emptying the list in memory makes sure that the next check sees what was read from the file.
    hdriSettings() = HdriSettings{};
    loadHdriSettings();
    ASSERT_EQ(hdriSettings().recent.size(), 8u);
    EXPECT_EQ(hdriSettings().recent.back(), "/sky/2.hdr");
}

}  // namespace

// An HDRI loaded here takes the host's map off the screen: the next host values bring it back.
TEST_F(HdriSettingsTest, ALoadedHdriDisplacesTheHostsMap) {
    // This state is global as well, and the fixture's SetUp does not reset it; the test clears it
    // at both ends.
    environmentSourceState() = EnvironmentSourceState{};
    environmentSourceState().hostMapFolder = "/scene";
    reportHdriLoaded(false, "the file could not be read");
    EXPECT_FALSE(environmentSourceState().hostMapDisplaced);
    reportHdriLoaded(true, "");
    EXPECT_TRUE(environmentSourceState().hostMapDisplaced);
    applyHostValues("choice");
    // The folder is offered for restoring once two things have happened: a loaded HDRI displaced
    // the map, and host values were applied afterwards.
    EXPECT_EQ(takeHostEnvironmentMapToRestore(), std::optional<std::string>("/scene"));
    environmentSourceState() = EnvironmentSourceState{};
}
