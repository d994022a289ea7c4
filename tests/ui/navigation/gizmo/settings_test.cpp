// The gizmo's preferences in viewer.ini: every key's reading (defaults, garbage, clamping)
// and the fourteen keys written back as another reader sees them.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "storage/storage_test_support.h"
#include "storage/viewer_settings.h"
#include "ui/navigation/gizmo/settings.h"

namespace {

using namespace storage_test;

// Takes the gizmo settings to and from a viewer.ini inside a scoped user folder. The reading test
// deletes the ini, stores at most one key per load, resets the settings and loads them, so the
// other keys show their defaults. The saving test goes the other way: it installs a settings
// object, saves it, compares the stored text key by key, then loads it afresh. The reset before a
// load matters because loadGizmoSettings keeps its first result.
struct SettingCase {
    const char* key;
    std::optional<std::string> stored;  // none: the key is absent
    std::function<double(const GizmoSettings&)> read;
    double expected;
};

TEST(GizmoSettingsFile, EveryKeyReadsItsDefaultGarbageAndClampedValues) {
    UserFolders user("gizmo-settings");
    ScopedEnvironment env(user.env);
    // Both helpers turn a member pointer into a reader that returns double, so flags and steps
    // share one expected column. The inner lambda copies f because it outlives the helper's call.
    auto flag = [](bool GizmoSettings::*f) { return [f](const GizmoSettings& s) { return s.*f ? 1.0 : 0.0; }; };
    auto number = [](double GizmoSettings::*f) { return [f](const GizmoSettings& s) { return s.*f; }; };
    const auto aim = [](const GizmoSettings& s) { return double(s.placeLightAim); };
    // Text that is no finite number falls back to the default ("abc", "inf"), while a number out
    // of range is clamped: 500 becomes 180. A leading number is enough, as in "0.25m". A flag
    // holding "false" still reads as on, and "Local" is not taken for "local".
    const std::vector<SettingCase> cases = {
        {"gizmoTransform", std::nullopt, flag(&GizmoSettings::showGizmo), 1},
        {"gizmoTransform", "0", flag(&GizmoSettings::showGizmo), 0},
        {"lightIcons", std::nullopt, flag(&GizmoSettings::lightIcons), 0},
        {"snapGrid", "false", flag(&GizmoSettings::snapGrid), 1},
        {"gizmoSpace", "Local", flag(&GizmoSettings::worldSpace), 1},
        {"gizmoSpace", "local", flag(&GizmoSettings::worldSpace), 0},
        {"snapGridStep", "0", number(&GizmoSettings::gridStep), 0.0001},
        {"snapGridStep", "abc", number(&GizmoSettings::gridStep), 0.1},
        {"snapGridStep", "0.25m", number(&GizmoSettings::gridStep), 0.25},
        {"snapAngleStep", "500", number(&GizmoSettings::angleStep), 180},
        {"snapAngleStep", "inf", number(&GizmoSettings::angleStep), 5},
        {"snapScaleStep", std::nullopt, number(&GizmoSettings::scaleStep), 0.1},
        {"placeLightAim", "3.9", aim, 3},
        {"placeLightAim", "-2", aim, 0},
        {"placeLightAim", "9", aim, 5},
        {"placeLightDistance", "250", number(&GizmoSettings::placeLightDistance), 100},
        {"placeLightDistance", "-1", number(&GizmoSettings::placeLightDistance), 0},
        {"transformWriteBack", std::nullopt, flag(&GizmoSettings::writeBack), 1},
    };
    for (const SettingCase& c : cases) {
        // Without this the key of the previous case would still be stored and hide the default
        // under test.
        std::filesystem::remove(storage::viewerIniPath());
        if (c.stored) storage::writeViewerSetting(c.key, *c.stored);
        resetGizmoSettings();
        EXPECT_DOUBLE_EQ(c.read(loadGizmoSettings()), c.expected) << c.key << "=" << c.stored.value_or("(absent)");
    }
    // The light aim's default follows placeAlign, read first.
    for (const char* align : {"0", "1"}) {
        std::filesystem::remove(storage::viewerIniPath());
        storage::writeViewerSetting("placeAlign", align);
        resetGizmoSettings();
        EXPECT_EQ(loadGizmoSettings().placeLightAim, align[0] == '0' ? 1 : 0);
    }
    // Read once: a later edit waits for the next start.
    storage::writeViewerSetting("snapGrid", "1");
    // The settings held now came from an ini without snapGrid, so false shows that the "1" just
    // written was not read.
    EXPECT_FALSE(loadGizmoSettings().snapGrid);
}

TEST(GizmoSettingsFile, SavingWritesAllFourteenKeysInTheirTextForms) {
    UserFolders user("gizmo-settings-save");
    ScopedEnvironment env(user.env);
    // Fields left alone below keep their defaults, so the table also checks how a default is
    // written.
    GizmoSettings s;
    s.worldSpace = false;
    s.snapAngle = true;
    s.gridStep = 0.5;
    s.angleStep = 15;
    s.placeLightAim = 4;
    useGizmoSettings(s);
    saveGizmoSettings();
    // The grid step and light distance have four decimals, the angle and scale steps three.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"gizmoTransform", "1"}, {"lightIcons", "0"},        {"gizmoSpace", "local"},     {"snapGrid", "0"},
        {"snapAngle", "1"},      {"snapScale", "0"},         {"snapGridStep", "0.5000"},  {"snapAngleStep", "15.000"},
        {"snapScaleStep", "0.100"}, {"surfaceSnap", "0"},    {"placeAlign", "1"},         {"placeLightAim", "4"},
        {"placeLightDistance", "0.0100"}, {"transformWriteBack", "1"}};
    // The fallback "?" matches no expected text, so a key that was not written fails here.
    for (const auto& [key, value] : expected) EXPECT_EQ(storage::readViewerSetting(key, "?"), value) << key;
    // Forgets the installed object; otherwise the load could return s itself and prove nothing
    // about the file.
    resetGizmoSettings();
    const GizmoSettings back = loadGizmoSettings();
    EXPECT_FALSE(back.worldSpace);
    EXPECT_EQ(back.angleStep, 15);
    EXPECT_EQ(back.placeLightAim, 4);
}

}  // namespace
