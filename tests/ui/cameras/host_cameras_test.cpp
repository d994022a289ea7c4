// The host's camera list in the camera cards: what is read, what fits, and when the view the
// user looks through moves with the host's camera.
#include "ui/cameras/host_cameras.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"

namespace {

// The azimuth of 0.5 and field of view of 50 are valid values, so a test that wants a bad camera
// has to spoil one itself.
nlohmann::json hostCamera(const std::string& name, const std::string& source) {
    return {{"name", name},
            {"source", source},
            {"view", {{"azimuth", 0.5}, {"elevation", 0.2}, {"distance", 10}, {"focus", {0, 0, 1}}}},
            {"fieldOfView", 50}};
}

// An empty source makes the card one of the user's own, and a filled one ties it to the host
// camera with the same source.
CameraBookmark card(const std::string& name, const std::string& source) {
    CameraBookmark c;
    c.name = name;
    c.source = source;
    c.camera.azimuth = 0.5f;
    c.fieldOfView = 50.0f;
    return c;
}

}  // namespace

// One invalid camera costs only itself: ten go in, the fifth has a field of view of 500, nine come
// out and one log line gives its source and the reason. A list that is too long or has a camera
// without a source is refused whole by an exception.
TEST(HostCameras, AListIsReadWholeOrRefusedAndABadCameraIsSkipped) {
    nlohmann::json ten = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) ten.push_back(hostCamera("Cam " + std::to_string(i), "max:" + std::to_string(i)));
    ten[4]["fieldOfView"] = 500;
    test_support::LogCapture log;
    EXPECT_EQ(cameras::mergeHostCameraList(ten.dump()).size(), 9u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "LIVE CAMERA skipped source=max:4 why=Project contains an invalid numeric value"}));

    nlohmann::json many = nlohmann::json::array();
    // 257 is one more than the 256 cards that the next test fills up to.
    for (int i = 0; i < 257; ++i) many.push_back(hostCamera("Cam", "max:" + std::to_string(i)));
    nlohmann::json sourceless = nlohmann::json::array({hostCamera("Cam", "")});
    struct Refusal {
        nlohmann::json list;
        const char* error;
    };
    for (const Refusal& r : {Refusal{many, "Too many camera bookmarks"},
                             Refusal{sourceless, "Host cameras need a source identity"}}) {
        // The message is compared as well as the throw, so a list refused for the wrong reason
        // fails too.
        try {
            cameras::mergeHostCameraList(r.list.dump());
            ADD_FAILURE() << "accepted: " << r.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), r.error);
        }
    }
}

TEST(HostCameras, TheHostsCamerasAreCutToWhatTheCardsHold) {
    // The user's 200 cards stay and leave room for 256 - 200 = 56 of the 80 host cameras. They are
    // taken in the order sent, so the last one kept is max:55.
    std::vector<CameraBookmark> cards(200, card("Mine", ""));
    std::vector<CameraBookmark> host;
    for (int i = 0; i < 80; ++i) host.push_back(card("Host " + std::to_string(i), "max:" + std::to_string(i)));
    test_support::LogCapture log;
    // Without a view or lighting, only the card list can change.
    const cameras::HostCamerasTaken taken = cameras::applyHostCameras(host, {&cards, nullptr, nullptr, {}});
    EXPECT_EQ(taken.hostCameras, 56u);
    EXPECT_EQ(cards.size(), 256u);
    EXPECT_EQ(cards.back().source, "max:55");
    // All 80 cameras are logged, including the 24 that are then cut.
    EXPECT_EQ(log.count("LIVE CAMERA source="), 80u);
    EXPECT_EQ(log.last("LIVE CAMERA list cut"), "LIVE CAMERA list cut host=80 kept=56");
    EXPECT_TRUE(cameras::hostCameraSyncActive());
}

// The user looks through host card A; what the host then sends decides whether the view moves.
TEST(HostCameras, TheViewFollowsTheHostCardItLooksThrough) {
    struct Case {
        const char* name;
        float hostAzimuth;
        bool hidden;
        bool orbitedAway;
        bool follows;
    };
    const Case cases[] = {
        {"the host moves A", 0.9f, false, false, true},
        {"the host sends A unchanged", 0.5f, false, false, false},
        {"the user orbited away", 0.9f, false, true, false},
        {"the host hides A", 0.9f, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CameraBookmark> cards{card("Mine", ""), card("A", "max:a")};
        // The view starts as an exact copy of card A, and the lighting below gets the card's field
        // of view of 50. Any difference from the card counts as the user having moved away.
        CameraState view = cards[1].camera;
        if (c.orbitedAway) view.azimuth = 1.5f;
        LightingSettings lighting;
        lighting[lighting::word::fieldOfView] = 50.0f;
        CameraBookmark sent = card("A", "max:a");
        sent.camera.azimuth = c.hostAzimuth;
        sent.hidden = c.hidden;
        test_support::LogCapture log;
        const cameras::HostCamerasTaken taken = cameras::applyHostCameras({sent}, {&cards, &view, &lighting, 1});
        EXPECT_EQ(cards[1].camera.azimuth, c.hostAzimuth) << "the card always takes the host's values";
        EXPECT_EQ(taken.viewFollowed, c.follows);
        // A followed view ends at the host's 0.9. Otherwise it keeps what it had, 1.5 after
        // orbiting or the card's old 0.5.
        EXPECT_EQ(view.azimuth, c.follows ? c.hostAzimuth : c.orbitedAway ? 1.5f : 0.5f);
        EXPECT_EQ(log.count("LIVE CAMERA follow card=A"), c.follows ? 1u : 0u);
    }
}
