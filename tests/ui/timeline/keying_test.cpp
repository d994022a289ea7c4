// Keying from the studio's numeric rows: the marker sets and removes a key at the snapped
// frame with its status message, the sun hour brings the day along, edits re-key only
// animated values, the arrows, the exposure time list, and failures of the key lists.
#include "ui/timeline/keying.h"

#include "animation/key_editing.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/numeric_row.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_animation.h"
#include "ui/timeline/timeline_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr int kExposure = 20;  // bound to the exposure word of the lighting settings
// Positions in the timeline's channel list, which is how keys() uses them.
constexpr int kHour = 69, kDay = 68;

// A window with three numeric rows and an animation panel around them. The rows point at the same
// members that the host callbacks hand out, so a test changes a member to stand for an edit of the
// row. The object must therefore stay in place while its windows exist.
struct Keying {
    LightingSettings lighting{};
    SunLocation sun;
    float shutter = 1.0f / 125;
    std::vector<std::string> statuses;
    wl::WindowHandle parent = 0, exposureRow = 0, hourRow = 0, shutterRow = 0;

    Keying() {
        wl::registerStandardControls();
        // A clock that stands still keeps the timeline at the time a test sets with at().
        wl::setClock([] { return std::uint64_t{0}; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        exposureRow = createNumericRow(parent, {}, "Exposure", " EV", &lighting[0], -16, 16, 0.1f, false, false);
        hourRow = createNumericRow(parent, {}, "Hour", "", &sun.hour, 0, 24, 0.1f, false, false);
        shutterRow = createNumericRow(parent, {}, "Exposure time", " s", &shutter, 0, 1, 0.001f, false, false);
        timeline::AnimationPanelHost& host = timeline::animationPanelHost();
        // Drops whatever hooks an earlier test left before the ones used here are filled in.
        host = {};
        host.mainWindow = [this] { return parent; };
        host.liveLighting = [this] { return &lighting; };
        host.sunDate = [this] { return &sun; };
        host.shutterTime = [this] { return &shutter; };
        host.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        // Comes last, once the rows and the host callbacks it may use are in place.
        timeline::buildAnimationPanel(StudioProject{});
    }
    // The timer is stopped first, as its ticks could otherwise use the host callbacks that the
    // next line clears.
    ~Keying() {
        timeline::stopAnimationTimer();
        timeline::animationPanelHost() = {};
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    AnimationTimeline& timeline() { return timeline::animationPanelState().timeline; }
    // Sets the time as given, so a test can stand between two frames, as with 1.234 below.
    void at(double t) { timeline::animationPanelState().editor->setTime(t, false); }
    double now() { return timeline::animationPanelState().editor->currentTime; }
    std::vector<ChannelKey>& keys(int channel) { return timeline().channels[static_cast<std::size_t>(channel)]; }
};

// Making the exposure, hour and exposure time rows in the constructor is enough for them to be
// found; nothing registers them by hand.
TEST(Keying, RowsCarryTheirChannels) {
    Keying k;
    EXPECT_EQ(timeline::keyableRows().size(), 3u);
}

TEST(Keying, MarkerSetsAndRemovesAKeyAtTheSnappedFrame) {
    Keying k;
    k.lighting[0] = 1.5f;
    k.at(1.234);
    // State 0 means the channel has no key; 2 means there is a key at the current frame.
    EXPECT_EQ(timeline::channelKeyState(kExposure), 0);
    // The last argument chooses the action: 0 sets or removes the key, 1 jumps to the next key and
    // -1 to the previous one.
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    ASSERT_EQ(k.keys(kExposure).size(), 1u);
    // The timeline runs at 30 fps: 1.234 s is frame 37.02, which snaps to 37, so the key lies at
    // 37 / 30 = 1.2333 s.
    EXPECT_DOUBLE_EQ(k.keys(kExposure)[0].time, 37.0 / 30.0);
    EXPECT_EQ(k.keys(kExposure)[0].value, 1.5f);
    EXPECT_EQ(k.statuses.back(), "Key set: Exposure at 1.23 s (Cameras track).");
    EXPECT_EQ(timeline::channelKeyState(kExposure), 2);
    // The same call now removes the key, because the time still snaps to the frame that holds it.
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    EXPECT_TRUE(k.keys(kExposure).empty());
    EXPECT_EQ(k.statuses.back(), "Key removed: Exposure at 1.23 s (Cameras track).");
}

TEST(Keying, RemovingTheLastKeyLetsTheHeldHostValueIn) {
    Keying k;
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    // A keyed channel wins over the live host: the exposure is taken out of the message, leaving
    // "{}", and the lighting keeps its value. The 2.5 is held back, not lost.
    EXPECT_EQ(timeline::applyLivePrecedence(R"({"exposure":2.5})"), "{}");
    EXPECT_EQ(k.lighting[0], 0.0f);
    // With its last key gone the channel is no longer animated, so the held 2.5 is written to the
    // lighting without a new message from the host.
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    EXPECT_EQ(k.lighting[0], 2.5f);
}

// A click on the diamond keys the row's value: in a labelled row the cells sit left of the
// box (at half the width), in a row without a label (the viewport bar's exposure) at its left end.
TEST(Keying, ClickingTheDiamondKeysLabelledAndBareRows) {
    Keying k;
    // Bound to the same exposure value as the labelled row, so both rows key the same channel.
    const wl::WindowHandle bare = createNumericRow(k.parent, {}, "", " EV", &k.lighting[0], -16, 16, 0.1f, false, false);
    // The other tests call keyButtonClicked directly; here the click arrives as mouse messages to
    // the row, so the hooks have to be installed.
    timeline::installKeyableRowHooks();
    // At width 300 the box starts at 150 and the cells 50 to its left, at 100; the diamond is hit
    // 22 further on, at 122. Without a label the cells start at 2, which puts the diamond at 24.
    const struct {
        wl::WindowHandle row;
        int width, diamondX;
    } cases[] = {{k.exposureRow, 300, 150 - 50 + 22}, {bare, 110, 2 + 22}};
    for (const auto& c : cases) {
        wl::moveWindow(c.row, 0, 0, c.width, 32, true);
        // A click needs both messages at the same point; y = 16 is the middle of the row's 32
        // pixels.
        const auto click = [&] {
            wl::sendMessage(c.row, wl::WM_LBUTTONDOWN, 0, wl::makeLong(c.diamondX, 16));
            wl::sendMessage(c.row, wl::WM_LBUTTONUP, 0, wl::makeLong(c.diamondX, 16));
        };
        click();
        EXPECT_EQ(k.keys(kExposure).size(), 1u) << c.width;
        click();
        EXPECT_TRUE(k.keys(kExposure).empty()) << c.width;
    }
}

TEST(Keying, SunHourBringsTheDayOfTheYearAlong) {
    Keying k;
    k.sun.month = 2;
    k.sun.day = 3;
    timeline::keyButtonClicked(k.hourRow, kHour, 0);
    ASSERT_EQ(k.keys(kHour).size(), 1u);
    ASSERT_EQ(k.keys(kDay).size(), 1u);
    // 3 February is day 31 + 3 = 34. The day is keyed with the hour although its own row was not
    // clicked, and the status names the hour alone.
    EXPECT_EQ(k.keys(kDay)[0].value, 34.0f);
    EXPECT_EQ(k.statuses.back(), "Key set: Hour at 0.00 s (Sun track).");
    // Removing the hour key takes the day key with it, so no day key is left behind on its own.
    timeline::keyButtonClicked(k.hourRow, kHour, 0);
    EXPECT_TRUE(k.keys(kHour).empty());
    EXPECT_TRUE(k.keys(kDay).empty());
}

TEST(Keying, EditsReKeyOnlyAnimatedValues) {
    Keying k;
    k.lighting[0] = 2.0f;
    // With no key on the channel an edit stays a plain edit; the first key has to come from the
    // marker.
    timeline::keyableValueChanged(k.exposureRow, kExposure);
    EXPECT_TRUE(k.keys(kExposure).empty());
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    k.lighting[0] = 3.0f;
    timeline::keyableValueChanged(k.exposureRow, kExposure);  // same frame: replaced
    ASSERT_EQ(k.keys(kExposure).size(), 1u);
    EXPECT_EQ(k.keys(kExposure)[0].value, 3.0f);
    k.at(2.0);
    k.lighting[0] = -1.0f;
    timeline::keyableValueChanged(k.exposureRow, kExposure);
    // At a new time the edit adds a key. Keys are in time order, so the one at 2.0 s has index 1.
    ASSERT_EQ(k.keys(kExposure).size(), 2u);
    EXPECT_EQ(k.keys(kExposure)[1].value, -1.0f);
}

TEST(Keying, ArrowsJumpBetweenKeysAndStopAtTheEnds) {
    Keying k;
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    k.at(2.0);
    // Leaves keys at 0 and 2 s with the time on the later one, so the next jump forward has
    // nowhere to go and must leave the time alone.
    timeline::keyButtonClicked(k.exposureRow, kExposure, 0);
    timeline::keyButtonClicked(k.exposureRow, kExposure, 1);  // no key after the last
    EXPECT_DOUBLE_EQ(k.now(), 2.0);
    timeline::keyButtonClicked(k.exposureRow, kExposure, -1);
    EXPECT_DOUBLE_EQ(k.now(), 0.0);
    timeline::keyButtonClicked(k.exposureRow, kExposure, -1);  // no key before the first
    EXPECT_DOUBLE_EQ(k.now(), 0.0);
}

TEST(Keying, ExposureTimeRowKeysTheShutterList) {
    Keying k;
    k.at(0.5);
    timeline::keyButtonClicked(k.shutterRow, timeline::kExposureTimeChannel, 0);
    // Exposure time keys live in the timeline's own shutter list, not among the channels, but the
    // same calls and states apply to them.
    ASSERT_EQ(k.timeline().shutter.size(), 1u);
    EXPECT_EQ(k.timeline().shutter[0].value, 1.0f / 125);
    EXPECT_EQ(k.statuses.back(), "Key set: Exposure time at 0.50 s (Cameras track).");
    EXPECT_EQ(timeline::channelKeyState(timeline::kExposureTimeChannel), 2);
    k.shutter = 1.0f / 30;
    timeline::keyableValueChanged(k.shutterRow, timeline::kExposureTimeChannel);
    // The time is still 0.5 s, so the edit replaces the value of the existing key.
    EXPECT_EQ(k.timeline().shutter[0].value, 1.0f / 30);
}

TEST(Keying, FailingKeyListsAreReportedAndEarlierKeysStay) {
    Keying k;
    // A full day-of-year track: the hour key goes in, its day key cannot.
    for (std::size_t i = 0; i < kMaxTrackKeys; ++i)
        k.keys(kDay).push_back({10.0 + static_cast<double>(i), 100.0f, 2, false, false});
    // The filler keys start at 10 s, so at 1 s the day needs a new key and cannot replace one.
    k.at(1.0);
    timeline::keyButtonClicked(k.hourRow, kHour, 0);
    EXPECT_EQ(k.statuses.back(), "Too many keys in a track");
    // The hour is keyed before the day, and it stays when the day is refused.
    EXPECT_EQ(k.keys(kHour).size(), 1u);
    // A shutter time that is not a number cannot be keyed.
    timeline::keyButtonClicked(k.shutterRow, timeline::kExposureTimeChannel, 0);
    // The key just set at 1 s makes the shutter animated, so this edit at 2 s does try to add a
    // key and meets the number check. The earlier key is left as it was.
    k.at(2.0);
    k.shutter = std::numeric_limits<float>::quiet_NaN();
    timeline::keyableValueChanged(k.shutterRow, timeline::kExposureTimeChannel);
    EXPECT_EQ(k.statuses.back(), "Key time and value must be finite");
    EXPECT_EQ(k.timeline().shutter.size(), 1u);
}

}  // namespace
