// The expanded timeline editor painted on the headless backend at 1600 × 250 over a timeline
// that Python writes: the colours of the playhead, cards and keys by interpolation, the
// ruler's ticks, the row badges, the footer's words and a narrow window.
#include "ui/timeline/timeline_editor.h"

#include "animation/channel_table.h"
#include "animation/key_editing.h"
#include "animation/timeline_file.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Three shots of 2 s and three exposure keys, one per interpolation, at 1, 2 and 3 s.
const char* kTimelineWriter = R"(
import json
def shot(name):
    return {"name": name, "duration": 2.0, "fieldOfView": 50,
            "view": {"azimuth": 0.3, "elevation": 0.4, "distance": 6, "roll": 0, "focus": [0, 0, 0]}}
keys = [{"time": t, "value": v, "interp": i} for t, v, i in ((1, 0, "smooth"), (2, 1, "linear"), (3, 2, "step"))]
print(json.dumps({"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 240,
                  "shots": [shot("Hall"), shot("Kitchen"), shot("Porch")], "channels": {"exposure": keys}}))
)";


struct Painted {
    AnimationTimeline timeline;
    wl::WindowHandle parent = 0;
    std::unique_ptr<timeline::TimelineEditor> editor;
    std::unique_ptr<wl::Bitmap> image;

    Painted(AnimationTimeline t, int width) : timeline(std::move(t)) {
        wl::registerStandardControls();
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        editor = std::make_unique<timeline::TimelineEditor>(parent, 0, &timeline);
        editor->place(0, 0, width, 250);
        editor->setExpanded(true);
    }
    // Members are destroyed only after this body has run, so the editor is reset by hand;
    // otherwise it would outlive the window it was created in.
    ~Painted() {
        editor.reset();
        wl::destroyWindow(parent);
    }
    // Each call paints the whole editor into a new bitmap, so the pixel shows the state at that
    // moment and pointers into an earlier image are dead. Tests that scan many pixels call at(0,
    // 0) once and then read the image.
    std::uint32_t at(int x, int y) {
        image = std::make_unique<wl::Bitmap>(editor->width, editor->height);
        wl::Dc dc(*image, {0, 0}, {0, 0, editor->width, editor->height});
        editor->paint(dc);
        return image->pixel(x, y);
    }
};

AnimationTimeline pythonTimeline() { return readTimeline(peers::python(kTimelineWriter)); }

TEST(TimelinePaint, ColoursOfThePlayheadCardsAndKeys) {
    Painted p(pythonTimeline(), 1600);
    // The playhead and a smooth key share the colour 0xE87D0D, so the playhead stands at 5 s,
    // clear of the keys at 1, 2 and 3 s.
    p.editor->setTime(5.0, false);
    const int exposureRow = static_cast<int>(anim::trackRowOfChannel(*anim::findChannelByName("exposure")));
    // Rows are 56 px high and start at y = 60, so 88 is the middle of row 0; row 2 would have its
    // keys at 88 + 112 = 200.
    const int keyY = 88 + 56 * exposureRow;
    struct Probe {
        int x, y;
        std::uint32_t rgb;
        const char* what;
    };
    const wl::Rect card0 = p.editor->cardRect(0), card1 = p.editor->cardRect(1), move0 = p.editor->moveSegmentRect(0);
    const Probe probes[] = {
        {p.editor->timeToX(5.0), 150, 0xE87D0D, "playhead"},
        {card0.left + 20, 200, 0x4A3622, "even card"},
        {card1.left + 20, 200, 0x5C4024, "odd card"},
        {move0.left + 10, 189, 0xE87D0D, "move arrow"},
        {p.editor->timeToX(1.0), keyY, 0xE87D0D, "smooth key"},
        {p.editor->timeToX(2.0), keyY, 0xFFB869, "linear key"},
        {p.editor->timeToX(3.0), keyY, 0xABABAB, "step key"},
        {p.editor->strip.left + 2, 9, 0x1C1C1C, "strip"},
    };
    for (const Probe& probe : probes) EXPECT_EQ(p.at(probe.x, probe.y), probe.rgb) << probe.what;
}

TEST(TimelinePaint, AnEmptyTimelineWritesItsHintInTheStrip) {
    Painted p(AnimationTimeline{}, 1600);
    const wl::Rect s = p.editor->strip;
    p.at(0, 0);
    int text = 0;
    for (int y = s.top; y < s.bottom; ++y)
        for (int x = s.left + 8; x < s.right - 8; ++x) {
            const std::uint32_t v = p.image->pixel(x, y);
            // Grey text has equal red and blue and is brighter than 0x60. The strip's 0x1C and a
            // card's 0x4A3622, with red 0x4A against blue 0x22, both fail this.
            if (v != 0x1C1C1Cu && ((v >> 16) & 0xFF) == (v & 0xFF) && (v & 0xFF) > 0x60) ++text;
        }
    EXPECT_GT(text, 50) << "the grey hint";
    // The shots are added without telling the editor, so the next paint has to notice them by
    // itself.
    p.timeline.shots.resize(2);
    p.at(0, 0);
    EXPECT_EQ(p.image->pixel(s.left + 200, (s.top + s.bottom) / 2), 0x4A3622u) << "a shot's block, no hint";
}

TEST(TimelinePaint, RulerTicksFollowTheTimeDisplay) {
    // 2 units per frame at 30 fps: W = 1008 units for 504 frames without shots.
    AnimationTimeline t;
    t.fps = 30;
    t.endFrame = 503;
    Painted p(t, 1600);
    ASSERT_EQ(p.editor->trackWidth(), 1008);
    struct Case {
        std::uint8_t display;
        int frame;
        int tickTop;  // 51 major, 55 minor, 60 none
    };
    // Display 0 marks frames: 50 is major, 10 minor, 5 bare. Display 1 marks seconds: frame 60 is
    // 2 s and major, frame 12 is 0.4 s and minor, and frame 50, major before, is now bare.
    const Case cases[] = {{0, 50, 51}, {0, 10, 55}, {0, 5, 60}, {1, 60, 51}, {1, 12, 55}, {1, 50, 60}};
    for (const Case& c : cases) {
        p.timeline.editor.timeDisplay = c.display;
        const int x = p.editor->timeToX(c.frame / 30.0);
        const std::uint32_t colour = c.tickTop == 51 ? 0xABABAB : 0x525252;
        // Major ticks from y = 51 and minor ones from 55 both cross y = 57, so one sample there
        // tells them apart by colour, or finds the bare ruler.
        EXPECT_EQ(p.at(x, 57), c.tickTop == 60 ? 0x1C1C1Cu : colour) << int(c.display) << " " << c.frame;
        if (c.tickTop == 55) {
            // A minor tick starts below y = 53, which must still show the background.
            EXPECT_EQ(p.at(x, 53), 0x1C1C1Cu) << c.frame;
        }
    }
}

TEST(TimelinePaint, BadgesFollowTheRowMasks) {
    Painted p(pythonTimeline(), 1600);
    // Text is antialiased: orange pixels for the accent, light grey ones for the secondary text.
    auto badgeIn = [&](int row, bool orange) {
        const int top = 60 + 56 * row;
        p.at(0, 0);
        for (int y = top + 40; y < top + 54; ++y)
            for (int x = 291; x < 359; ++x) {
                const std::uint32_t v = p.image->pixel(x, y);
                const int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                if (orange ? (r > 0x80 && r > b + 0x40) : (r == g && g == b && r > 0x50)) return true;
            }
        return false;
    };
    // The masks are not in the order of the painted rows: entry 1, set in both, gives row 1 its
    // orange badge, while entry 0, set only in the second, gives row 2 its grey one.
    p.editor->setRowMasks({false, true, false, false, false}, {true, true, false, false, false});
    EXPECT_TRUE(badgeIn(1, true));    // Sun: own keys over the host's
    EXPECT_FALSE(badgeIn(1, false));
    EXPECT_TRUE(badgeIn(2, false));   // Cameras: host driven
    EXPECT_FALSE(badgeIn(2, true));
    EXPECT_FALSE(badgeIn(0, true));   // Scene: neither
    EXPECT_FALSE(badgeIn(0, false));
}

TEST(TimelinePaint, FooterWordsAndANarrowWindow) {
    AnimationTimeline t = pythonTimeline();
    t.shots.resize(1);
    t.channels = {};
    // With the channels cleared, this is the timeline's one key, which the footer counts in the
    // singular.
    t.channelKeys(*anim::findChannelByName("exposure")).push_back(ChannelKey{1.0, 0.0f});
    Painted p(t, 600);
    EXPECT_EQ(p.editor->footerText(), "1 key time  \xC2\xB7  1 camera  \xC2\xB7  add a second camera to move");
    EXPECT_EQ(p.editor->trackWidth(), 39);
    p.editor->setTime(p.editor->viewRange().end, false);
    EXPECT_EQ(p.editor->timeToX(p.editor->currentTime), 414);
    EXPECT_EQ(p.at(414, 150), 0xE87D0Du);
    // Past the end of the view the playhead must vanish: it may neither be drawn at its computed x
    // nor be held at the edge near 414.
    p.editor->setTime(p.editor->viewRange().end * 2, false);
    EXPECT_NE(p.at(p.editor->timeToX(p.editor->currentTime), 150), 0xE87D0Du);
    EXPECT_NE(p.at(416, 150), 0xE87D0Du);
}

// Playback repaints over a kept picture of everything that does not move with time: after
// each change, whether told to the editor or made to the timeline behind its back, the
// picture equals what a fresh editor paints directly (a DC with a moved origin keeps no
// picture) in the same state.
TEST(TimelinePaint, AKeptPictureFollowsEveryChange) {
    using Change = void (*)(timeline::TimelineEditor&, AnimationTimeline&);
    struct Case {
        const char* what;
        Change change;
    };
    const Case cases[] = {
        {"time moved", [](timeline::TimelineEditor& e, AnimationTimeline&) { e.setTime(3.5, false); }},
        {"key added", [](timeline::TimelineEditor&, AnimationTimeline& t) { anim::setChannelKey(t, 0, 4.0, 1.0f); }},
        {"shot renamed", [](timeline::TimelineEditor&, AnimationTimeline& t) { t.shots[1].name = "Attic"; }},
        {"shot selected", [](timeline::TimelineEditor& e, AnimationTimeline&) { e.selectShot(2); }},
        {"button hovered", [](timeline::TimelineEditor& e, AnimationTimeline&) { e.hoverButton = 3; }},
        {"shot view", [](timeline::TimelineEditor& e, AnimationTimeline& t) {
             t.editor.shotView = true;
             e.setTime(3.0, false);
         }},
    };
    const AnimationTimeline written = pythonTimeline();
    for (const Case& c : cases) {
        Painted kept(written, 1600), fresh(written, 1600);
        kept.editor->setTime(1.5, false);
        fresh.editor->setTime(1.5, false);
        // Painting before the change gives this editor a picture to keep. The fresh one is not
        // painted until after the change, so it has nothing stale to reuse.
        kept.at(0, 0);
        c.change(*kept.editor, kept.timeline);
        c.change(*fresh.editor, fresh.timeline);
        kept.at(0, 0);
        // The origin is moved one pixel to the right, so the bitmap needs 1601 columns to hold all
        // 1600 of the editor.
        wl::Bitmap direct(1601, 250);
        {
            wl::Dc dc(direct, {1, 0}, {0, 0, 1600, 250});
            fresh.editor->paint(dc);
        }
        int differing = 0;
        const std::uint32_t *a = kept.image->pixels(), *b = direct.pixels();
        // Column x of the kept picture matches column x + 1 of the direct one. Rows are found by
        // each bitmap's own stride because the widths differ, and the top byte is masked off, so
        // only colour counts.
        for (int y = 0; y < 250; ++y)
            for (int x = 0; x < 1600; ++x)
                differing += (a[y * kept.image->stride() + x] & 0xFFFFFF) != (b[y * direct.stride() + x + 1] & 0xFFFFFF);
        EXPECT_EQ(differing, 0) << c.what;
    }
}

}  // namespace
