// The gizmo's frame latency in the headless session: from the send of moved instances to
// the presentation of the first frame drawn after it, never the loop's yield that follows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "studio/session/headless_session.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/owners_prefetch.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "support/log_capture.h"
#include "ui/navigation/gizmo/transform_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kScene = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";
constexpr auto kYield = std::chrono::milliseconds(150);

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A move of 0.25 m along x for the scene's first object.
TransformOverrides movedFirstObject(const std::string& key) {
    TransformOverrides set;
    Transform3x4 delta = kIdentityTransform;
    delta[3] = 0.25f;
    set.set(key, delta);
    return set;
}

}  // namespace

TEST(GizmoFrameLatency, EndsWhenTheFrameThatShowsTheSendIsPresented) {
    wl::useHeadlessBackend();
    installStudioShell(makePlainStudioShell(48, 27));
    switch_fade::releaseKeptFrame();
    const fs::path scene = fs::canonical(kScene);
    std::string key;
    {
        const auto asset = std::make_unique<Asset>(scene);
        const SceneObjects objects = takeSceneOwners(*asset, scene, studioShell());
        ASSERT_FALSE(objects.items.empty());
        key = objects.items[0].key;
    }

    struct Case {
        const char* name;
        bool withProject;  // the project's overrides, applied as the scene binds
        int sendInYield;   // else sent in this yield (1-based), after that many frames
        int loggedBeforeYield;
    };
    const Case cases[] = {
        {"the project's overrides reach the first frame", true, 0, 1},
        {"a move during the third yield reaches the fourth frame", false, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetTransformStore();
        test_support::LogCapture log;
        HeadlessSessionArgs args;
        SessionInputs inputs;
        prepareHeadlessSession(inputs, args);
        StudioProject project;
        project.scenePath = scene;
        // The denoiser switching on restarts the accumulation: the samples would not tell frames apart.
        project.viewportDenoiser = false;
        if (c.withProject) project.transforms = movedFirstObject(key);

        // Every yield after a frame lasts kYield; the send, where the case makes it, starts one.
        int yields = 0;
        Clock::time_point sentAt{};
        std::uint32_t samplesAtSend = 0;
        std::vector<Clock::time_point> yieldStarts;
        sessionHooks().inputQueued = [] { return true; };
        sessionHooks().waitForInput = [&](double) {
            yieldStarts.push_back(Clock::now());
            if (++yields == c.sendInYield) {
                samplesAtSend = session_state::currentRenderer()->accumulatedSamples();
                sentAt = Clock::now();
                setTransformOverrides(movedFirstObject(key), "test");
            }
            std::this_thread::sleep_for(kYield);
            return false;
        };
        // What the line found: yields begun, and the samples of the picture just presented.
        int yieldsAtLine = -1;
        std::uint32_t samplesAtLine = 0;
        log.setHook([&](const std::string& line) {
            if (!line.starts_with("GIZMO FRAME ")) return;
            yieldsAtLine = yields;
            samplesAtLine = session_state::currentRenderer()->accumulatedSamples();
        });
        sessionHooks().stopAfterFrames = 5;
        EXPECT_FALSE(studioSession(inputs, project));
        log.setHook(nullptr);

        ASSERT_EQ(log.count("GIZMO FRAME latency_ms="), 1u);
        EXPECT_EQ(yieldsAtLine, c.loggedBeforeYield - 1) << "written after its frame, before the yield";
        if (!c.withProject) {
            EXPECT_GE(samplesAtLine, 1u);
            EXPECT_NE(samplesAtLine, samplesAtSend) << "a frame drawn after the send";
            EXPECT_GE(msBetween(sentAt, gizmoLatency().sent), 0.0);
        }
        const std::string line = log.last("GIZMO FRAME");
        const double latency = std::strtod(line.c_str() + std::string("GIZMO FRAME latency_ms=").size(), nullptr);
        const Clock::time_point presented = yieldStarts.at(static_cast<std::size_t>(c.loggedBeforeYield - 1));
        EXPECT_GE(latency, 0.0) << line;
        EXPECT_LE(latency, msBetween(gizmoLatency().sent, presented) + 0.01) << line;
        EXPECT_FALSE(gizmoLatency().pending);
    }
    resetTransformStore();
    finishHeadlessSession();
}
