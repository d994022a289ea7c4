// The viewport's state as the studio's commands change it: view modes, the sample-limit
// idle, navigation style, the composition guides' commands, the selection outline's switch
// and fade, and the Preferences dialog writing every row's viewer.ini key.

#include "tools_fixture.h"
#include "storage/storage_settings.h"

#include "platform/wl/dialog.h"
#include "studio/tools/composition_guides.h"
#include "studio/tools/navigation_style.h"
#include "studio/tools/preferences.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/selection_outline.h"
#include "ui/render/texture_choices.h"
#include "studio/tools/view_modes.h"
#include "studio/tools/viewport_frame.h"
#include "renderer/scene_build/texture_settings.h"
#include "studio/shell/shell_state.h"

#include <algorithm>

using namespace tools_test;
using test_support::LogCapture;

namespace {

bool logged(const LogCapture& log, const std::string& text) {
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Fills the open Preferences dialog and presses OK from a timer of the modal loop.
std::function<void(wl::WindowHandle)> g_fill;
void preferencesTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    wl::WindowHandle dialog = wl::getActiveWindow();
    if (!dialog || wl::getWindowText(dialog) != "Preferences") return;
    wl::killTimer(0, id);
    g_fill(dialog);
}

}  // namespace

TEST_F(ToolsTest, ViewModesChangeOnceAndLogTheirKey) {
    build();
    LogCapture log;
    command(studio::kViewModeCommand0 + 3);
    EXPECT_EQ(studio::currentViewMode(), 3);
    EXPECT_TRUE(logged(log, "VIEW MODE gi"));
    EXPECT_EQ(studio::shellState().statusMessage,
              "View mode: GI (light pass with the beauty's exposure and tonemap; viewport denoiser paused).");
    studio::shellState().statusMessage.clear();
    command(studio::kViewModeCommand0 + 3);
    EXPECT_EQ(studio::shellState().statusMessage, "");
    command(studio::kViewModeCommand0 + 8);
    EXPECT_EQ(studio::shellState().statusMessage,
              "View mode: Z-depth (data pass: no exposure, tonemap or post effects; viewport denoiser paused).");
    studio::resetViewModeToBeauty("Render elements are not available");
    EXPECT_EQ(studio::currentViewMode(), 0);
    EXPECT_EQ(studio::viewModeButtonText(0), "Beauty \xE2\x96\xBE");
}

TEST_F(ToolsTest, TheViewportGoesIdleAtTheSmallerOfLimitAndCap) {
    build();
    const struct {
        float limit;
        unsigned cap, idleAt;
    } cases[] = {{4000, 0, 4000}, {0, 64, 64}, {100, 64, 64}, {50, 64, 50}};
    for (const auto& c : cases) {
        studio::resetSampleLimitIdle();
        studio::viewportSampleLimit() = c.limit;
        studio::refreshRenderStateText();  // a changed limit is written (and ends idle) first
        studio::setSampleCap(c.cap);
        LogCapture log;
        studio::enterSampleLimitIdle(c.idleAt - 1);
        EXPECT_FALSE(studio::idleAtSampleLimit()) << c.limit << "/" << c.cap;
        studio::enterSampleLimitIdle(c.idleAt);
        EXPECT_TRUE(studio::idleAtSampleLimit()) << c.limit << "/" << c.cap;
        EXPECT_TRUE(logged(log, "VIEWER IDLE samples=" + std::to_string(c.idleAt) + " limit=" + std::to_string(c.idleAt)));
    }
    studio::resetSampleLimitIdle();
    studio::viewportSampleLimit() = 0;
    studio::refreshRenderStateText();
    studio::enterSampleLimitIdle(1000000);
    EXPECT_FALSE(studio::idleAtSampleLimit());

    // Idle lasts while the camera and the lighting stay as they were.
    studio::viewportSampleLimit() = 10;
    studio::refreshRenderStateText();
    studio::enterSampleLimitIdle(10);
    EXPECT_TRUE(studio::stillIdleAtSampleLimit());
    EXPECT_EQ(studio::renderStateWord(), "IDLE");
    studio::shellState().lighting[3] = studio::shellState().lighting[3];
    EXPECT_TRUE(studio::stillIdleAtSampleLimit());
    // A post-process word leaves it at rest (the resting picture takes it); a traced one ends it.
    studio::shellState().lighting[lighting::word::exposure] += 1.0f;
    EXPECT_TRUE(studio::stillIdleAtSampleLimit());
    studio::shellState().lighting[lighting::word::sunAzimuth] += 10.0f;
    EXPECT_FALSE(studio::stillIdleAtSampleLimit());
    studio::enterSampleLimitIdle(10);
    EXPECT_TRUE(studio::stillIdleAtSampleLimit());
    studio::shellState().camera->azimuth += 0.1f;
    EXPECT_FALSE(studio::stillIdleAtSampleLimit());
    EXPECT_EQ(studio::renderStateWord(), "RENDERING");
    // The limit was written at the label refresh after its change.
    EXPECT_EQ(viewerIni()["sampleLimit"], "10");
}

// What an edit since the view came to rest asks of the resting picture, by the word it
// changed in the lighting the viewport traces with.
TEST(RestingEdit, PostWordsAreShownOnTheRestingPictureAndTracedWordsAskForATrace) {
    namespace w = lighting::word;
    const struct {
        const char* name;
        int word;  // -1: none changed
        float value;
        studio::RestingEdit edit;
    } cases[] = {
        {"nothing", -1, 0, studio::RestingEdit::None},
        {"the same value written again", w::exposure, LightingSettings()[w::exposure], studio::RestingEdit::None},
        {"exposure", w::exposure, 1.5f, studio::RestingEdit::Post},
        {"saturation (colour correction)", w::saturation, 0.5f, studio::RestingEdit::Post},
        {"a colour balance word", 132, 0.25f, studio::RestingEdit::Post},
        {"field of view (the render frame's widening)", w::fieldOfView, 60.0f, studio::RestingEdit::Trace},
        {"projection (the 360 preview)", 103, 1.0f, studio::RestingEdit::Trace},
        {"sun azimuth", w::sunAzimuth, 100.0f, studio::RestingEdit::Trace},
    };
    const LightingSettings shown;
    for (const auto& c : cases) {
        LightingSettings traced = shown;
        if (c.word >= 0) traced[c.word] = c.value;
        EXPECT_EQ(studio::restingEdit(shown, traced), c.edit) << c.name;
    }
    // A post word beside a traced one asks for the trace.
    LightingSettings both = shown;
    both[w::exposure] = 2.0f;
    both[w::sunAzimuth] = 10.0f;
    EXPECT_EQ(studio::restingEdit(shown, both), studio::RestingEdit::Trace);
}

TEST_F(ToolsTest, NavigationStyleCommandsWriteTheKeyAndAlwaysSayTheStyle) {
    build();
    command(874);
    EXPECT_EQ(studio::loadNavigationStyle(), 1);
    EXPECT_EQ(studio::shellState().statusMessage, "Navigation Halcyte classic: left drag orbits, middle or Shift drag pans, wheel dollies.");
    studio::shellState().statusMessage.clear();
    command(874);
    EXPECT_NE(studio::shellState().statusMessage, "");
    EXPECT_EQ(viewerIni()["navigation"], "classic");
}

TEST_F(ToolsTest, GuideCommandsKeepOneKindSwitchTheGuidesOnAndPersist) {
    build();
    LogCapture log;
    command(1641);  // thirds again: stays the only kind, guides on
    EXPECT_EQ(studio::guideSettings().kinds, 1);
    EXPECT_TRUE(studio::guidesShown());
    command(1642);
    EXPECT_TRUE(logged(log, "GUIDES on=1 kinds=3 color=0 opacity=75"));
    command(1640);
    EXPECT_FALSE(studio::guidesShown());
    command(1653);  // a colour switches them on
    EXPECT_TRUE(studio::guidesShown());
    std::map<std::string, std::string> ini = viewerIni();
    EXPECT_EQ(ini["guides"], "1");
    EXPECT_EQ(ini["guideKinds"], "3");
    EXPECT_EQ(ini["guideColor"], "3");
    EXPECT_EQ(ini["guideOpacity"], "2");
}

TEST_F(ToolsTest, SelectionOutlineTogglesAndFadesWithTheClock) {
    build();
    command(studio::kSelectionOutlineCommand);
    EXPECT_EQ(studio::shellState().statusMessage, "Selection outline hidden (J).");
    EXPECT_EQ(viewerIni()["selectionOutline"], "0");
    command(studio::kSelectionOutlineCommand);
    EXPECT_EQ(studio::shellState().statusMessage, "Selection outline on (J).");
    EXPECT_EQ(viewerIni()["selectionOutline"], "1");

    // From here the clock moves only when the test moves it: the fades are timed exactly.
    wl::setClock([] { return shell_test::g_offset.load(); });
    studio::StudioShellState& s = studio::shellState();
    s.rightTab = 0;
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 0.0f);  // Camera tab: no outline
    s.rightTab = 1;
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 1.0f);
    command(3203);  // a gesture fades it out within 0.1 s
    shell_test::g_offset += 50;
    EXPECT_NEAR(studio::selectionOutlineAlpha(), 0.5f, 1e-4);
    shell_test::g_offset += 60;
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 0.0f);
    command(3204);  // and back over 0.3 s; a long pause counts as one second
    shell_test::g_offset += 5000;
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 1.0f);
    studio::armSelectionFlash();
    shell_test::g_offset += 1400;
    EXPECT_NEAR(studio::selectionOutlineAlpha(), 0.5f, 1e-3);
    shell_test::g_offset += 300;
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 0.0f);
    studio::clearSelectionFlash();
    EXPECT_FLOAT_EQ(studio::selectionOutlineAlpha(), 1.0f);
}

TEST_F(ToolsTest, PreferencesWriteEveryRowAndRefuseAnOutOfRangeLimit) {
    build();
    int attempts = 0;
    g_fill = [&](wl::WindowHandle d) {
        ++attempts;
        wl::sendMessage(wl::getDlgItem(d, 201), wl::CB_SETCURSEL, 1, 0);
        wl::sendMessage(wl::getDlgItem(d, 202), wl::BM_SETCHECK, wl::BST_CHECKED, 0);
        wl::sendMessage(wl::getDlgItem(d, 204), wl::BM_SETCHECK, wl::BST_UNCHECKED, 0);
        wl::sendMessage(wl::getDlgItem(d, 206), wl::CB_SETCURSEL, 2, 0);
        wl::sendMessage(wl::getDlgItem(d, 207), wl::CB_SETCURSEL, 7, 0);
        wl::setDlgItemText(d, 203, "1000001");
        wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        EXPECT_EQ(wl::getDlgItemText(d, 205), "Sample limit: 0 (never) to 1,000,000.");
        EXPECT_TRUE(viewerIni().count("navigation") == 0);  // nothing stored yet
        wl::setDlgItemText(d, 203, "2500");
        wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
    };
    wl::setTimer(0, 4343, 1, preferencesTimer);
    command(934);
    EXPECT_EQ(attempts, 1);
    std::map<std::string, std::string> ini = viewerIni();
    EXPECT_EQ(ini["navigation"], "classic");
    EXPECT_EQ(ini["pageKeysFly"], "1");
    EXPECT_EQ(ini["renderFrame"], "0");
    EXPECT_EQ(ini["sampleLimit"], "2500");
    EXPECT_EQ(ini["maxTextureSize"], "2048");
    EXPECT_EQ(ini["textureStreaming"], "0");
    EXPECT_EQ(ini.count("gpu"), 0u);  // the automatic choice was already stored
    EXPECT_EQ(studio::loadNavigationStyle(), 1);
    EXPECT_TRUE(studio::pageKeysFlyEnabled());
    EXPECT_FALSE(studio::renderFrameShown());
    EXPECT_FLOAT_EQ(studio::viewportSampleLimit(), 2500.0f);
    // The streaming row reaches the renderer settings at once.
    EXPECT_EQ(textureStreamingMode(), 1);
    EXPECT_EQ(studio::shellState().statusMessage,
              "Texture VRAM budget Off (load all mips): texture streaming changes when a scene is next opened or "
              "switched (and for new final renders).");
    setTextureStreamingMode(0);
}

// The Privacy rows show account.ini's consents when the dialog opens and write both keys on OK;
// the next opening reads back what was written.
TEST_F(ToolsTest, PrivacyRowsWriteAccountIniAndReadItBack) {
    build();
    LogCapture log;
    struct Pass {
        bool usageShown, reportsShown;  // the boxes as the dialog opens
        bool usage, reports;            // what the user leaves ticked
        const char* line;
    } passes[] = {
        {true, true, false, false, "PRIVACY PREFERENCE usage_stats=0 auto_reports=0"},
        {false, false, true, false, "PRIVACY PREFERENCE usage_stats=1 auto_reports=0"},
    };
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.line);
        g_fill = [&](wl::WindowHandle d) {
            auto ticked = [&](int id) { return wl::sendMessage(wl::getDlgItem(d, id), wl::BM_GETCHECK, 0, 0) == wl::BST_CHECKED; };
            EXPECT_EQ(ticked(6448), p.usageShown);
            EXPECT_EQ(ticked(6449), p.reportsShown);
            wl::sendMessage(wl::getDlgItem(d, 6448), wl::BM_SETCHECK, p.usage ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
            wl::sendMessage(wl::getDlgItem(d, 6449), wl::BM_SETCHECK, p.reports ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
            wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        };
        wl::setTimer(0, 4344, 1, preferencesTimer);
        command(934);
        EXPECT_TRUE(logged(log, p.line));
        std::map<std::string, std::string> account =
            iniSection(folder() / "data" / "halcyte" / "account" / "account.ini", "account");
        EXPECT_EQ(account["usageStats"], p.usage ? "1" : "0");
        EXPECT_EQ(account["autoReports"], p.reports ? "1" : "0");
    }
}

// Each new budget choice is handed to the renderer settings when it is stored; the status
// says whether the running scene takes it.
TEST_F(ToolsTest, ANewTextureBudgetReachesTheRendererSettingsAtOnce) {
    build();
    struct Row {
        int choice;
        std::int32_t mode;
        std::uint64_t budget;
        const char* status;
    };
    const char* next = ": texture streaming changes when a scene is next opened or switched (and for new final renders).";
    const char* now = ": applies now (less-used texture detail is released when over budget).";
    const Row rows[] = {
        {3, 0, 4096ull << 20, now},   // from the automatic budget
        {9, 1, 0, next},              // clamped to streaming off
        {1, 0, 1024ull << 20, next},  // streaming on again
        {-4, 0, 0, now},              // clamped to the automatic budget
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.choice);
        setTextureStreamingMode(1 - r.mode);
        setTextureBudgetBytes(1);
        render_settings::refreshTextureBudgetRow(r.choice);
        EXPECT_EQ(textureStreamingMode(), r.mode);
        EXPECT_EQ(textureBudgetBytes(), r.budget);
        EXPECT_EQ(studio::shellState().statusMessage,
                  "Texture VRAM budget " + render_settings::textureBudgetLabel(std::clamp(r.choice, 0, 7)) + r.status);
    }
    // The same choice again changes nothing.
    setTextureBudgetBytes(1);
    render_settings::refreshTextureBudgetRow(0);
    EXPECT_EQ(textureBudgetBytes(), 1u);
    setTextureStreamingMode(0);
    setTextureBudgetBytes(0);
}

TEST_F(ToolsTest, PreferencesStoreTheCacheFolderAndTheSizeCap) {
    build();
    const std::filesystem::path wanted = folder() / "disk" / "data";
    std::vector<std::function<void(wl::WindowHandle)>> openings = {
        [&](wl::WindowHandle d) {
            EXPECT_FALSE(wl::getDlgItemText(d, 5800).empty()) << "the cache folder in use";
            EXPECT_EQ(wl::getDlgItemText(d, 5803), "50");
            EXPECT_NE(wl::getDlgItemText(d, 5802).find(" of 50 GB"), std::string::npos) << wl::getDlgItemText(d, 5802);
            for (const char* cap : {"", "1", "100001"}) {
                wl::setDlgItemText(d, 5803, cap);
                wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
                EXPECT_EQ(wl::getDlgItemText(d, 5805), "Size cap: 2 to 100000 GB.") << cap;
            }
            EXPECT_FALSE(std::filesystem::exists(storage::storageSettingsPath())) << "nothing stored yet";
            // Change... takes the folder the picker answers; OK stores it with its own name added.
            wl::setScriptedFileAnswers({wanted.string() + "/"});
            wl::sendMessage(d, wl::WM_COMMAND, 5801, 0);
            EXPECT_EQ(wl::getDlgItemText(d, 5800), wanted.string() + "/");
            EXPECT_EQ(wl::getDlgItemText(d, 5808), "OK saves it; used from the next start.");
            wl::setDlgItemText(d, 5803, "60");
            wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        },
        // The folder now in use, the default cap typed: an empty cap is stored.
        [&](wl::WindowHandle d) {
            EXPECT_EQ(wl::getDlgItemText(d, 5800), (wanted / "HalcyteCache").string());
            EXPECT_EQ(wl::getDlgItemText(d, 5803), "60");
            wl::setDlgItemText(d, 5803, "50");
            wl::sendMessage(d, wl::WM_COMMAND, wl::IDOK, 0);
        }};
    const std::string moved = "Cache folder saved. Halcyte uses it from the next start (the old folder can be deleted).";
    for (std::size_t i = 0; i < openings.size(); ++i) {
        studio::shellState().statusMessage.clear();
        g_fill = openings[i];
        wl::setTimer(0, 4343, 1, preferencesTimer);
        command(934);
        const storage::StorageSettings stored = storage::readStorageSettings(storage::storageSettingsPath());
        EXPECT_EQ(stored.cacheFolder, (wanted / "HalcyteCache").string()) << i;
        EXPECT_EQ(stored.capGB, i == 0 ? 60u : 0u) << i;
        EXPECT_EQ(studio::shellState().statusMessage, i == 0 ? moved : "") << i;
    }
    EXPECT_TRUE(std::filesystem::is_directory(wanted / "HalcyteCache"));
}

TEST_F(ToolsTest, TheGpuChoiceIsWrittenOnlyWhenItChangesAndSaysItAppliesAtTheNextStart) {
    build();
    studio::GpuChoiceItems items = studio::gpuChoiceItems();
    ASSERT_FALSE(items.labels.empty());
    EXPECT_EQ(items.labels[0], "Auto (the system's GPU choice)");
    EXPECT_EQ(items.adapterIndex[0], -1);
    EXPECT_EQ(items.selected, 0);
    LogCapture log;
    studio::saveGpuChoice(-1);  // "auto" is what an empty viewer.ini holds
    EXPECT_EQ(viewerIni().count("gpu"), 0u);
    if (items.labels.size() < 2) GTEST_SKIP() << "no ray-tracing adapter to choose";
    studio::saveGpuChoice(items.adapterIndex[1]);
    EXPECT_TRUE(logged(log, "GPU PREFERENCE saved " + std::to_string(items.adapterIndex[1])));
    EXPECT_EQ(studio::shellState().statusMessage, "GPU saved. Restart Halcyte to render on it.");
    std::string stored = viewerIni()["gpu"];
    EXPECT_NE(stored, "");
    EXPECT_EQ(studio::gpuChoiceItems().selected, 1);
    studio::shellState().statusMessage.clear();
    studio::saveGpuChoice(items.adapterIndex[1]);
    EXPECT_EQ(studio::shellState().statusMessage, "");
}
