// The Live Link request queue and the answers that leave it: merges, takes, answers per
// merged id, the outbox split, cut error texts and the frame request.
#include "live/link/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

// The x translation is the fourth number and the rest is identity, so two calls with the same
// arguments compare equal and x tells which frame's matrix survived a merge.
InstanceTransform moved(std::uint32_t instance, float x) {
    InstanceTransform t;
    t.instance = instance;
    t.worldFromObject = {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0};
    return t;
}

LiveDelta lights(std::vector<LiveLightEdit> edits) {
    LiveDelta d;
    d.lights = std::move(edits);
    return d;
}

// Parts not asked for stay unset, which differs from false or black: whether two edits of one
// light can merge depends on which parts the later one carries.
LiveLightEdit light(std::uint32_t id, bool withEnabled, bool withColor) {
    LiveLightEdit e;
    e.id = id;
    if (withEnabled) e.enabled = true;
    if (withColor) e.color = Vec3f{1, 0, 0};
    return e;
}

// Reads the whole output from its start each time, so back() is the latest answer and the hello's
// own answer is counted too when a test sent one. Text without a closing newline is left out.
std::vector<json> answers(const LiveLinkSession& session) {
    std::vector<json> out;
    std::string text = session.outputText();
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(json::parse(text.substr(start, end - start)));
    return out;
}

TEST(LiveLinkQueue, MergesAndWhatStaysApart) {
    auto frame = [](std::uint32_t instance, float x) {
        // Captured by value, because the step runs long after frame() has returned and its
        // parameters are gone.
        return [=](LiveLinkSession& s, int seq) { return s.queueRequest(seq, {moved(instance, x)}, std::nullopt, std::nullopt, std::nullopt); };
    };
    auto lightsOnly = [](std::vector<LiveLightEdit> edits) {
        return [=](LiveLinkSession& s, int seq) { return s.queueRequest(seq, {}, std::nullopt, lights(edits), std::nullopt); };
    };
    // Animation requests are queued through their line.
    auto animation = [](const char* text) {
        return [=](LiveLinkSession& s, int seq) {
            s.receiveBytes(std::string(R"({"protocol":"K4LiveLink","version":3,"op":"animation","seq":)") + std::to_string(seq) +
                           R"(,"session":"","scene_key":"k",)" + text + "}\n");
            return handleLiveLinkMessage(s);
        };
    };
    auto switchTo = [](LiveLinkSession& s, int seq) { return s.queueRequest(seq, {}, std::nullopt, std::nullopt, "/p.pstudio"); };
    // The light rows show the rule: an edit replaces an earlier one of the same light only if it
    // carries every part the earlier one set. Colour alone after enabled would lose enabled, so it
    // stays apart; enabled with colour loses nothing, so ids 1 and 2 merge.
    struct Case {
        const char* what;
        std::vector<std::function<std::int32_t(LiveLinkSession&, int)>> steps;
        std::vector<std::vector<std::int32_t>> ids;  // of each queued request
        // Counts the requests folded into an earlier one: five frames in one entry give 4.
        std::uint64_t coalesced;
    } cases[] = {
        {"five frames of one instance", {frame(1, 1), frame(1, 2), frame(1, 3), frame(1, 4), frame(1, 5)}, {{1, 2, 3, 4, 5}}, 4},
        {"frames of two instances", {frame(1, 1), frame(2, 2)}, {{1, 2}}, 1},
        {"enabled then colour only: conflict", {lightsOnly({light(3, true, false)}), lightsOnly({light(3, false, true)})}, {{1}, {2}}, 0},
        {"the second carries every part", {lightsOnly({light(3, true, false)}), lightsOnly({light(3, true, true)})}, {{1, 2}}, 1},
        {"other lights append", {lightsOnly({light(3, true, false)}), lightsOnly({light(4, false, true)})}, {{1, 2}}, 1},
        {"a frame after lights", {lightsOnly({light(3, true, false)}), frame(1, 1)}, {{1}, {2}}, 0},
        {"a switch is never merged", {frame(1, 1), switchTo, frame(1, 2)}, {{1}, {2}, {3}}, 0},
        {"time-only animations replace each other", {animation(R"("time":{"frame":1})"), animation(R"("time":{"frame":2})")}, {{1, 2}}, 1},
        {"a frame state stays apart", {animation(R"("time":{"frame":1})"), animation(R"("time":{"frame":2},"frameState":{})")}, {{1}, {2}}, 0},
    };
    for (const Case& c : cases) {
        LiveLinkSession session = listenLiveLink(false, "k", 0);
        session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3})"
                             "\n");
        handleLiveLinkMessage(session);
        int seq = 0;
        // A merged request still returns its own seq, not that of the entry it joined.
        for (const auto& step : c.steps) EXPECT_EQ(step(session, ++seq), seq) << c.what;
        std::vector<std::vector<std::int32_t>> ids;
        for (const LiveLinkRequest& r : session.requests()) ids.push_back(r.ids);
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(session.coalescedUpdates(), c.coalesced) << c.what;
        // Counts ids and not queue entries: five merged frames are one entry but five in flight,
        // since each is still owed an answer.
        EXPECT_EQ(session.requestsInFlight(), seq) << c.what;
    }
}

TEST(LiveLinkQueue, MergedFramesKeepTheLastMatrixAndCameraAndAnswerEveryId) {
    LiveLinkSession session = listenLiveLink(false, "k", 0);
    LiveCameraPose camera;
    camera.distance = 7;
    // Frame 2 alone brings a camera. Frames 3 to 5 have none and must not erase it, so the merged
    // entry ends with the matrix of frame 5 and the camera of frame 2.
    for (int seq = 1; seq <= 5; ++seq)
        session.queueRequest(seq, {moved(1, float(seq))}, seq == 2 ? std::optional(camera) : std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(session.requests().size(), 1u);
    EXPECT_EQ(session.requests().front().transforms, std::vector<InstanceTransform>{moved(1, 5)});
    // A merged entry goes by its last id. Answering with an earlier one, such as 4, throws,
    // although 4 is among its ids.
    EXPECT_EQ(session.frontRequestId(), 5);
    EXPECT_THROW(session.answerRenderedFrame(4), std::logic_error);
    EXPECT_EQ(*session.takeTransforms(), std::vector<InstanceTransform>{moved(1, 5)});
    EXPECT_FALSE(session.takeTransforms());  // taken
    EXPECT_EQ(session.takeCamera()->distance, 7);
    // A frame arriving after the studio took the front one is queued on its own.
    session.queueRequest(6, {moved(1, 6)}, std::nullopt, std::nullopt, std::nullopt);
    // Merging into an entry whose matrices were already taken would lose the new ones and still
    // answer id 6 as rendered.
    EXPECT_EQ(session.requests().size(), 2u);
    session.noteTransformsApplied(5);
    EXPECT_TRUE(session.absoluteTransformsApplied());
    session.answerRenderedFrame(5);
    std::vector<json> got = answers(session);
    ASSERT_EQ(got.size(), 5u);
    // Version 2 because this session never handled a hello.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], json({{"version", 2}, {"seq", i + 1}, {"status", "rendered"}}));
    EXPECT_EQ(session.requestsInFlight(), 1);
    EXPECT_EQ(session.frontRequestId(), 6);
}

TEST(LiveLinkQueue, AnUpdateWithoutDeltaContentMergesWithAQueuedFrame) {
    LiveLinkSession session = listenLiveLink(false, "k", 0);
    const std::string envelope = R"({"protocol":"K4LiveLink","version":3,"session":"","scene_key":"k",)";
    // Three lines arrive in one call and are handled one at a time by the loop below. The empty
    // materials list alone would be refused as no change; the camera is what makes the update
    // valid.
    session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3})" "\n" + envelope +
                         R"("op":"frame","seq":1,"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]}]})" "\n" +
                         envelope + R"("op":"update","seq":2,"materials":[],)" +
                         R"("camera":{"azimuth":0,"elevation":0.2,"distance":12,"fieldOfView":45,"focus":[0,0,0]}})" "\n");
    while (session.hasCompleteLine()) handleLiveLinkMessage(session);
    ASSERT_EQ(session.requests().size(), 1u);
    EXPECT_EQ(session.requests().front().ids, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(session.requests().front().camera->distance, 12);
    // An empty list leaves no delta behind, so the update counts as a plain frame and may merge; a
    // frame after real light edits stays apart.
    EXPECT_FALSE(session.requests().front().delta);
}

TEST(LiveLinkQueue, ThreeMergedIdsGetThreeAnswersWithAddedAndLayers) {
    LiveLinkSession session = listenLiveLink(false, "k", 0);
    for (int seq = 4; seq <= 6; ++seq) session.queueRequest(seq, {moved(2, 0)}, std::nullopt, std::nullopt, std::nullopt);
    // The result belongs to the merged entry, whose id is 6, so naming 5 throws.
    EXPECT_THROW(session.setAddResult(5, 0, 1, {}), std::logic_error);
    session.setAddResult(6, 120, 3, {{"Brick wall", 9}, {"Glass", 10}});
    session.answerRenderedFrame(6);
    const std::vector<json> got = answers(session);
    ASSERT_EQ(got.size(), 3u);
    // Each id gets the full added pair and all layers; they are repeated, not shared out among the
    // three.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[i], json::parse(R"({"version":2,"seq":)" + std::to_string(4 + i) +
                                      R"(,"status":"rendered","added":[120,3],"layers":{"Brick wall":9,"Glass":10}})"));
}

TEST(LiveLinkQueue, RejectionsSwitchesAndRecoveryAnswerTheFront) {
    LiveLinkSession session = listenLiveLink(false, "k", 0);
    session.queueRequest(1, {moved(1, 0)}, std::nullopt, std::nullopt, std::nullopt);
    session.queueRequest(2, {moved(1, 1)}, std::nullopt, std::nullopt, std::nullopt);
    session.queueRequest(3, {}, std::nullopt, std::nullopt, "/next.pstudio");
    session.queueRequest(4, {moved(1, 2)}, std::nullopt, std::nullopt, std::nullopt);
    // Requests 1 and 2 merged under id 2, so 1 no longer names the front.
    EXPECT_THROW(session.resolveRejection(1, "x"), std::logic_error);
    // 1023 letters and the three bytes of the sign make 1026 bytes. The cut at 1024 leaves the
    // lone byte E2, which is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    const std::string longError = std::string(1023, 'e') + "\xE2\x82\xAC";  // a euro sign cut after its first byte
    session.resolveRejection(2, longError);
    std::vector<json> got = answers(session);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["seq"], 1);
    EXPECT_EQ(got[1]["error"].get<std::string>(), std::string(1023, 'e') + "\xEF\xBF\xBD");
    EXPECT_THROW(session.answerSwitchRequest(4), std::logic_error);
    EXPECT_EQ(*session.takeSwitchPath(), "/next.pstudio");
    // Answering the switch also empties the queue: request 4, meant for the old project, goes
    // without an answer, so the last line written is the one for 3.
    session.answerSwitchRequest(3);
    EXPECT_TRUE(session.requests().empty());
    EXPECT_EQ(session.requestsInFlight(), 0);
    EXPECT_EQ(answers(session).back(), json({{"version", 2}, {"seq", 3}, {"status", "switching"}}));

    // After a GPU recovery of the same scene a request being applied is refused once.
    session.queueRequest(7, {moved(1, 0)}, std::nullopt, std::nullopt, std::nullopt);
    // True means the key is unchanged. What decides between keeping and refusing is whether the
    // front was taken: untaken edits can still be applied after the recovery, while a taken one
    // may be half done.
    EXPECT_TRUE(session.adoptSceneKey("k"));
    EXPECT_EQ(session.frontRequestId(), 7);  // not taken: kept
    session.takeTransforms();
    EXPECT_TRUE(session.adoptSceneKey("k"));
    EXPECT_EQ(session.frontRequestId(), -1);
    EXPECT_EQ(answers(session).back()["error"],
              "The GPU driver reset while Halcyte applied this edit; Halcyte recovered: send the edit again");
    EXPECT_FALSE(session.adoptSceneKey("other"));
    EXPECT_EQ(session.sceneKey(), "other");
}

TEST(LiveLinkQueue, OutboxAnswersSplitAt48KiB) {
    LiveLinkSession session = listenLiveLink(false, "empty", 0);
    // Pads the text to exactly the given number of bytes, the 2 being the closing quote and brace.
    // The size must be at least that of the unpadded text, or the unsigned subtraction wraps.
    auto item = [](int id, std::size_t bytes) {
        std::string text = "{\"id\":" + std::to_string(id) + ",\"p\":\"";
        return text + std::string(bytes - text.size() - 2, 'p') + "\"}";
    };
    // Queued before any host says hello: items wait for the first poll. 30 and 30 KiB make 60,
    // above 48, so item 1 goes alone; items 2 and 4 make 40 and go together.
    session.queueOutboxItem(1, item(1, 30 * 1024));
    session.queueOutboxItem(2, item(2, 30 * 1024));
    session.queueOutboxItem(3, "[1,2]");  // not an object: dropped without an id
    session.queueOutboxItem(4, item(4, 10 * 1024));
    session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3})" "\n");
    handleLiveLinkMessage(session);
    auto poll = [&](int seq) {
        session.receiveBytes(R"({"protocol":"K4LiveLink","version":3,"op":"outbox","seq":)" + std::to_string(seq) +
                             R"(,"session":"","scene_key":"empty","results":[{"id":1}]})" "\n");
        // Here -1 does not mean a refusal: the poll is answered at once and nothing is queued. The
        // items member in the answer shows that it worked, even when the list is empty.
        EXPECT_EQ(handleLiveLinkMessage(session), -1);
        std::vector<int> ids;
        const json last = answers(session).back();
        EXPECT_TRUE(last.contains("items")) << last;
        for (const json& i : last["items"]) ids.push_back(i["id"]);
        return ids;
    };
    EXPECT_EQ(poll(1), std::vector<int>{1});
    EXPECT_EQ(poll(2), (std::vector<int>{2, 4}));
    EXPECT_EQ(poll(3), std::vector<int>{});
    EXPECT_EQ(session.takeDeliveredOutboxIds(), (std::vector<std::uint64_t>{1, 2, 4}));
    // One result came with each of the three polls. They all name id 1 and are kept as three, not
    // merged.
    EXPECT_EQ(session.takeOutboxResults().size(), 3u);
    EXPECT_FALSE(session.outboxActive());  // polled, but no host connected
}

TEST(LiveLinkQueue, FrameRequestsNeedALinkedVersionThreeHost) {
    LiveLinkSession session = listenLiveLink(false, "k", 0);
    // The version and the feature word are both right, so the missing connection is what stops the
    // frame request.
    session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3,"features":["frame_requests"]})" "\n");
    handleLiveLinkMessage(session);
    EXPECT_FALSE(session.sendFrameRequest(12.5, 3, true));  // no host connected (the socket tests send one)
    EXPECT_EQ(session.nextIsQueuedAnimation(), false);
}

}  // namespace

// A frame state sent alone is kept as {"frameState":…} with its id and frame beside it, so the
// studio routes it without reading the text again; with other members the whole text is kept.
TEST(LiveLinkQueue, AFrameStateAloneKeepsItsHeadAndItsOwnText) {
    // Longer than the strings the object model reads of a frame state sent alone.
    const std::string positions(5000, 'A');
    const struct {
        std::string members;
        // An id of -3 is read as 0, and a missing frame as 0.0. No head at all means that the
        // state did not come alone, as in the row with a time beside it.
        std::optional<LiveLinkRequest::FrameStateHead> head;
        std::string text;  // empty: the whole request
    } cases[] = {
        {R"("frameState":{"frame":4.5,"id":9,"p":")" + positions + R"("})", LiveLinkRequest::FrameStateHead{9, 4.5},
         R"({"frameState":{"frame":4.5,"id":9,"p":")" + positions + R"("}})"},
        {R"("frameState":{"id":-3})", LiveLinkRequest::FrameStateHead{0, 0.0}, R"({"frameState":{"id":-3}})"},
        // The host's own text of the state, not a text written again.
        {R"("frameState": {"id":9, "frame":4.50} )", LiveLinkRequest::FrameStateHead{9, 4.5},
         R"({"frameState":{"id":9, "frame":4.50}})"},
        // Written twice: the object model's reading (the last) is written out.
        {R"("frameState":{"id":1,"p":")" + positions + R"("},"frameState":{"id":2})", LiveLinkRequest::FrameStateHead{2, 0.0},
         R"({"frameState":{"id":2}})"},
        // With a host time beside it the whole request is read, its long strings included.
        {R"("time":{"frame":2},"frameState":{"id":4,"p":")" + positions + R"("})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters, since some rows hold a string of 5000.
        SCOPED_TRACE(c.members.substr(0, 60));
        LiveLinkSession session = listenLiveLink(false, "k", 0);
        session.receiveBytes(R"({"protocol":"K4LiveLink","op":"hello","version":3})" "\n");
        handleLiveLinkMessage(session);
        session.receiveBytes(std::string(R"({"protocol":"K4LiveLink","version":3,"op":"animation","seq":1,"session":"","scene_key":"k",)") +
                             c.members + "}\n");
        EXPECT_EQ(handleLiveLinkMessage(session), 1);
        EXPECT_EQ(session.frontFrameState(), c.head);
        const std::optional<std::string> text = session.takeAnimationText();
        ASSERT_TRUE(text);
        // Where the whole request is kept, the check is that the long string came through uncut.
        if (!c.text.empty()) EXPECT_EQ(*text, c.text);
        else EXPECT_EQ(nlohmann::json::parse(*text).at("frameState").at("p"), positions);
    }
}
