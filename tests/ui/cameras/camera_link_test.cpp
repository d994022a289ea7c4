/*
 * Plays the host's side of the camera link to check the round trip of a sent camera. A send is
 * queued, the next pump with a polled outbox hands it over as JSON with an id, and a result
 * carrying that id comes back through a later pump. An applied result stores the host's camera
 * name as the source, which turns the next send into an update. Animated shots take the same path
 * with one key per frame.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camera_fixture.h"
#include "ui/cameras/camera_link.h"

using namespace cameras;

namespace {

struct CameraLinkTest : CameraStudio {
    int indicator = 3;
    std::vector<std::pair<std::uint64_t, std::string>> sent;

    void SetUp() override {
        // The studio is bound first, because the link works on its cards and status line.
        CameraStudio::SetUp();
        bindCameraLinkIndicator([this] { return indicator; });
        pump(true);
    }
    void TearDown() override {
        // A test may end with a send still queued, as the first one does. It goes out here, while
        // the sent list and the bindings it uses still exist.
        pump(true);
        bindCameraLinkIndicator({});
        CameraStudio::TearDown();
    }
    void pump(bool outbox, const std::vector<std::string>& results = {}) {
        // The outbox flag says whether the host is polling. The callback stands for the transport
        // and only keeps what would have been sent.
        pumpCameraLink(outbox, "3dsmax", [this](std::uint64_t id, const std::string& json) { sent.emplace_back(id, json); },
                       results);
    }
    static std::string result(std::uint64_t id, const std::string& status, const std::string& source,
                              const std::string& message) {
        return nlohmann::json{{"id", id}, {"status", status}, {"source", source}, {"message", message}}.dump();
    }
};

}  // namespace

TEST_F(CameraLinkTest, ASentCardLinksToTheHostCameraItBecame) {
    cards = {camera("Hall"), camera("Old", 0.1f)};
    // This card is already linked to the host camera that the answer below will name for Hall.
    cards[1].source = "max:Cam7";
    // There are two cards, so index 2 is refused, and without any message.
    EXPECT_FALSE(sendCameraToHost(2));
    EXPECT_TRUE(status.empty());

    ASSERT_TRUE(sendCameraToHost(0));
    EXPECT_EQ(status, "Sending camera Hall to Modeller (new camera)...");
    // After a pump without polling, new sends are refused with a hint. The one accepted earlier
    // stays queued and goes out once polling is back, which is why exactly one is sent below.
    pump(false);
    EXPECT_TRUE(sent.empty());  // waits while the host does not poll the outbox
    EXPECT_FALSE(canSendCameraToHost());
    EXPECT_FALSE(sendCameraToHost(0));
    EXPECT_EQ(status, "Send camera: start Live Link from 3ds Max or Blender first.");
    pump(true);
    ASSERT_EQ(sent.size(), 1u);
    const std::uint64_t id = sent[0].first;
    EXPECT_GE(id, 4000000000000ULL);
    EXPECT_EQ(nlohmann::json::parse(sent[0].second)["name"], "Hall");

    // Two cards cannot share one host camera: Hall takes over the source max:Cam7, and the older
    // card that had it is removed.
    pump(true, {result(id, "applied", "max:Cam7", "Camera Cam7 created")});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].name, "Hall");
    EXPECT_EQ(cards[0].source, "max:Cam7");
    EXPECT_EQ(status, "Modeller: Camera Cam7 created");
    pump(true, {result(id, "applied", "max:Other", "again")});  // settled: no longer pending
    EXPECT_EQ(cards[0].source, "max:Cam7");

    // The card now has a source, so the message speaks of an update instead of a new camera.
    ASSERT_TRUE(sendCameraToHost(0));
    EXPECT_EQ(status, "Sending camera Hall to Modeller (updates max:Cam7)...");
}

TEST_F(CameraLinkTest, ARefusalChangesNoCardAndResultsSettleTheirOwnSend) {
    cards = {camera("A"), camera("B")};
    ASSERT_TRUE(sendCameraToHost(0));
    ASSERT_TRUE(sendCameraToHost(1));
    pump(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].first, sent[0].first + 1);
    // The answer for B comes before the one for A, so it must be matched by id and not by order.
    // The entry that is not JSON is passed over without disturbing the other.
    pump(true, {result(sent[1].first, "applied", "max:B", "ok"), "not json"});
    EXPECT_TRUE(cards[0].source.empty());
    EXPECT_EQ(cards[1].source, "max:B");
    // A refusal still settles its send and shows the host's reason, but the card gets no source.
    pump(true, {result(sent[0].first, "error", "", "no such camera")});
    EXPECT_EQ(status, "Modeller did not take the camera: no such camera");
    EXPECT_TRUE(cards[0].source.empty());
}

TEST_F(CameraLinkTest, AFlightSendsOneKeyPerFrameAndRemembersItsHostCamera) {
    AnimationTimeline t;
    t.fps = 30.0;
    t.startFrame = 60;
    CameraShot s;
    s.hold = 2.0;
    t.shots = {s, s};
    struct Case {
        double hold;
        std::size_t keys;
        long long first, last;
    };
    // 2 seconds at 30 frames per second are 60 steps and so 61 keys, from start frame 60 to 120. A
    // hold of 0 still gives two keys, at frames 60 and 61.
    for (const Case& c : std::vector<Case>{{2.0, 61, 60, 120}, {0.0, 2, 60, 61}}) {
        t.shots[0].hold = c.hold;
        // Without a move to the next shot, only the hold decides the number of keys.
        t.shots[0].duration = 0.0;
        sent.clear();
        ASSERT_TRUE(sendAnimatedCameraToHost(t, 0));
        pump(true);
        ASSERT_EQ(sent.size(), 1u);
        const nlohmann::json m = nlohmann::json::parse(sent[0].second);
        EXPECT_EQ(m["name"], "Halcyte Flight");
        EXPECT_EQ(m["animation"]["keys"].size(), c.keys);
        EXPECT_EQ(m["animation"]["keys"].front()["frame"], c.first);
        EXPECT_EQ(m["animation"]["keys"].back()["frame"], c.last);
        EXPECT_EQ(status, "Sending Halcyte Flight to Modeller as an animated camera (" + std::to_string(c.keys) +
                              " keys, frames " + std::to_string(c.first) + "-" + std::to_string(c.last) + ")...");
    }
    // No result has come back yet, so the message names no host camera to update.
    EXPECT_FALSE(nlohmann::json::parse(sent[0].second).contains("source"));
    pump(true, {result(sent[0].first, "applied", "max:Flight01", "Flight made")});
    sent.clear();
    // A flight has no card to store its source in, yet the second send names max:Flight01, so the
    // link itself keeps it from the applied result.
    ASSERT_TRUE(sendAnimatedCameraToHost(t, 0));
    pump(true);
    EXPECT_EQ(nlohmann::json::parse(sent.at(0).second)["source"], "max:Flight01");
    // The timeline has two shots, so index 2 is refused.
    EXPECT_FALSE(sendAnimatedCameraToHost(t, 2));
}

TEST_F(CameraLinkTest, AnAnimatedSendFollowsTheMoveToTheNextShot) {
    AnimationTimeline t;
    t.fps = 30.0;
    CameraShot s;
    s.view.isExplicit = true;
    s.view.forward = {0.0f, 1.0f, 0.0f};
    s.duration = 2.0;
    t.shots = {s, s};
    // The shots differ only in the eye's x, 0 against 6, so that one coordinate traces the whole
    // move.
    t.shots[1].view.eye = {6.0f, 0.0f, 0.0f};
    ASSERT_TRUE(sendAnimatedCameraToHost(t, 0));
    pump(true);
    ASSERT_EQ(sent.size(), 1u);
    const nlohmann::json keys = nlohmann::json::parse(sent[0].second)["animation"]["keys"];
    // The 2 second move at 30 frames per second gives 60 steps and 61 keys, both ends included.
    ASSERT_EQ(keys.size(), 61u);
    // Eased out of shot 0, half way at frame 30, arriving at shot 1.
    EXPECT_EQ(keys[0]["eye"][0], 0.0);
    // The easing is symmetric about the middle, so half the time gives half the way: 3 of 6.
    EXPECT_NEAR(keys[30]["eye"][0].get<double>(), 3.0, 1e-5);
    EXPECT_NEAR(keys[60]["eye"][0].get<double>(), 6.0, 1e-5);
    // Each key must lie strictly beyond the one before, so the eased move neither pauses nor turns
    // back.
    for (std::size_t k = 1; k < keys.size(); ++k)
        EXPECT_GT(keys[k]["eye"][0].get<double>(), keys[k - 1]["eye"][0].get<double>()) << k;
}
