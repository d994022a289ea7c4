// Shots made from the studio: the cameras-track status, drops on and off the Cameras row,
// adding all saved cameras, shots following their camera, and the camera path log line.
#include "ui/timeline/shots_from_cameras.h"

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A window of 1600 x 900 with an animation bar and a list of saved cameras. The host and the
// camera binding point at members, so the object must stay in place until the destructor has
// cleared both.
struct Shots {
    LightingSettings lighting{};
    CameraState camera;
    std::vector<CameraBookmark> saved;
    std::vector<std::string> statuses;
    wl::WindowHandle parent = 0;

    Shots() {
        wl::registerStandardControls();
        wl::setClock([] { return std::uint64_t{0}; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        wl::setWindowPos(parent, 0, 0, 1600, 900, 0);
        timeline::AnimationPanelHost& host = timeline::animationPanelHost();
        host = {};
        host.mainWindow = [this] { return parent; };
        host.liveLighting = [this] { return &lighting; };
        host.liveCamera = [this] { return &camera; };
        host.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        // Uses the size given to the window above, so the bar has real rectangles again after it
        // opens or closes.
        host.relayout = [] { timeline::layoutAnimationBar(1600, 900, 0, 0); };
        cameras::SavedCamerasBinding b;
        b.cameras = &saved;
        cameras::bindSavedCameras(b);
        // The panel is built after the host and the cameras are bound, and laid out after that;
        // the drop test reads its rectangles.
        timeline::buildAnimationPanel(StudioProject{});
        timeline::layoutAnimationBar(1600, 900, 0, 0);
    }
    ~Shots() {
        cameras::bindSavedCameras({});
        timeline::stopAnimationTimer();
        timeline::animationPanelHost() = {};
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    AnimationTimeline& timeline() { return timeline::animationPanelState().timeline; }
    timeline::TimelineEditor& editor() { return *timeline::animationPanelState().editor; }
    // Fills the saved list alone; a shot appears when a test asks for one.
    void addCamera(const std::string& name, float azimuth) {
        CameraBookmark c;
        c.name = name;
        c.camera.azimuth = azimuth;
        saved.push_back(c);
    }
};

TEST(ShotsFromCameras, StatusElidesAfterSixShots) {
    Shots s;
    for (int i = 1; i <= 7; ++i) s.addCamera("C" + std::to_string(i), 0.1f * static_cast<float>(i));
    // Leaves exactly six cameras, the largest number that is listed without an ellipsis.
    s.saved.pop_back();
    timeline::addAllCamerasAsShots();
    ASSERT_EQ(s.timeline().shots.size(), 6u);
    // Compares the start of the status; what stands in the brackets is left open.
    EXPECT_EQ(s.statuses.back().rfind("Cameras track: C1 → C2 → C3 → C4 → C5 → C6  (", 0), 0u) << s.statuses.back();
    EXPECT_EQ(s.statuses.back().find("…"), std::string::npos);
    s.addCamera("C7", 0.7f);
    // Position 99 lies far beyond the six shots and is accepted; the first six keep their order,
    // so the new one goes to the end.
    ASSERT_TRUE(timeline::addSavedCameraAsShot(6, 99));
    EXPECT_EQ(s.statuses.back().rfind("Cameras track: C1 → C2 → C3 → C4 → C5 → C6 → …  (", 0), 0u) << s.statuses.back();
    EXPECT_EQ(s.statuses.back().back(), ')');
    // Seven cameras have the indices 0 to 6, so 7 names none and is refused.
    EXPECT_FALSE(timeline::addSavedCameraAsShot(7, 0));
}

TEST(ShotsFromCameras, NoSavedCamerasSaysWhereToSaveThem) {
    Shots s;
    timeline::addAllCamerasAsShots();
    EXPECT_EQ(s.statuses.back(), "Save cameras in the Camera lister first.");
    EXPECT_TRUE(s.timeline().shots.empty());
}

TEST(ShotsFromCameras, DropOutsideTheCamerasRowOnlyHidesTheIndicator) {
    Shots s;
    s.addCamera("Hall", 0.3f);
    timeline::addAllCamerasAsShots();
    const wl::Rect strip = s.editor().strip;
    // Drop points are in screen coordinates; this is the middle of the collapsed bar's strip. The
    // last argument of the drop call is false while dragging and true on release.
    const wl::Point onStrip =
        wl::clientToScreen(s.editor().window, {(strip.left + strip.right) / 2, (strip.top + strip.bottom) / 2});
    timeline::dropSavedCameraOnTimeline(0, onStrip, false);  // dragging over the collapsed bar opens it
    ASSERT_TRUE(s.editor().expanded);
    // Converted after the bar has opened, since the result depends on where its window is at that
    // moment.
    const wl::Point inside = wl::clientToScreen(s.editor().window, {800, 100});
    timeline::dropSavedCameraOnTimeline(0, inside, false);
    EXPECT_TRUE(s.editor().dropIndicator.valid);
    // A release far outside the window takes the indicator away and adds nothing: the one shot
    // from the start remains.
    timeline::dropSavedCameraOnTimeline(0, {-5000, -5000}, true);
    EXPECT_FALSE(s.editor().dropIndicator.valid);
    EXPECT_EQ(s.timeline().shots.size(), 1u);
    timeline::dropSavedCameraOnTimeline(0, inside, true);
    EXPECT_EQ(s.timeline().shots.size(), 2u);
    EXPECT_FALSE(s.editor().dropIndicator.valid);
}

TEST(ShotsFromCameras, ShotsOfACameraFollowItButFlightsKeepTheirView) {
    Shots s;
    s.addCamera("Hall", 0.3f);
    timeline::addAllCamerasAsShots();
    CameraShot flight = s.timeline().shots[0];
    // Two entries in its flight are what set this copy apart; it still comes from the same camera
    // as the first shot.
    flight.flight.resize(2);
    s.timeline().shots.push_back(flight);
    const CameraView flown = flight.view;
    s.saved[0].camera.azimuth = 1.2f;
    s.saved[0].fieldOfView = 30.0f;
    // The call comes after the card has been edited and copies its view into the plain shot, field
    // of view included.
    timeline::cameraPathFollowCard(s.saved[0]);
    EXPECT_EQ(s.timeline().shots[0].view.azimuth, 1.2f);
    EXPECT_EQ(s.timeline().shots[0].view.fieldOfView, 30.0f);
    EXPECT_EQ(s.timeline().shots[1].view, flown);
}

TEST(ShotsFromCameras, FollowingIsOffOnlyForTheOneCharacterZero) {
    // The text is compared whole and not read as a number, so "00" leaves following on, as do an
    // empty and an unset value.
    const std::pair<const char*, bool> cases[] = {{nullptr, true}, {"", true}, {"0", false}, {"00", true}, {"1", true}};
    for (const auto& [value, on] : cases) EXPECT_EQ(timeline::pathFollowsCameraFromValue(value), on) << (value ? value : "unset");
}

// True when the text is whole UTF-8 (no character cut in two).
bool wholeUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: for € it is 0xE2, and 0xE2 >> 4 is 14, so 3 bytes. A
        // continuation byte or an invalid one in this place gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A length of 0 has to end the loop here, as i would not move on; the second test catches
        // a character cut off by the end of the text.
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(ShotsFromCameras, CameraPathLineCutsLongNamesOnACharacter) {
    Shots s;
    std::string longName;
    // The piece opens with " [0 ", four bytes, and each € takes three, so characters start at 4, 7
    // and so on up to 157. That one covers bytes 157 to 159, and a cut by bytes inside it would
    // leave broken UTF-8.
    for (int i = 0; i < 70; ++i) longName += "€";  // bytes 158 and 159 of its piece fall inside characters
    s.addCamera(longName, 0.3f);
    s.addCamera("Kitchen", 0.6f);
    timeline::addAllCamerasAsShots();
    const std::string line = timeline::cameraPathLine();
    EXPECT_TRUE(wholeUtf8(line));
    const std::size_t first = line.find(" [0 "), second = line.find(" [1 Kitchen d=");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // The name alone has 210 bytes, so the piece must have been shortened, and it still has to end
    // with its bracket before the next one begins.
    EXPECT_LE(second - first, 159u);
    EXPECT_EQ(line[second - 1], ']');
    EXPECT_EQ(line.rfind("CAMERA PATH cameras=2 end=", 0), 0u);
    EXPECT_EQ(line.back(), ']');
}

}  // namespace
