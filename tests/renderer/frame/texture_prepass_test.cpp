// The texture pre-pass driven by a scripted streamer and service: its three stop rules, the
// drain and its stall, a service that times out, and its place in a final frame.
#include "renderer/frame/texture_prepass.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;

// A streamer that starts the scripted number of loads per pass (the last entry repeats).
struct ScriptedStreamer : PrepassStreamer {
    // Needs at least one entry, since the lookup clamps the index to size() - 1.
    std::vector<std::uint32_t> loads;
    // Equal by default, so the request is far above a hundredth of the resident bytes and that
    // stop rule stays out of the way.
    std::uint64_t requested = 1000, resident = 1000;
    int drainRounds = 1;      // rounds until it is drained after each pass; -1: never
    bool queuedWhileDraining = true;
    std::size_t pass = 0;
    int round = 0;
    void recordFeedbackCopy() override {}
    // Only a call with first set moves the script on and restarts the round count; the other calls
    // report no new loads, so draining does not use up entries.
    std::uint32_t processFeedback(bool first) override {
        if (!first) return 0;
        round = 0;
        const std::uint32_t n = loads[std::min(pass, loads.size() - 1)];
        ++pass;
        return n;
    }
    void finishFrame() override { ++round; }
    bool hasQueuedJobs() override { return queuedWhileDraining; }
    void uploadResidency() override {}
    // With drainRounds at 1 it takes two finishFrame calls after the pass's first feedback: round
    // 1 is not above 1, round 2 is.
    bool isIdle() override { return drainRounds >= 0 && round > drainRounds; }
    std::uint64_t requestedBytes() override { return requested; }
    std::uint64_t residentBytes() override { return resident; }
    std::string stats() override { return "size=1"; }
};

// beginFrame counts the pass before jobsScheduled reads entry pass - 1, so the first pass gets
// loads[0]. As in the streamer, the last entry repeats and the list must not be empty.
struct ScriptedService : PrepassService {
    std::vector<std::uint32_t> loads;
    std::size_t pass = 0;
    bool timeout = false;
    void recordFeedbackCopy() override {}
    void beginFrame() override { ++pass; }
    std::uint32_t jobsScheduled() override { return loads[std::min(pass - 1, loads.size() - 1)]; }
    // Reports a timeout at once, without spending the time it is given.
    bool pump(double) override { return !timeout; }
    std::string stats() override { return "bitmaps=2"; }
};

// Counts the steps the pre-pass calls. The lambdas hold this object's address, so it must outlive
// the steps it hands out. The clock stands at 0, which makes the logged time predictable.
struct Counted {
    int traces = 0, submits = 0, resets = 0, applies = 0;
    PrepassSteps steps() {
        PrepassSteps s;
        s.tracePass = [this] { ++traces; };
        s.submitAndWait = [this] { ++submits; };
        s.resetList = [this] { ++resets; };
        s.applyBindings = [this] { ++applies; };
        s.nowMs = [] { return 0.0; };
        return s;
    }
};

TEST(TexturePrepass, ItStopsByEachOfItsThreeRules) {
    struct Case {
        const char* name;
        bool streamer, service;
        std::vector<std::uint32_t> loads;
        std::uint64_t requested;
        std::uint32_t passes;
    };
    // With loads 3, 1, 0, 0 the third and fourth passes are idle, so it stops at 4; with zeros
    // from the start, two idle passes are reached at 2 but the minimum holds it to 4. For the
    // streamer, 1000 resident bytes put the limit at 10: a request of 9 stops it at pass 6, one of
    // 10 does not. Its constant 2 loads keep the idle rule from firing.
    const Case cases[] = {
        {"two idle passes after four", false, true, {3, 1, 0, 0}, 0, 4},
        {"two idle passes, not before four", false, true, {0, 0, 0, 0}, 0, 4},
        {"the streamer's request below a hundredth of the resident bytes", true, false, {2}, 9, 6},
        {"a request of a hundredth or more keeps it going to 24", true, false, {2}, 10, 24},
        {"both sources, the service still loading", true, true, {1}, 1000, 24},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ScriptedStreamer streamer;
        streamer.loads = c.loads;
        streamer.requested = c.requested;
        ScriptedService service;
        service.loads = c.loads;
        Counted counted;
        // A null source takes no part in the pass.
        const PrepassResult r = runTexturePrepass(c.streamer ? &streamer : nullptr, c.service ? &service : nullptr, counted.steps());
        EXPECT_EQ(r.passes, c.passes) << c.name;
        EXPECT_EQ(counted.traces, static_cast<int>(c.passes)) << c.name;
        EXPECT_EQ(counted.applies, static_cast<int>(c.passes)) << c.name;
        // The text runs on to the next field, so the number of passes must match in full.
        EXPECT_EQ(log.count("TEXTURE STREAMING prepass frames=" + std::to_string(c.passes) + " drains="), 1u) << c.name;
        if (!c.streamer) {
            EXPECT_NE(log.last("TEXTURE STREAMING prepass").find(" streamer off bitmaps=2"), std::string::npos);
        }
    }
}

TEST(TexturePrepass, DrainsStallAfterThreeIdleRoundsAndATimedOutServiceGoesOn) {
    LogCapture log;
    ScriptedStreamer streamer;
    streamer.loads = {1, 0, 0, 0};
    streamer.drainRounds = -1;  // never drains
    // Nothing queued and still not idle: such rounds make no progress and count towards the stall.
    streamer.queuedWhileDraining = false;
    ScriptedService service;
    service.loads = {0};
    service.timeout = true;
    Counted counted;
    const PrepassResult r = runTexturePrepass(&streamer, &service, counted.steps());
    EXPECT_EQ(r.passes, 4u);
    EXPECT_EQ(r.drains, 4u * 2);  // two submitted rounds per pass, the third stalls
    EXPECT_EQ(log.count("TEXTURE STREAMING prepass drain stalled size=1"), 4u);
    // One timeout for each pass: a service that times out neither ends the pre-pass nor skips its
    // later passes.
    EXPECT_EQ(log.count("TEXSVC prepass wait timed out bitmaps=2"), 4u);
    // The loads are the sum over the passes and both sources: 1 + 0 + 0 + 0 from the streamer and
    // none from the service.
    EXPECT_EQ(log.last("TEXTURE STREAMING prepass frames="),
              "TEXTURE STREAMING prepass frames=4 drains=8 loads=1 ms=0 size=1 bitmaps=2");
}

TEST(TexturePrepass, AFinalFrameRunsItBeforeItsFirstSample) {
    tiny_scene::Builder scene;
    addSquare(scene, 1);
    place(scene, 0, {0, 0, -3});
    Renderer r(0, scene.asset(), kernelFolder() / "ray.dxil", 32, 16);
    std::vector<std::string> commands;
    r.setCommandLog(&commands);
    ScriptedService service;
    service.loads = {2, 0, 0, 0};
    r.setTextureSources(nullptr, &service);
    r.resetAccumulation(true);
    LogCapture log;
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 16));
    // Loads of 2, 0, 0, 0 have two idle passes by the third, but the minimum of four still
    // applies.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "prepass trace"), 4);
    EXPECT_EQ(r.frameState().bands.prepassCounter, 4u);
    // No drain rounds, because only the service is attached.
    EXPECT_EQ(log.count("TEXTURE STREAMING prepass frames=4 drains=0 loads=2"), 1u);
    // Emptied so that the next count covers the second draw alone.
    commands.clear();
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 16));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "prepass trace"), 0);  // the second sample

    // With a streamer and progressive final textures, the first sample comes first.
    ScriptedStreamer streamer;
    streamer.loads = {0};
    // The streamer replaces the service, and the reset starts a new final frame that has no
    // samples yet.
    r.setTextureSources(&streamer, nullptr);
    r.resetAccumulation(true);
    commands.clear();
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 16));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "prepass trace"), 0);
    EXPECT_EQ(log.count("TEXTURE STREAMING first sample before the pre-pass"), 1u);
    // The first draw leaves this flag set, and the next draw acts on it and clears it.
    EXPECT_TRUE(r.frameState().accumulation.finalTextureRestartArmed);
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, verticalFov(60, 32, 16));
    // Two draws but a count of 1: the restart drops the early sample, and counting begins again
    // after the pre-pass.
    EXPECT_EQ(r.frameState().accumulation.sampleCount, 1u);  // the final-texture restart, then the pre-pass
    EXPECT_FALSE(r.frameState().accumulation.finalTextureRestartArmed);
    // Four drains are one for each pass, from the streamer's default drainRounds. The time is left
    // open because the renderer supplies its own steps here, not the fixed clock of the tests
    // above.
    EXPECT_EQ(log.count("TEXTURE STREAMING prepass frames=4 drains=4 loads=0 ms="), 1u);
}

}  // namespace
