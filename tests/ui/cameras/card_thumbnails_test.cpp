// Card thumbnails from the live viewport: when the decision takes a frame, what the store
// keeps, and how a request ends (replaced, card changed, look not shown, failed picture).
#include "ui/cameras/card_thumbnails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"

namespace {

// Bytes that pass the project's thumbnail check (only the size and the first 24 bytes count).
std::vector<std::uint8_t> thumbnail(std::uint8_t fill) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                     'I',  'H', 'D', 'R', 0,    0,    0,    150,  0, 0, 0, 84};
    // The fill reaches only the bytes from 24 to 59, so pictures with different fills all pass the
    // check and still compare unequal.
    png.resize(60, fill);
    return png;
}

// Drives a thumbnail request through its three steps: armCardThumbnail makes it, frame() asks
// whether the current frame may be taken, and storeCameraThumbnail delivers the bytes. The live
// view and its field of view stand in for the viewport, and the two flags for the studio's
// condition. The request and the binding are global, so they are reset around each test.
class CardThumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        // One test calls SetUp again in its body, so cards from the earlier call must go first.
        cards.clear();
        for (int i = 0; i < 3; ++i) {
            CameraBookmark c;
            c.name = "Cam " + std::to_string(i);
            // Each card gets its own view and its own picture, so a mix-up of indices shows in the
            // results.
            c.camera.azimuth = 0.1f * static_cast<float>(i);
            c.fieldOfView = 40.0f + static_cast<float>(i);
            c.thumbnailPng = thumbnail(static_cast<std::uint8_t>(i));
            cards.push_back(c);
        }
        cameras::SavedCamerasBinding binding;
        // The binding points at fixture members, which is why TearDown replaces it with an empty
        // one.
        binding.cameras = &cards;
        binding.view = &live;
        binding.fieldOfView = &fieldOfView;
        binding.camerasChanged = [this] { ++cardsChanged; };
        cameras::bindSavedCameras(binding);
        cameras::initCameraLooks(true);
        cameras::resetCardThumbnails();
        // The first hook answers whether the studio is idle, the second whether a switch is
        // running. The last two stay empty.
        cameras::setCardThumbnailHooks({[this] { return idle; }, [this] { return switching; }, {}, {}});
    }
    void TearDown() override {
        cameras::resetCardThumbnails();
        cameras::bindSavedCameras({});
    }
    // The live view goes to the card's view.
    void lookThrough(std::size_t index) {
        // Pose and field of view are both copied, since a difference in either keeps the frame
        // from being taken.
        live = cards[index].camera;
        fieldOfView = cards[index].fieldOfView;
    }
    // A true answer does more than report: it is what lets the next storeCameraThumbnail call keep
    // its bytes.
    bool frame(std::uint32_t samples) { return live.needsCardThumbnail(fieldOfView, samples); }
    bool pending() const { return cameras::cardThumbnailRequest().pending; }

    std::vector<CameraBookmark> cards;
    CameraState live;
    float fieldOfView = 45.0f;
    bool idle = false, switching = false;
    int cardsChanged = 0;
    test_support::LogCapture log;
};

}  // namespace

TEST_F(CardThumbnails, AShownCardIsTakenAtEightSamplesOrWhenTheStudioIdlesAtItsLimit) {
    struct Case {
        std::uint32_t samples;
        bool idle, switching, taken;
    };
    // 7 samples are too few and 8 are enough, while an idle studio is content with 1. A running
    // switch blocks the frame even at 64 samples, idle or not.
    for (const Case& c : {Case{7, false, false, false}, Case{8, false, false, true}, Case{1, true, false, true},
                          Case{64, false, true, false}, Case{64, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "samples " << c.samples << " idle " << c.idle << " switch " << c.switching);
        // An earlier case may have stored the new picture, so the old one is put back.
        cards[1].thumbnailPng = thumbnail(1);
        idle = c.idle;
        switching = c.switching;
        cameras::armCardThumbnail(1, false);
        lookThrough(1);
        // Without this the log check could find the line of an earlier case where an empty result
        // is expected.
        log.clear();
        EXPECT_EQ(frame(c.samples), c.taken);
        // Called even when the frame was refused: those bytes must be dropped and the request must
        // stay open.
        cameras::storeCameraThumbnail(thumbnail(99));
        EXPECT_EQ(cards[1].thumbnailPng, thumbnail(c.taken ? 99 : 1));
        EXPECT_EQ(pending(), !c.taken);
        EXPECT_EQ(log.last("CAMERA THUMBNAIL"),
                  c.taken ? "CAMERA THUMBNAIL index=1 name=Cam 1 reason=shown samples=" + std::to_string(c.samples) : "");
    }
}

TEST_F(CardThumbnails, AnEditedRequestStaysEditedForItsCardAndEmptiesItWhenReplaced) {
    // Edited, then shown again: still "edited".
    cameras::armCardThumbnail(1, true);
    cameras::armCardThumbnail(1, false);
    lookThrough(1);
    ASSERT_TRUE(frame(8));
    cameras::storeCameraThumbnail(thumbnail(50));
    EXPECT_EQ(log.last("CAMERA THUMBNAIL"), "CAMERA THUMBNAIL index=1 name=Cam 1 reason=edited samples=8");

    // Edited, then another card before the capture: the first card's old thumbnail goes.
    cameras::armCardThumbnail(0, true);
    cameras::armCardThumbnail(2, false);
    EXPECT_TRUE(cards[0].thumbnailPng.empty());
    EXPECT_EQ(log.last("CAMERA THUMBNAIL stale"), "CAMERA THUMBNAIL stale index=0 name=Cam 0 reason=replaced");
    EXPECT_EQ(cameras::cardThumbnailRequest().index, 2u);
    EXPECT_FALSE(cameras::cardThumbnailRequest().edited);

    // A shown card replaced keeps its thumbnail.
    log.clear();
    cameras::armCardThumbnail(1, false);
    // Only an edited card has an outdated picture. This one was merely shown, so its thumbnail
    // still fits.
    EXPECT_EQ(cards[2].thumbnailPng, thumbnail(2));
    EXPECT_EQ(log.count("CAMERA THUMBNAIL"), 0u);

    // No such card: nothing changes.
    cameras::armCardThumbnail(3, true);
    // Index 3 is past the three cards, and the request for card 1 survives the attempt.
    EXPECT_EQ(cameras::cardThumbnailRequest().index, 1u);
}

TEST_F(CardThumbnails, AViewLeftStaysPendingAndReturningExactlyTakesIt) {
    cameras::armCardThumbnail(2, false);
    lookThrough(2);
    live.azimuth += 0.01f;
    // No number of samples makes up for a view that is off by 0.01.
    EXPECT_FALSE(frame(500));
    fieldOfView = cards[2].fieldOfView;
    lookThrough(2);
    fieldOfView += 1;
    EXPECT_FALSE(frame(500));
    // A live view that has moved only delays the request, unlike a change to the card itself,
    // which ends it.
    EXPECT_TRUE(pending());
    lookThrough(2);
    ASSERT_TRUE(frame(500));

    // The view moved between the decision and the picture: the picture is dropped, the
    // request stays for the next frame.
    live.distance += 1;
    // The view is compared again on delivery, because it was right at the decision but is now one
    // unit further away.
    cameras::storeCameraThumbnail(thumbnail(77));
    EXPECT_EQ(cards[2].thumbnailPng, thumbnail(2));
    EXPECT_TRUE(pending());
    lookThrough(2);
    ASSERT_TRUE(frame(500));
    cameras::storeCameraThumbnail(thumbnail(77));
    EXPECT_EQ(cards[2].thumbnailPng, thumbnail(77));
}

TEST_F(CardThumbnails, ARequestEndsWhenItsCardChangesOrItsLookIsNotShown) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing and receive the
        // card as an argument.
        void (*change)(CameraBookmark&);
        const char* reason;
    };
    const Case cases[] = {
        {"card moved", [](CameraBookmark& c) { c.camera.roll = 0.5f; }, "card-changed"},
        {"card zoomed", [](CameraBookmark& c) { c.fieldOfView = 60.0f; }, "card-changed"},
        // Its own exposure look, while the shared one is on screen.
        {"look not shown", [](CameraBookmark& c) { c.viewOverrides.post = LightingSettings{}; }, "look-not-shown"},
    };
    for (const Case& c : cases) {
        // Restores the cards and clears the request, since the case before changed card 1 and
        // emptied its thumbnail.
        SetUp();
        cameras::armCardThumbnail(1, true);
        lookThrough(1);
        // The card changes after it was armed and after the live view was copied from it, so the
        // request no longer describes the card.
        c.change(cards[1]);
        EXPECT_FALSE(frame(100)) << c.what;
        EXPECT_FALSE(pending()) << c.what;
        // The request was armed as edited, so ending it without a new picture also removes the
        // outdated one.
        EXPECT_TRUE(cards[1].thumbnailPng.empty()) << c.what;
        EXPECT_EQ(log.last("CAMERA THUMBNAIL stale"), std::string("CAMERA THUMBNAIL stale index=1 name=Cam 1 reason=") + c.reason)
            << c.what;
        log.clear();
    }

    // A request whose card is gone just ends.
    SetUp();
    cameras::armCardThumbnail(2, true);
    lookThrough(2);
    // Two cards remain and index 2 points past them, so there is no thumbnail to empty and no name
    // to log.
    cards.pop_back();
    EXPECT_FALSE(frame(100));
    EXPECT_FALSE(pending());
    EXPECT_EQ(log.count("CAMERA THUMBNAIL"), 0u);
}

TEST_F(CardThumbnails, AFailedPictureLeavesTheCardWithoutAThumbnailAndAnInvalidOneChangesNothing) {
    cameras::armCardThumbnail(0, false);
    lookThrough(0);
    ASSERT_TRUE(frame(8));
    // Empty bytes mean the picture failed. The request ends as well, so the next frame does not
    // try again.
    cameras::storeCameraThumbnail({});
    EXPECT_TRUE(cards[0].thumbnailPng.empty());
    EXPECT_FALSE(pending());
    EXPECT_EQ(log.last("CAMERA THUMBNAIL"), "CAMERA THUMBNAIL failed index=0 name=Cam 0 reason=shown");
    // Losing the thumbnail counts as a change to the cards and is reported once.
    EXPECT_EQ(cardsChanged, 1);

    cameras::armCardThumbnail(1, false);
    lookThrough(1);
    ASSERT_TRUE(frame(8));
    std::vector<std::uint8_t> tooBig = thumbnail(5);
    // This is one byte more than 64 KiB. The first 24 bytes still pass, so the size alone gets the
    // picture refused, and the old thumbnail stays.
    tooBig.resize(65537);
    cameras::storeCameraThumbnail(tooBig);
    EXPECT_EQ(cards[1].thumbnailPng, thumbnail(1));
    EXPECT_FALSE(pending());

    // A deleted card's request is dropped, nothing emptied.
    cameras::armCardThumbnail(2, true);
    // Even an edited request leaves the thumbnail alone here, while replacing such a request
    // empties it.
    cameras::dropCardThumbnail();
    EXPECT_FALSE(pending());
    EXPECT_EQ(cards[2].thumbnailPng, thumbnail(2));

    // Bytes offered without a decision asking for them are dropped.
    cameras::armCardThumbnail(2, false);
    cameras::storeCameraThumbnail(thumbnail(9));
    EXPECT_EQ(cards[2].thumbnailPng, thumbnail(2));
    EXPECT_TRUE(pending());
}

TEST(CameraPose, SevenFloatsComparedExactly) {
    const CameraState a;
    CameraState b = a;
    // The two zeros have different bits but compare equal as floats, so a comparison of raw memory
    // would fail here.
    b.roll = -0.0f;
    EXPECT_TRUE(a.samePose(b));  // 0 and -0
    b.explicitView = true;
    b.eye = {5, 5, 5};
    EXPECT_TRUE(a.samePose(b));  // the explicit view is not the pose
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Member pointers let one loop cover the four scalar values. The three focus axes below make
    // up the seven.
    float CameraState::*scalars[] = {&CameraState::azimuth, &CameraState::elevation, &CameraState::distance,
                                     &CameraState::roll};
    for (float CameraState::*member : scalars) {
        CameraState n = a;
        n.*member = nan;
        // NaN differs from itself, so a pose that contains one matches nothing, not even its own
        // copy.
        EXPECT_FALSE(n.samePose(n));
        EXPECT_FALSE(a.samePose(n));
    }
    for (int axis = 0; axis < 3; ++axis) {
        CameraState n = a;
        (axis == 0 ? n.focus.x : axis == 1 ? n.focus.y : n.focus.z) = nan;
        EXPECT_FALSE(n.samePose(n)) << axis;
        CameraState moved = a;
        (axis == 0 ? moved.focus.x : axis == 1 ? moved.focus.y : moved.focus.z) += 1.0f;
        // Moving one axis at a time shows that each of the three takes part in the comparison.
        EXPECT_FALSE(a.samePose(moved)) << axis;
    }
}
