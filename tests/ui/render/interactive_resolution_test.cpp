// The interactive resolution: the size each choice asks for, the settled resize requests,
// the sample-limit idle left for a new size, and the menu's choice written to viewer.ini.

#include "ui/render/interactive_resolution.h"

#include "app/records/studio_project.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "support/saved_variable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace ir = interactive_resolution;
using Size = ir::Size;

// A headless viewport of a given client size, a render frame and a camera output size,
// on the layer's injected clock, with the settings in a folder of the test's own.
struct Fixture {
    // Runs the interactive resolution against a headless window layer with a hand-moved clock. A
    // choice comes from a project, the menu, the environment or viewer.ini; together with the
    // viewport, render frame and camera size it gives a wanted size, which takeInteractiveResize
    // hands out once it has settled or at once after a new choice. Choice and timing live in
    // module-wide state, so the fixture resets them on entry and exit, and two fixtures must not
    // be alive together.
    test_support::SavedVariable config{"XDG_CONFIG_HOME"};
    std::uint64_t clock = 1000;
    wl::WindowHandle top = 0, viewport = 0;
    wl::Rect frame{};
    Size output{1920, 1080};
    bool idle = false;
    int idleLeft = 0;
    std::string status;
    std::filesystem::path home;

    Fixture() {
        // The process id keeps test programs that run at the same time out of each other's
        // settings folder.
        home = std::filesystem::temp_directory_path() / ("halcyte-ir-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::unsetenv("HALCYTE_INTERACTIVE_RESOLUTION");
        ::unsetenv("HALCYTE_IDLE_RESIZE_RESUME");
        wl::useHeadlessBackend({0, 0, 3840, 2160});
        // Time moves only when a test changes clock, so waits are exact and need no sleeping.
        wl::setClock([this] { return clock; });
        auto proc = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        };
        top = wl::createWindow(proc);
        wl::setWindowPos(top, 0, 0, 3000, 2000, wl::SWP_NOZORDER);
        viewport = wl::createWindow(proc, top);
        ir::Sources s;
        s.viewport = [this] { return viewport; };
        s.renderFrameRect = [this] { return frame; };
        s.outputResolution = [this] { return output; };
        s.idleAtSampleLimit = [this] { return idle; };
        // Clears idle as the real viewport would, so a test must set it again before it can expect
        // another resume.
        s.leaveSampleLimitIdle = [this] { idle = false, ++idleLeft; };
        s.statusMessage = [this](const std::string& text) { status = text; };
        ir::setSources(s);
        ir::resetState();
    }
    ~Fixture() {
        // The sources and the clock capture this fixture, so they are replaced before its members
        // go away.
        ir::setSources({});
        ir::resetState();
        wl::destroyWindow(top);
        wl::setClock({});
        std::filesystem::remove_all(home);
    }
    void viewportSize(int w, int h) { wl::setWindowPos(viewport, 0, 0, w, h, wl::SWP_NOZORDER); }
    void choose(const char* id) {
        StudioProject p;
        p.interactiveResolution = id;
        ir::applyInteractiveResolution(p);
    }
};

TEST(InteractiveResolution, EachChoiceAsksForItsSizeWithinTheLimits) {
    Fixture f;
    struct Case {
        const char* id;
        int vw, vh;
        wl::Rect frame;
        Size output;
        Size expected;
    };
    const Case cases[] = {
        {"viewport", 1600, 900, {}, {}, {1600, 900}},
        {"viewport-50", 1600, 900, {}, {}, {800, 450}},
        {"viewport-25", 1600, 900, {}, {}, {400, 225}},
        {"viewport-25", 300, 200, {}, {}, {144, 96}},                    // 75 x 50 scaled up to a side of 96
        {"camera-25", 1600, 900, {0, 0, 1600, 900}, {3840, 2160}, {960, 540}},
        {"camera-25", 1600, 900, {400, 225, 1200, 675}, {3840, 2160}, {1920, 1080}},
        {"camera-50", 1600, 900, {}, {}, {960, 540}},                    // no frame, no camera size: 1920 x 1080
        {"camera", 1600, 900, {}, {10000, 5000}, {8192, 4096}},
    };
    // With a render frame the camera size is scaled by viewport over frame: a quarter of 3840 x
    // 2160 is 960 x 540, and a frame half as wide as the viewport doubles that to 1920 x 1080. The
    // upper limit keeps the shape, so 10000 x 5000 becomes 8192 x 4096.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.vw) + "x" + std::to_string(c.vh));
        f.choose(c.id);
        f.viewportSize(c.vw, c.vh);
        f.frame = c.frame;
        f.output = c.output;
        const std::optional<Size> size = ir::interactiveRenderSize();
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.expected.width);
        EXPECT_EQ(size->height, c.expected.height);
    }
    // Where both limits cannot hold with the shape kept, the shape gives way: 20000 x 100 scaled
    // to 8192 wide would be about 41 high and is raised to 96.
    EXPECT_EQ(ir::clampInteractiveSize(20000, 100), (Size{8192, 96}));
    // A zero side has no shape to keep and gives the smallest square.
    EXPECT_EQ(ir::clampInteractiveSize(0, 500), (Size{96, 96}));
    f.viewportSize(7, 300);
    EXPECT_FALSE(ir::interactiveRenderSize()) << "a viewport of 7 pixels or less asks for nothing";
    // The last case left a camera size of 10000 x 5000, so 1920 x 1080 is the fixed fallback and
    // not the camera's size.
    EXPECT_EQ(ir::initialInteractiveRenderSize(), (Size{1920, 1080}));
}

TEST(InteractiveResolution, ASizeResizesOnceItStaysPutForThreeHundredMillisecondsAndANewChoiceAtOnce) {
    Fixture f;
    f.choose("viewport");
    f.viewportSize(1600, 900);
    EXPECT_TRUE(ir::takeInteractiveResize(100, 100)) << "the project's choice forces the first request";
    EXPECT_FALSE(ir::takeInteractiveResize(1600, 900)) << "already at the wanted size";
    f.viewportSize(1400, 800);
    // The first call that sees the new size starts the 300 ms wait; the wait runs from this call,
    // not from the moment the window changed.
    EXPECT_FALSE(ir::takeInteractiveResize(1600, 900));
    f.clock += 299;
    EXPECT_FALSE(ir::takeInteractiveResize(1600, 900));
    f.clock += 1;
    std::optional<Size> settled = ir::takeInteractiveResize(1600, 900);
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, (Size{1400, 800}));
    // A size that keeps changing never settles.
    for (int i = 0; i < 10; ++i) {
        f.viewportSize(1000 + i * 10, 700);
        f.clock += 200;
        EXPECT_FALSE(ir::takeInteractiveResize(1400, 800));
    }
    // A choice from the menu goes through at once, is stored and told.
    EXPECT_TRUE(ir::interactiveResolutionCommand(7005));
    EXPECT_EQ(ir::interactiveResolutionId(), "viewport-50");
    EXPECT_EQ(storage::readViewerSetting("interactiveResolution", ""), "viewport-50");
    EXPECT_EQ(f.status, "Interactive resolution: 50% of the viewport size (camera aspect) (545 \xC3\x97 350). "
                        "Final renders keep the camera / project size.");
    EXPECT_EQ(ir::takeInteractiveResize(1400, 800), (std::optional<Size>{Size{545, 350}}));
    // Ids outside the menu's range return false, so the caller can tell that the command was not
    // handled here.
    EXPECT_FALSE(ir::interactiveResolutionCommand(7007));
    EXPECT_FALSE(ir::interactiveResolutionCommand(6999));
    // Paused (a final render job) or the empty studio: nothing, and the request waits.
    bool paused = true;
    ir::Sources s;
    s.viewport = [&] { return f.viewport; };
    s.paused = [&] { return paused; };
    ir::setSources(s);
    f.viewportSize(900, 600);
    f.clock += 1000;
    EXPECT_FALSE(ir::takeInteractiveResize(545, 350));
}

TEST(InteractiveResolution, TheChoiceComesFromTheEnvironmentThenViewerIniThenTheViewport) {
    // The fixture unsets the environment variable, so it must be built before the test sets one.
    Fixture f;
    storage::writeViewerSetting("interactiveResolution", "viewport");
    ::setenv("HALCYTE_INTERACTIVE_RESOLUTION", "camera-50", 1);
    // The result is a row number: 1 is camera-50, 3 is viewport-25 and 5 is viewport. The
    // environment wins here over the stored "viewport".
    EXPECT_EQ(ir::defaultInteractiveResolution(), 1);
    ::setenv("HALCYTE_INTERACTIVE_RESOLUTION", "Camera-50", 1);
    // A value that matches no row is passed over and viewer.ini decides.
    EXPECT_EQ(ir::defaultInteractiveResolution(), 5) << "ids compare in their own letter case";
    storage::writeViewerSetting("interactiveResolution", "viewport-25");
    // The setting is read again on each call, so the new value counts at once.
    EXPECT_EQ(ir::defaultInteractiveResolution(), 3);
    ::unsetenv("HALCYTE_INTERACTIVE_RESOLUTION");
    StudioProject project;
    // An unknown id in a project falls back to the default, and capturing then stores the id in
    // use in place of the unknown one.
    project.interactiveResolution = "no-such-row";
    ir::applyInteractiveResolution(project);
    EXPECT_EQ(ir::interactiveResolutionId(), "viewport-25");
    ir::captureInteractiveResolution(project);
    EXPECT_EQ(project.interactiveResolution, "viewport-25");
}

TEST(InteractiveResolution, ANewWantedSizeLeavesTheSampleLimitIdleOnceUnlessSwitchedOff) {
    {
        // Each fixture has a block of its own because both use the same settings folder and module
        // state; the first must be gone before the second is built.
        Fixture f;
        f.choose("viewport");
        f.viewportSize(1200, 700);
        f.idle = true;
        EXPECT_TRUE(ir::resumeIdleForResize(1600, 900));
        EXPECT_EQ(f.idleLeft, 1);
        f.idle = true;
        EXPECT_FALSE(ir::resumeIdleForResize(1600, 900)) << "the same wanted size leaves it once";
        EXPECT_FALSE(ir::resumeIdleForResize(1200, 700)) << "at the wanted size";
        // idle is still true from above, since the two refused calls did not clear it. The call at
        // 1200 x 700 dropped the remembered size, so the same request may leave the idle again.
        EXPECT_TRUE(ir::resumeIdleForResize(1600, 900)) << "forgotten once the size was reached";
    }
    {
        // Must come before the variable is set, because the constructor unsets it.
        Fixture f;
        ::setenv("HALCYTE_IDLE_RESIZE_RESUME", "0", 1);
        f.choose("viewport");
        f.viewportSize(1200, 700);
        f.idle = true;
        EXPECT_FALSE(ir::resumeIdleForResize(1600, 900));
        EXPECT_EQ(f.idleLeft, 0);
    }
    ::unsetenv("HALCYTE_IDLE_RESIZE_RESUME");
}

TEST(InteractiveResolution, TheTooltipNamesTheTracedShownAndScreenSizes) {
    Fixture f;
    f.choose("viewport-50");
    f.viewportSize(1600, 900);
    // The first pair is the shown size and the second the traced one; the tooltip names them in
    // the opposite order and takes the on-screen size from the viewport.
    ir::setInteractiveRenderSizes(800, 450, 400, 225);
    EXPECT_EQ(ir::tooltipText(), "Interactive resolution: 50% of the viewport size (camera aspect).\n"
                                 "Rendering 400 \xC3\x97 225, shown 800 \xC3\x97 450 (on screen 1600 \xC3\x97 900).\n"
                                 "Upscaling traces this size times its own factor. Final renders keep the camera / project size.");
    EXPECT_EQ(ir::interactiveShownSize(), (Size{800, 450}));
}

}  // namespace
