// Host write-back without a host: a fake clock, a sender that keeps the requests, and echoes
// built by hand. The round trip with a real host script is writeback_host_test.cpp.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_scene.h"
#include "support/log_capture.h"
#include "ui/navigation/gizmo/script.h"
#include "ui/navigation/gizmo/writeback_pump.h"
#include "ui/navigation/gizmo/transform_store.h"

using namespace gizmo_fake;

namespace {

std::uint64_t g_tick = 100000;
std::uint64_t fakeTick() { return g_tick; }

struct Sent {
    std::uint64_t id;
    nlohmann::json request;
};

struct GizmoWritebackPump : ::testing::Test {
    FakeScene scene;
    std::vector<Sent> sent;
    WritebackSender sender = [this](std::uint64_t id, const std::string& text) {
        sent.push_back({id, nlohmann::json::parse(text)});
    };
    void SetUp() override {
        setGizmoTickSource(fakeTick);
        scene.addObject("chair", 2, translated(0, 0, 0));
        bindFresh(scene);
        selectObjectItem(0);
    }
    void TearDown() override { setGizmoTickSource(nullptr); }
    void move(double x) { ASSERT_TRUE(runGizmoScript(3042, "move " + std::to_string(x) + " 0 0")); }
    void pump(std::vector<std::string> results = {}, bool allow = true) { applyGizmoWritebackResult(allow, sender, results); }
    double sentX(std::size_t i) const { return sent.at(i).request.at("delta").at(3).get<double>(); }
    // A scene whose objects model is not there yet, and then is.
    void unbindScene() {
        SceneAccessCallbacks a = scene.callbacks();
        a.sceneObjects = [] { return static_cast<const SceneObjects*>(nullptr); };
        bindGizmoSceneAccess(a);
    }
    void rebindScene() {
        SceneAccessCallbacks a = gizmoSceneAccess();
        a.sceneObjects = [this] { return &scene.model; };
        gizmoSceneAccess() = a;
    }
};

TEST_F(GizmoWritebackPump, ChangesWithinTheSettleTimeSendOnceAndALaterChangeOnlyItsPart) {
    const std::uint64_t firstId = peekWritebackId();
    EXPECT_GE(firstId, kFirstWritebackId);
    move(0.25);
    g_tick += 200;
    move(0.25);
    pump();
    EXPECT_TRUE(sent.empty());  // 200 ms after the last change
    g_tick += 449;
    pump();
    EXPECT_TRUE(sent.empty());
    g_tick += 1;
    pump({}, false);
    EXPECT_TRUE(sent.empty());  // not linked
    pump();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, firstId);
    EXPECT_EQ(sent[0].request.at("id").get<std::uint64_t>(), firstId);
    EXPECT_EQ(sent[0].request.at("kind"), "transform");
    EXPECT_EQ(sent[0].request.at("target"), "object");
    EXPECT_EQ(sent[0].request.at("key"), "chair");
    EXPECT_EQ(sent[0].request.at("name"), "chair name");
    EXPECT_EQ(sent[0].request.at("instance"), 0);
    EXPECT_EQ(sent[0].request.at("instances"), 2);
    EXPECT_NEAR(sentX(0), 0.5, 1e-6);

    // A second change while the first is in flight carries only its own part.
    move(0.125);
    g_tick += 500;
    pump();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].id, firstId + 1);
    EXPECT_NEAR(sentX(1), 0.125, 1e-6);
    pump();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(GizmoWritebackPump, EchoesSettleAndAPartialEchoResendsTheOtherInstances) {
    move(0.5);
    g_tick += 450;
    pump();
    ASSERT_EQ(sent.size(), 1u);
    test_support::LogCapture log;
    // The host applies the delta to instance 0 only in this update.
    std::vector<InstanceTransform> update = {{0, translated(0.5f, 0, 0)}};
    applyHostTransformEcho(update);
    EXPECT_EQ(log.count("GIZMO HOST TRANSFORM key=chair echo=1 settled=1 in_flight=0"), 1u);
    EXPECT_TRUE(liveTransformOverrides().objects.empty());
    ASSERT_EQ(update.size(), 2u);  // instance 1 goes back to its host transform
    EXPECT_EQ(update[1].instance, 1u);
    EXPECT_EQ(update[1].worldFromObject, translated(0, 0, 0));
    EXPECT_TRUE(instanceBaseCache().empty());

    // The host moving an object with an override on its own keeps the override on top.
    move(1);
    std::vector<InstanceTransform> own = {{0, translated(0, 2, 0)}};
    applyHostTransformEcho(own);
    EXPECT_EQ(log.count("GIZMO HOST CHANGED key=chair"), 1u);
    EXPECT_NEAR(own[0].worldFromObject[3], 1.0, 1e-6);
    EXPECT_NEAR(own[0].worldFromObject[7], 2.0, 1e-6);
    // The user hears of it once, and again only 2001 ms after the last notice.
    const std::string notice =
        "Live Link: the host moved chair name; the Halcyte transform stays on top (Reset transform to follow the host).";
    EXPECT_EQ(scene.status, notice);
    scene.status.clear();
    for (const std::uint64_t step : {2000u, 1u}) {
        g_tick += step;
        std::vector<InstanceTransform> again = {{0, translated(0, 3, 0)}};
        applyHostTransformEcho(again);
        EXPECT_EQ(scene.status, step == 1 ? notice : "") << step;
    }
    EXPECT_EQ(log.count("GIZMO HOST CHANGED key=chair"), 3u);
}

TEST_F(GizmoWritebackPump, ARefusalTakesOnlyItsOwnDeltaOutOfTheBaseAndStaleRequestsTimeOut) {
    ASSERT_TRUE(runGizmoScript(3042, "rotate 0 0 90"));
    g_tick += 450;
    pump();
    move(2);
    g_tick += 450;
    pump();
    ASSERT_EQ(sent.size(), 2u);
    GizmoWriteback& r = pendingObjectWritebacks().at("chair");
    EXPECT_NEAR(r.base[1], -1, 1e-6);  // D2 x D1: the turn, then the move
    EXPECT_NEAR(r.base[3], 2, 1e-6);
    test_support::LogCapture log;
    // The turn is refused while the move is still out: the base keeps the move alone.
    pump({R"({"id":)" + std::to_string(sent[0].id) + R"(,"status":"refused","message":"Locked \n in host"})"});
    EXPECT_NEAR(r.base[0], 1, 1e-6);
    EXPECT_NEAR(r.base[1], 0, 1e-6);
    EXPECT_NEAR(r.base[3], 2, 1e-6);
    EXPECT_NEAR(r.base[7], 0, 1e-6);
    EXPECT_TRUE(r.inFlight);
    EXPECT_EQ(scene.status, "Live Link: the transform stays in Halcyte (Locked \n in host).");
    EXPECT_EQ(log.count("GIZMO WRITEBACK RESULT id=" + std::to_string(sent[0].id) + " status=refused message=Locked \\n in host"),
              1u);
    // Results that are not ours, out of range or malformed change nothing.
    for (const std::string& bad : std::vector<std::string>{R"({"id":-1,"status":"refused"})", R"({"id":1e30,"status":"refused"})",
                                  R"({"id":"x","status":"refused"})", "not json", R"([1,2])",
                                  R"({"id":)" + std::to_string(sent[1].id) + R"(.5,"status":"refused"})"})
        pump({bad});
    EXPECT_NEAR(r.base[3], 2, 1e-6);
    // The second request is never answered: given up after 4 s.
    g_tick += 4001;
    pump();
    EXPECT_FALSE(r.inFlight);
    EXPECT_EQ(r.base, kIdentity3x4d);
}

}  // namespace

namespace {

// What the studio loop calls once per iteration beside the pump.
TEST_F(GizmoWritebackPump, AProjectSetWaitsForItsSceneAndTheFirstFrameAfterAMoveLogsItsLatency) {
    move(0.5);
    g_tick += 450;
    pump();
    ASSERT_EQ(sent.size(), 1u);
    // A project's set starts the gizmo afresh: nothing pending, selection forgotten, the set
    // held (what project capture sees) until the scene can take it.
    unbindScene();
    TransformOverrides project;
    project.objects.push_back({"chair", translated(0, 0, 2)});
    applyProjectTransformOverrides(project);
    EXPECT_TRUE(pendingObjectWritebacks().empty());
    EXPECT_TRUE(writebacksInFlight().empty());
    EXPECT_EQ(gizmoSelectionMemory().lastLightRow, -2);
    EXPECT_EQ(currentTransformOverrides(), project);
    test_support::LogCapture log;
    logGizmoFrameLatency(false);
    EXPECT_EQ(log.count("GIZMO PROJECT"), 0u);
    // The scene's objects appear: the next loop iteration applies the set, once.
    rebindScene();
    logGizmoFrameLatency(false);
    logGizmoFrameLatency(false);
    EXPECT_EQ(log.count("GIZMO PROJECT objects=1 lights=0"), 1u);
    EXPECT_EQ(scene.world[1][11], 2.0f);
    EXPECT_EQ(log.count("GIZMO FRAME"), 0u);  // no frame shown yet
    logGizmoFrameLatency(true);
    logGizmoFrameLatency(true);
    EXPECT_EQ(log.count("GIZMO FRAME latency_ms="), 1u);
    EXPECT_NE(log.last("GIZMO FRAME").find(" apply_ms="), std::string::npos);
}

}  // namespace
