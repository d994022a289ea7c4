// The session inside the full studio shell, headless: the shell's windows live from the
// empty studio through the first scene and a switch, the renderer traces the shell's
// viewport, the status bar gets the status figures, and the host's replacement message
// ends the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "headless_session.h"
#include "interior_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "scene/asset.h"
#include "storage/storage_test_support.h"
#include "storage/viewer_settings.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_shell.h"
#include "studio/viewport/switch_fade.h"
#include "studio/viewport/window.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "ui/navigation/navigation_host.h"
#include "ui/queue/render_workspace.h"

namespace fs = std::filesystem;

namespace {

class ShellAdaptor : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = std::make_unique<storage_test::ScopedEnvironment>(user_.env);
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        installStudioShell(makeStudioShellAdaptor());
        prepareHeadlessSession(inputs_, args_);
        // Each look at the clock is 0.6 s later, so every other frame writes its status.
        sessionHooks().clock = [t = std::chrono::steady_clock::now()]() mutable {
            return t += std::chrono::milliseconds(600);
        };
        project_.scenePath = fs::canonical(kInteriorScene);
        switch_fade::releaseKeptFrame();
    }
    void TearDown() override {
        finishHeadlessSession();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : log_.lines()) n += l.starts_with(prefix) ? 1 : 0;
        return n;
    }

    storage_test::UserFolders user_{"shell-adaptor"};
    std::unique_ptr<storage_test::ScopedEnvironment> env_;
    test_support::LogCapture log_;
    HeadlessSessionArgs args_;
    SessionInputs inputs_;
    StudioProject project_;
};

}  // namespace

TEST_F(ShellAdaptor, TheShellsWindowsLastFromTheEmptyStudioThroughASwitchUntilTheHostReplacesThem) {
    StudioShell& shell = studioShell();
    // The empty studio: the shell around a default project, showing its empty screen.
    shell.build(StudioProject{}, 1, viewport_window::viewportWndProc);
    shell.showEmptyState(true);
    const wl::WindowHandle main = shell.rootWindow();
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(studio::isEmptyStudio());
    EXPECT_EQ(count("SHELL BUILD "), 1);

    // The first scene rebinds the empty studio's windows; the renderer traces the viewport
    // the layout gave the shell, and the status bar shows the status line's figures.
    sessionHooks().stopAfterFrames = 4;
    ASSERT_FALSE(studioSession(inputs_, project_));
    EXPECT_EQ(count("SHELL REBOUND "), 1);
    EXPECT_EQ(count("SHELL BUILD "), 1) << "no second build";
    EXPECT_EQ(shell.rootWindow(), main);
    EXPECT_FALSE(studio::isEmptyStudio());
    int width = 0, height = 0;
    shell.viewportSize(width, height);
    const wl::Rect viewport = studio::shellViewportRect();
    EXPECT_EQ(width, viewport.width());
    EXPECT_EQ(height, viewport.height());
    EXPECT_GT(width, 800);
    const std::string size = " render_size=" + std::to_string(width) + "x" + std::to_string(height);
    int statuses = 0;
    for (const auto& l : log_.lines())
        if (l.starts_with("VIEWER STATUS ")) {
            ++statuses;
            EXPECT_NE(l.find(size), std::string::npos) << l;
        }
    ASSERT_GT(statuses, 0);
    ASSERT_TRUE(studio::shellState().statusBar);
    EXPECT_GT(studio::shellState().statusBar->snapshot.fps, 0.0f);

    // A project the user opens for another scene: the session switches, and the next one
    // builds the shell anew inside the same main window.
    StudioProject next = project_;
    next.camera.azimuth += 0.5f;
    sessionHooks().stopAfterFrames = 0;
    bool handed = false;
    sessionHooks().afterFrame = [&](Renderer&) {
        if (!std::exchange(handed, true)) studio::shellState().switchRequest = next;
    };
    log_.clear();
    const std::optional<StudioProject> switched = studioSession(inputs_, project_);
    ASSERT_TRUE(switched);
    EXPECT_EQ(count("SCENE SWITCH requested"), 1);

    // The host replaces the studio: the shell closes and the session ends as on a quit.
    sessionHooks().afterFrame = [&](Renderer&) { wl::postMessage(main, 0xDA51, 0, 0); };
    log_.clear();
    EXPECT_FALSE(studioSession(inputs_, *switched));
    EXPECT_EQ(count("SHELL KEPT "), 0);
    EXPECT_EQ(count("SHELL BUILD ms="), 1);
    EXPECT_NE(log_.last("SHELL BUILD ms=").find(" reuse=1"), std::string::npos) << log_.last("SHELL BUILD ms=");
    EXPECT_EQ(count("SHELL CLOSE replaced by the host"), 1);
    EXPECT_EQ(count("SHELL DESTROY scene_change=0"), 1);
    EXPECT_FALSE(wl::isWindow(main));
    EXPECT_EQ(shell.rootWindow(), 0u);
}

// A project the user opens over another brings everything its panels show: its size, its
// cameras and its title, none of the first project's.
TEST_F(ShellAdaptor, AProjectTheUserOpensOverAnotherBringsItsOwnSizeCamerasAndTitle) {
    StudioShell& shell = studioShell();
    shell.build(StudioProject{}, 1, viewport_window::viewportWndProc);
    shell.showEmptyState(true);
    CameraBookmark hall, porch;
    hall.name = "Hall";
    porch.name = "Porch";
    project_.outputWidth = 960;
    project_.outputHeight = 540;
    project_.cameras = {hall};
    // Another export of the room, in a folder of its own.
    const fs::path second = user_.base / "Second";
    fs::copy(kInteriorScene.parent_path(), second, fs::copy_options::recursive);
    StudioProject next;
    next.scenePath = second / "scene.pgr";
    next.outputWidth = 640;
    next.outputHeight = 360;
    next.cameras = {porch};
    bool handed = false;
    sessionHooks().afterFrame = [&](Renderer&) {
        if (!std::exchange(handed, true)) studio::shellState().switchRequest = next;
    };
    const std::optional<StudioProject> switched = studioSession(inputs_, project_);
    ASSERT_TRUE(switched);
    sessionHooks().afterFrame = {};
    sessionHooks().stopAfterFrames = 2;
    log_.clear();
    EXPECT_FALSE(studioSession(inputs_, *switched));
    EXPECT_EQ(count("SHELL KEPT "), 0);
    const studio::StudioShellState& s = studio::shellState();
    EXPECT_EQ(s.outputWidth, 640u);
    EXPECT_EQ(s.outputHeight, 360u);
    std::vector<std::string> names;
    for (const CameraBookmark& c : s.cameras) names.push_back(c.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Porch"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Hall"), names.end());
    EXPECT_EQ(wl::getWindowText(shell.rootWindow()), "Halcyte \xE2\x80\x94 Second");
}

// The very first start has no viewport yet: the renderer starts building beside the shell at
// the size the shell then lays out (the remembered window, maximised or not, else the
// centred first size), so it is attached without a resize.
TEST_F(ShellAdaptor, TheFirstStartBuildsTheRendererBesideTheShellAtTheSizeItLaysOut) {
    struct Case {
        const char* name;
        const char* placement;  // viewer.ini's windowPlacement
    };
    std::set<std::string> sizes;
    for (const Case& c : {Case{"no remembered window", ""}, Case{"a remembered window", "100,80,1300,800,0"},
                          Case{"a remembered maximised window", "100,80,1300,800,1"}}) {
        SCOPED_TRACE(c.name);
        storage::writeViewerSetting("windowPlacement", c.placement);
        studio::shellState().placementKnown = false;
        log_.clear();
        sessionHooks().stopAfterFrames = 1;
        ASSERT_FALSE(studioSession(inputs_, project_));
        int width = 0, height = 0;
        studioShell().viewportSize(width, height);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        EXPECT_EQ(count("EARLY RENDERER started size=" + size), 1) << log_.joined();
        EXPECT_EQ(count("EARLY RENDERER attached "), 1);
        EXPECT_NE(log_.last("EARLY RENDERER attached ").find(" size=" + size + " resized=0"), std::string::npos)
            << log_.last("EARLY RENDERER attached ");
        sizes.insert(size);
        studioShell().destroy();
    }
    EXPECT_EQ(sizes.size(), 3u) << "each window gives its own viewport";
}

// A high-quality render holds the real shell's viewport: while it runs, the shell knows it and
// navigation is locked; afterwards both are free again.
TEST_F(ShellAdaptor, AHighQualityRenderLocksNavigationUntilItEnds) {
    StudioShell& shell = studioShell();
    shell.build(StudioProject{}, 1, viewport_window::viewportWndProc);
    RenderJobSpec job;
    job.output = fs::path(test_support::freshFolder("shell-adaptor-hq")) / "still.png";
    job.samples = 2;
    job.width = 64;
    job.height = 36;
    render_queue::renderRunState().highQualityStartRequest = job;
    int framesRendering = 0, framesLocked = 0, framesAfter = 0;
    sessionHooks().afterFrame = [&](Renderer&) {
        if (render_queue::renderRunState().highQualityActive) {
            ++framesRendering;
            framesLocked += studio::shellState().hqRenderRunning && navigation::viewportLocked() ? 1 : 0;
        } else if (framesRendering > 0 && ++framesAfter == 2) {
            wl::postQuitMessage(0);
        }
    };
    ASSERT_FALSE(studioSession(inputs_, project_));
    EXPECT_GT(framesRendering, 0);
    EXPECT_EQ(framesLocked, framesRendering);
    EXPECT_FALSE(studio::shellState().hqRenderRunning);
    EXPECT_FALSE(navigation::viewportLocked());
    EXPECT_EQ(count("HIGH QUALITY SAVED " + job.output.string()), 1);
}
