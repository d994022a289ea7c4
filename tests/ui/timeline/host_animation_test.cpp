// Host animation over Live Link in the panel: jumping to host times, the frame range a host
// animation brings, split transfers, the transform rule, and the timeline's keys holding
// back live host lighting and cameras.
#include "ui/timeline/host_animation.h"

#include "animation/key_editing.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "renderer/core/instance_transform.h"
#include "tests/support/log_capture.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the panel from a given timeline with a camera and lighting that tests can inspect. It
// works through the global panel state, so a second Panel takes that state over from the first.
struct Panel {
    CameraState camera;
    LightingSettings lighting{};
    std::vector<std::string> statuses;
    wl::WindowHandle parent = 0;

    explicit Panel(const AnimationTimeline& timeline) {
        wl::registerStandardControls();
        // A clock that stands still keeps real time out of the positions the tests compare.
        wl::setClock([] { return std::uint64_t{0}; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        timeline::AnimationPanelHost& host = timeline::animationPanelHost();
        host = {};
        host.mainWindow = [this] { return parent; };
        host.liveCamera = [this] { return &camera; };
        host.liveLighting = [this] { return &lighting; };
        host.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        StudioProject project;
        project.animation = timeline;
        timeline::buildAnimationPanel(project);
        timeline::resetAnimationState();
    }
    // The host callbacks capture this object, so the timer is stopped and the host cleared before
    // the window and the members go.
    ~Panel() {
        timeline::stopAnimationTimer();
        timeline::animationPanelHost() = {};
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    timeline::AnimationPanelState& state() { return timeline::animationPanelState(); }
    double time() { return state().editor->currentTime; }
};

// One object with two samples, each a 3 by 4 matrix stored row by row: the identity, then the same
// with a shift of 3 along x in the fourth value.
HostAnimation hostAnimation(double fps, std::int64_t start, std::int64_t end) {
    HostAnimation h;
    h.fps = fps;
    h.start = start;
    h.end = end;
    HostInstanceTrack track;
    track.instance = 2;
    track.samples = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0}};
    h.instances = {track};
    return h;
}

// Delivers a finished animation as if its last part had just come in. Without a frame the time
// request stays at its default, so no jump is asked for.
void receive(const HostAnimation& host, std::optional<double> frame = std::nullopt) {
    timeline::HostTimeRequest time;
    if (frame) time = {*frame, true};
    timeline::onHostAnimationReceived({host, true}, time);
}

// Channel 20 is the one that holds back the host's "exposure", whose live value sits in
// lighting[0]. With these keys the timeline counts as having keys of its own.
void keyExposure(AnimationTimeline& t) {
    t.channelKeys(20) = {ChannelKey{0.0, 0.0f}, ChannelKey{5.0, 2.0f}};
}

TEST(HostAnimation, HostTimesJumpAtTheHostRateOrTheTimelineRate) {
    Panel p{AnimationTimeline{}};
    timeline::HostTimeRequest time;
    timeline::onHostAnimationReceived(timeline::receiveLiveAnimationPart(R"({"time":{"frame":48}})", time), time);
    EXPECT_DOUBLE_EQ(p.time(), 1.6);  // no host animation: the timeline's 30 fps
    receive(hostAnimation(24, 0, 96), 48.0);
    // The same host frame 48 now means 2 s, because the host animation brought its own 24 fps.
    EXPECT_DOUBLE_EQ(p.time(), 2.0);
    // Jumping to a host time does not switch on the sync with the host.
    EXPECT_FALSE(p.state().hostTimeSync);
}

TEST(HostAnimation, FrameRangeFollowsTheHostUnlessTheTimelineHasOwnKeys) {
    {
        // The inner scope ends this panel before the next is built, since both use the same global
        // state.
        Panel p{AnimationTimeline{}};
        receive(hostAnimation(24, 10, 100));
        EXPECT_EQ(p.state().timeline.fps, 24.0);
        EXPECT_EQ(p.state().timeline.startFrame, 10);
        EXPECT_EQ(p.state().timeline.endFrame, 100);
        ASSERT_FALSE(p.statuses.empty());
        EXPECT_EQ(p.statuses.back(), "Live Link: host animation 10\u2013100 @ 24 fps (1 objects, 0 cameras, 0 lights)");
    }
    AnimationTimeline own;
    keyExposure(own);
    Panel p{own};
    receive(hostAnimation(24, 10, 100));
    // Frames 10 to 100 at 24 fps run from about 0.42 s to 4.17 s, or 12.5 to 125 at 30 fps. That
    // lies inside 0 to 150, so the rate and the range both stay.
    EXPECT_EQ(p.state().timeline.fps, 30.0);
    EXPECT_EQ(p.state().timeline.startFrame, 0);
    EXPECT_EQ(p.state().timeline.endFrame, 150);
    receive(hostAnimation(24, -24, 240));  // -30 and 300 frames at 30 fps widen it
    EXPECT_EQ(p.state().timeline.startFrame, -30);
    EXPECT_EQ(p.state().timeline.endFrame, 300);
}

TEST(HostAnimation, ASplitTransferCompletesWithItsLastPart) {
    Panel p{AnimationTimeline{}};
    test_support::LogCapture log;
    // Both parts carry the id "t" and the same rate and end, and each brings one object.
    const std::string first =
        R"({"animation":{"format":"K4HostAnimation","version":1,"fps":24,"end":48,"parts":2,"part":0,"id":"t",)"
        R"("instances":[{"instance":1,"samples":[[1,0,0,0,0,1,0,0,0,0,1,0]]}]}})";
    const std::string second =
        R"({"animation":{"format":"K4HostAnimation","version":1,"fps":24,"end":48,"parts":2,"part":1,"id":"t",)"
        R"("instances":[{"instance":2,"samples":[[1,0,0,0,0,1,0,0,0,0,1,0]]}]}})";
    timeline::HostTimeRequest time;
    timeline::ReceivedHostAnimation one = timeline::receiveLiveAnimationPart(first, time);
    EXPECT_FALSE(one.complete);
    // Handing on an unfinished part must change nothing: the timeline keeps its 30 fps and has no
    // half-filled host animation.
    timeline::onHostAnimationReceived(one, time);
    EXPECT_TRUE(p.state().timeline.host.isEmpty());
    EXPECT_EQ(p.state().timeline.fps, 30.0);
    timeline::ReceivedHostAnimation two = timeline::receiveLiveAnimationPart(second, time);
    ASSERT_TRUE(two.complete);
    timeline::onHostAnimationReceived(two, time);
    EXPECT_EQ(p.state().timeline.host.instances.size(), 2u);
    // Parts count from 0 in the message and from 1 in the log, so part 0 is logged as 1/2.
    EXPECT_EQ(log.count("LIVE ANIMATION PART 1/2"), 1u);
    EXPECT_EQ(log.count("LIVE ANIMATION PART 2/2"), 1u);
    EXPECT_EQ(log.last("LIVE ANIMATION source="), "LIVE ANIMATION source= fps=24 range=0..48 instances=2 cameras=0 "
                                                  "lights=0 channels=0 on_demand=0 proxy_frames=0");
}

TEST(HostAnimation, AHostSourceCannotForgeALogLine) {
    Panel p{AnimationTimeline{}};
    test_support::LogCapture log;
    HostAnimation h = hostAnimation(24, 0, 48);
    // The log is read line by line, so a raw newline in the name would begin a line that looks
    // like a time entry of its own.
    h.source = "scene\nLIVE ANIMATION TIME frame=1 seconds=1";
    receive(h);
    EXPECT_EQ(log.count("LIVE ANIMATION TIME"), 0u);
    // The log holds a backslash and an n in place of the newline, which keeps the entry on one
    // line. The status text below keeps the real newline.
    EXPECT_EQ(log.last("LIVE ANIMATION source=").rfind("LIVE ANIMATION source=scene\\nLIVE ANIMATION TIME", 0), 0u);
    EXPECT_EQ(p.statuses.back().rfind("Live Link: scene\nLIVE ANIMATION TIME frame=1 seconds=1 animation 0", 0), 0u);
}

TEST(HostAnimation, UntraceableTransformsAreRefusedBeforeAnythingIsApplied) {
    // The first matrix has large entries but an empty middle row, so it flattens objects. The
    // second shrinks them by a factor of 1e-9. The last two differ in their shift: 2e8 is over the
    // coordinate budget, 5e7 is within it.
    const struct {
        HostInstanceSample m;
        const char* fault;
    } cases[] = {
        {{1e7f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e7f, 0}, "Singular or ill-conditioned instance transform"},
        {{1e-9f, 0, 0, 0, 0, 1e-9f, 0, 0, 0, 0, 1e-9f, 0}, "Singular or undersized instance transform"},
        {{1, 0, 0, 2e8f, 0, 1, 0, 0, 0, 0, 1, 0}, "Transform exceeds finite scene coordinate budget"},
        {{1, 0, 0, 5e7f, 0, 1, 0, 0, 0, 0, 1, 0}, nullptr},
    };
    for (const auto& c : cases) {
        HostAnimation h = hostAnimation(24, 0, 48);
        // The matrix under test goes in as the third sample, behind two good ones, so checking
        // just the sample that is applied first would miss it.
        h.instances[0].samples.push_back(c.m);
        std::vector<std::size_t> applied;
        std::string error;
        try {
            timeline::validateInstanceTransforms(h, [&](const std::vector<anim::InstanceTransform>& t,
                                                        const std::vector<LiveLightEdit>&) { applied.push_back(t.size()); });
        } catch (const InstanceTransformError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.fault ? c.fault : "");
        // An empty list on a fault shows that the exception came before the callback. Otherwise
        // there is one call, with one transform for the one object.
        EXPECT_EQ(applied, c.fault ? std::vector<std::size_t>{} : std::vector<std::size_t>{1});
    }
}

TEST(HostAnimation, ValidationHandsOnFirstTransformsAndFirstThenLastLightSamples) {
    HostAnimation h = hostAnimation(24, 0, 48);
    HostLightTrack light;
    light.id = 7;
    light.samples = {HostLightSample{kHostLightIntensityScale, true, {1, 1, 1}, 0.5f, {}},
                     HostLightSample{kHostLightIntensityScale, true, {1, 1, 1}, 2.0f, {}}};
    h.lights = {light};
    std::vector<std::pair<std::vector<anim::InstanceTransform>, std::vector<LiveLightEdit>>> calls;
    // The arguments are copied into calls, because the references need not outlive the callback.
    timeline::validateInstanceTransforms(h, [&](const auto& t, const auto& l) { calls.emplace_back(t, l); });
    // The first call carries each object's first transform with the first light samples, here 0.5.
    // The second has no transforms and the last light samples, here 2.0.
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].first.size(), 1u);
    EXPECT_EQ(calls[0].first[0].worldFromObject, h.instances[0].samples.front());
    EXPECT_EQ(calls[0].second.at(0).intensityScale, 0.5f);
    EXPECT_TRUE(calls[1].first.empty());
    EXPECT_EQ(calls[1].second.at(0).intensityScale, 2.0f);
}

TEST(HostAnimation, KeyedLightingIsHeldAndLandsWhenTheKeysGo) {
    AnimationTimeline keyed;
    keyExposure(keyed);
    Panel p{keyed};
    test_support::LogCapture log;
    // Nothing is keyed for this value, so the text passes through unchanged and nothing is logged.
    EXPECT_EQ(timeline::applyLivePrecedence(R"({"sunElevation":0.5})"), R"({"sunElevation":0.5})");
    EXPECT_EQ(log.count("LIVE PRECEDENCE"), 0u);
    // The keyed value is taken out of the edit and kept for later, while the rest is passed on at
    // once.
    EXPECT_EQ(timeline::applyLivePrecedence(R"({"exposure":1.5,"gamma":2.2})"), R"({"gamma":2.2})");
    EXPECT_EQ(log.count(R"(LIVE PRECEDENCE held=1 applied={"gamma":2.2})"), 1u);
    // A marker that differs from the held 1.5, so a release that came too early would show.
    p.lighting[0] = 0.25f;
    timeline::releaseHeldHostValues();
    EXPECT_EQ(p.lighting[0], 0.25f);  // still keyed: still held
    p.state().timeline.channelKeys(20).clear();
    p.state().editor->notifyEdited();  // the edit that removes the keys releases the value
    EXPECT_EQ(p.lighting[0], 1.5f);
}

TEST(HostAnimation, AHostCameraWaitsForTheLastShotToGo) {
    AnimationTimeline shot;
    shot.shots = {CameraShot{}};
    Panel p{shot};
    test_support::LogCapture log;
    CameraState host;
    host.distance = 42.0f;
    // False tells the caller that the camera was held back because the timeline has a shot. The 30
    // is held with it and lands in lighting[10] later.
    EXPECT_FALSE(timeline::applyLiveCameraPrecedence(host, 30.0f));
    EXPECT_EQ(log.count("LIVE PRECEDENCE camera held (K4 camera keys)"), 1u);
    // An edit that leaves the shot in place must not let the host camera through.
    p.state().editor->notifyEdited();
    EXPECT_NE(p.camera.distance, 42.0f);
    // Clearing the list is not enough by itself: the edit notice below is what checks again and
    // hands over the held camera.
    p.state().timeline.shots.clear();
    p.state().editor->notifyEdited();
    EXPECT_EQ(p.camera.distance, 42.0f);
    EXPECT_EQ(p.lighting[10], 30.0f);
    AnimationTimeline none;
    // This panel replaces the global host and timeline, so p must not be used from here on. With
    // no shots the host camera is accepted straight away.
    Panel free{none};
    EXPECT_TRUE(timeline::applyLiveCameraPrecedence(host, 30.0f));
}

}  // namespace
