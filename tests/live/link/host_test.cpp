// A host process (tests/peers/live_host.py) drives the Live Link of a headless studio
// loop: the loop below calls the session the way the studio does, once per iteration
// (poll, takes, add results, applied transforms, answers or rejections, flush).
#include "live/link/session.h"

#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// What the loop took from the session, for the tests to check once runHost returns. Outbox results
// pile up in order of arrival, while render and activity hold only the latest one and stay empty
// if none came.
struct DriverRecord {
    std::vector<std::string> outboxResults;
    std::optional<HostRenderRequest> render;
    std::optional<HostActivity> activity;
    int switches = 0;
};

// Applies the front request as the studio would: a switch leaves the scene, animation
// text and legacy requests are answered after the "frame", instance 999 and 998 are refused
// by the "renderer", additions report where their objects went.
void applyFront(LiveLinkSession& session, DriverRecord& record) {
    // A negative id means no request is waiting. Past this check there is a front request, which
    // the requests().front() call below relies on.
    const std::int32_t id = session.frontRequestId();
    if (id < 0) return;
    if (session.takeSwitchPath()) {
        // The answer is given and flushed while the session still has the old scene key; only then
        // does the key change.
        session.answerSwitchRequest(id);
        session.flushOutput();
        session.setSceneKey("scene-2");
        ++record.switches;
        return;
    }
    if (session.takeAnimationText() || !session.requests().front().enveloped) {
        session.answerRenderedFrame(id);
        return;
    }
    // What the front request carries is taken out before any decision, so a rejected request has
    // had its contents taken too. The camera is discarded, as this loop has no view to move.
    const std::optional<std::vector<InstanceTransform>> transforms = session.takeTransforms();
    (void)session.takeCamera();
    const std::optional<LiveDelta> delta = session.takeDelta();
    for (const InstanceTransform& t : transforms.value_or(std::vector<InstanceTransform>{})) {
        // A rejection is the request's whole answer: returning here skips the add result, the
        // applied note and the frame answer.
        if (t.instance == 999) return session.resolveRejection(id, "Instance 999 cannot move here");
        // 1023 letters plus the two UTF-8 bytes of the last character make 1025 bytes, so a cut at
        // 1024 would fall inside that character.
        if (t.instance == 998) return session.resolveRejection(id, std::string(1023, 'x') + "\xC3\xA9");
    }
    // Add results and applied transforms are recorded before the frame is answered. Two bundles,
    // for instance, report 100 and a count of 2.
    if (delta && !delta->addBundles.empty())
        session.setAddResult(id, 100, static_cast<std::int32_t>(delta->addBundles.size()), {{"Brick", 7}});
    if (transforms && !transforms->empty()) session.noteTransformsApplied(id);
    session.answerRenderedFrame(id);
}

// Runs the host script against a headless loop until the script ends.
std::string runHost(const std::string& scenario, DriverRecord& record, bool queueOutbox = false) {
    // Port 0 lets the system pick a free port; the script is told the real one through
    // session.port().
    LiveLinkSession session = listenLiveLink(true, "scene-1", 0);
    if (queueOutbox) {
        // The text around the padding takes 17 bytes, so each item is one byte short of its KiB
        // size. Items 1 and 2 together come to 61438 bytes, above 48 KiB (49152), while items 2
        // and 3 come to 40958 and fit.
        for (const auto& [id, kib] : {std::pair{1, 30}, {2, 30}, {3, 10}})
            session.queueOutboxItem(id, "{\"id\":" + std::to_string(id) + ",\"pad\":\"" +
                                            std::string(kib * 1024 - 18, 'p') + "\"}");
        session.queueOutboxItem(9, "not an object");
    }
    std::atomic<bool> done{false};
    test_support::ProcessResult host;
    // runProcess blocks until the script ends, so it gets its own thread while this one keeps
    // answering. The loop below has no time limit of its own and relies on the script's timeout to
    // end.
    std::thread script([&] {
        test_support::ProcessOptions options;
        options.timeout = std::chrono::seconds(120);
        host = test_support::runProcess(peers::resolve("python3"),
                                        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                         std::to_string(session.port()), scenario},
                                        options);
        done = true;
    });
    bool frameRequestSent = false;
    while (!done) {
        session.poll();
        if (auto r = session.takeRenderRequest()) record.render = std::move(r);
        if (auto a = session.takeActivity()) record.activity = std::move(a);
        applyFront(session, record);
        for (std::string& result : session.takeOutboxResults()) record.outboxResults.push_back(std::move(result));
        // The flag takes the result of the send, so a frame request that did not go out is tried
        // again on the next pass, and one that did is not repeated.
        if (!frameRequestSent && session.hostWantsFrameRequests()) frameRequestSent = session.sendFrameRequest(12.5, 3, true);
        session.answerRenderedFrame(-1);
        // Sleeps only when nothing is queued. One request is handled per pass, so sleeping every
        // time would add at least four seconds to 20000 frames.
        if (session.requests().empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The join comes before host is read, since the other thread writes it.
    script.join();
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    return host.out;
}

// The script judges the replies it receives; the checks here cover what arrived on the studio
// side.
TEST(LiveLinkHost, EveryOperationIsAnsweredAsTheProtocolSays) {
    DriverRecord record;
    EXPECT_EQ(runHost("protocol", record), "OK protocol\n");
    EXPECT_EQ(record.switches, 1);
    ASSERT_TRUE(record.render);
    EXPECT_EQ(record.render->width, 640);
    EXPECT_EQ(record.render->samples, 64);
    EXPECT_EQ(record.render->file, "/tmp/out.png");
    ASSERT_TRUE(record.activity);
    EXPECT_EQ(record.activity->adding, 2u);
    EXPECT_EQ(record.activity->failedTotal, 1u);
    EXPECT_EQ(record.activity->hostName, "blender");
    ASSERT_EQ(record.activity->failures.size(), 1u);
    EXPECT_EQ(record.activity->failures[0].reason, "no mesh");
}

TEST(LiveLinkHost, MergedFramesAndSplitLinesAreAnsweredPerSequence) {
    DriverRecord record;
    EXPECT_EQ(runHost("merges", record), "OK merges\n");
}

TEST(LiveLinkHost, OutboxItemsLeaveInPollsUnder48KiBAndResultsComeBack) {
    DriverRecord record;
    EXPECT_EQ(runHost("outbox", record, true), "OK outbox\n");
    ASSERT_EQ(record.outboxResults.size(), 1u);
    // Compared as parsed JSON, so spacing and key order do not matter.
    EXPECT_EQ(nlohmann::json::parse(record.outboxResults[0]), nlohmann::json::parse(R"({"id":1,"ok":true})"));
}

TEST(LiveLinkHost, LegacyTreeMessagesAreAnsweredAndBlockAbsoluteRequests) {
    DriverRecord record;
    EXPECT_EQ(runHost("legacy", record), "OK legacy\n");
}

TEST(LiveLinkHost, TwentyThousandFramesAtSixtyFourInFlightAreEachAnsweredOnceInOrder) {
    DriverRecord record;
    EXPECT_EQ(runHost("load", record), "OK load\n");
}

}  // namespace
