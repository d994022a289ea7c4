// The write-back round trip with a host process (tests/peers/live_host.py, scenario
// "writeback"): the studio side is a headless loop over a real Live Link session, the gizmo's
// pump and echo handling, and the fake scene.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_scene.h"
#include "live/link/session.h"
#include "support/log_capture.h"
#include "support/peer_tools.h"
#include "ui/navigation/gizmo/script.h"
#include "ui/navigation/gizmo/writeback_pump.h"

using namespace gizmo_fake;

namespace {

TEST(GizmoWritebackHost, AHostAppliesEachRequestEchoesItAndARefusalShowsItsMessage) {
    FakeScene scene;
    scene.addObject("chair", 2, translated(0, 0, 0));
    bindFresh(scene);
    selectObjectItem(0);
    test_support::LogCapture log;
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    std::atomic<bool> done{false};
    test_support::ProcessResult host;
    std::thread script([&] {
        test_support::ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        host = test_support::runProcess(peers::resolve("python3"),
                                        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                         std::to_string(session.port()), "writeback"},
                                        options);
        done = true;
    });
    // Three changes within the settle time: one request.
    for (int i = 0; i < 3; ++i) runGizmoScript(3042, "move 0.1 0 0");
    const WritebackSender sender = [&](std::uint64_t id, const std::string& json) { session.queueOutboxItem(id, json); };
    int echoes = 0;
    std::vector<InstanceTransform> secondEcho;
    while (!done) {
        session.poll();
        if (const std::int32_t id = session.frontRequestId(); id >= 0) {
            std::vector<InstanceTransform> update = session.takeTransforms().value_or(std::vector<InstanceTransform>{});
            applyHostTransformEcho(update);
            for (const InstanceTransform& t : update) scene.world[t.instance] = t.worldFromObject;
            if (!update.empty()) {
                session.noteTransformsApplied(id);
                ++echoes;
                // After each echo the user moves the chair again.
                if (echoes == 1) runGizmoScript(3042, "move 0.5 0 0");
                if (echoes == 2) {
                    secondEcho = update;
                    runGizmoScript(3042, "move 1 0 0");
                }
            }
            session.answerRenderedFrame(id);
        }
        applyGizmoWritebackResult(session.outboxActive(), sender, session.takeOutboxResults());
        session.answerRenderedFrame(-1);
        if (session.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    script.join();
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_EQ(host.out, "OK writeback\n");
    EXPECT_EQ(log.count("GIZMO WRITEBACK SEND"), 3u);
    EXPECT_EQ(log.count("GIZMO HOST TRANSFORM key=chair echo=1 settled=1 in_flight=0"), 2u);
    // The echo of instance 0 alone also carried instance 1.
    ASSERT_EQ(secondEcho.size(), 2u);
    EXPECT_EQ(secondEcho[1].instance, 1u);
    EXPECT_EQ(scene.status, "Live Link: the transform stays in Halcyte (Locked in the host).");
    EXPECT_EQ(log.count("GIZMO WRITEBACK RESULT"), 3u);
    // The refused move stays a studio override on top of the host's transforms.
    ASSERT_NE(liveTransformOverrides().find("chair"), nullptr);
    EXPECT_NEAR((*liveTransformOverrides().find("chair"))[3], 1.0, 1e-6);
    EXPECT_NEAR(scene.world[0][3], 1.8, 1e-5);
}

}  // namespace
