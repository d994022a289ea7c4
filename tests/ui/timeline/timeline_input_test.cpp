// The timeline editor's editing input on the headless backend: key, card and move-length
// drags, the duration field, double clicks, the wheel, K, a lost capture and every item of
// the three context menus (picked through the menu chooser).
#include "ui/timeline/timeline_editor.h"

#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/themed_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Stays at 0 in this file, so a running playback does not move the playhead and every frame change
// comes from the input under test.
std::uint64_t fakeNow = 0;

// The editor together with records of what it reports: edits counts the changes, and keyed lists
// the row and time of each key it asks for. Keying is only recorded here; no key is added to the
// timeline.
struct Editor {
    AnimationTimeline timeline;
    wl::WindowHandle parent = 0;
    std::unique_ptr<timeline::TimelineEditor> editor;
    int edits = 0;
    std::vector<std::pair<int, double>> keyed;

    Editor() {
        wl::registerStandardControls();
        fakeNow = 0;
        wl::setClock([] { return fakeNow; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        wl::setWindowPos(parent, 0, 0, 1600, 250, 0);
        editor = std::make_unique<timeline::TimelineEditor>(parent, 0, &timeline);
        editor->place(0, 0, 1600, 250);
        editor->setExpanded(true);
        editor->onEdited = [this] { ++edits; };
        editor->onKeyRow = [this](std::uint8_t row, double t) { keyed.emplace_back(row, t); };
    }
    // The menu chooser is shared by all tests and may hold references to a test's locals, so it is
    // emptied before anything else goes.
    ~Editor() {
        timeline::timelineMenuChooser() = {};
        editor.reset();
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    // Gives every move 2 s and the range 10 s, then tells the editor that its timeline was changed
    // from outside. The tests need this before they ask for card and move rectangles.
    void addShots(int count) {
        for (int i = 0; i < count; ++i) {
            CameraShot s;
            s.name = "Cam" + std::to_string(i + 1);
            s.duration = 2.0;
            timeline.shots.push_back(s);
        }
        timeline.endFrame = 300;
        editor->timelineReloaded();
    }
    // The shots' numbers in their present order, such as 231. It cuts off the three letters of
    // Cam, so every shot needs a name of at least that length; substr throws on a shorter one.
    std::string order() const {
        std::string names;
        for (const CameraShot& s : timeline.shots) names += s.name.substr(3);
        return names;
    }
    int cardCentre(std::size_t i) const {
        const wl::Rect r = editor->cardRect(i);
        return (r.left + r.right) / 2;
    }
    // Lets the chooser answer every menu with this id until it is replaced. An id of 0 stands for
    // a menu closed without a choice.
    void pick(std::uint32_t id) {
        timeline::timelineMenuChooser() = [id](wl::MenuHandle) { return id; };
    }
};

TEST(TimelineInput, KeyDragMovesTheRowKeysOnlyBeyondTheTolerance) {
    struct Case {
        double to;
        double expectedKey;
        int edits;
    };
    const Case cases[] = {{1.0, 1.0, 0}, {2.0, 2.0, 1}};
    for (const Case& c : cases) {
        Editor e;
        // Pixels are coarser than the tolerance checked below: 2.0 s is drawn at x 778, which
        // reads back as about 1.999 s. Snapping to frames turns that into frame 60 and so into
        // exactly 2 s.
        e.timeline.editor.snap = 1;
        anim::setChannelKey(e.timeline, 20, 1.0, 1.0f);
        const int row = static_cast<int>(anim::trackRowOfChannel(20));
        const int y = 60 + row * 56 + 28;
        e.editor->leftPress({e.editor->timeToX(1.0), y}, false);
        // Mode 3 is the drag of a key, 4 that of a card and 5 that of a move's end. The asserts
        // make sure that the press took hold of the intended thing before the pointer moves.
        ASSERT_EQ(e.editor->dragMode, 3);
        e.editor->pointerMoved({e.editor->timeToX(c.to), y});
        e.editor->leftRelease();
        // Still one key: the drag moves it and leaves no copy behind.
        ASSERT_EQ(e.timeline.channelKeys(20).size(), 1u);
        EXPECT_NEAR(e.timeline.channelKeys(20)[0].time, c.expectedKey, 1e-9) << c.to;
        EXPECT_EQ(e.edits, c.edits) << c.to;
    }
}

TEST(TimelineInput, CardDragReorders) {
    struct Case {
        int dropAt;  // -1: 4 units right of the press; else between this card and the next
        const char* order;
    };
    // Between card 0 and 1 is insert position 1 (no change); after card 2 is position 3.
    const Case cases[] = {{-1, "123"}, {0, "123"}, {2, "231"}};
    for (const Case& c : cases) {
        Editor e;
        e.addShots(3);
        const int x0 = e.cardCentre(0);
        e.editor->leftPress({x0, 190}, false);
        ASSERT_EQ(e.editor->dragMode, 4);
        // Four units are too short to count as a drag. Otherwise the pointer ends 6 units past a
        // card's centre, which is the insert position after that card.
        const int to = c.dropAt < 0 ? x0 + 4 : e.cardCentre(static_cast<std::size_t>(c.dropAt)) + 6;
        e.editor->pointerMoved({to, 190});
        e.editor->leftRelease();
        // Position 3 is counted with the dragged card still in the row. Once card 1 is taken out,
        // it lands behind 2 and 3, which gives 231.
        EXPECT_EQ(e.order(), c.order) << c.dropAt;
        EXPECT_FALSE(e.editor->dropIndicator.valid);
    }
}

TEST(TimelineInput, LostCaptureDropsTheDrag) {
    Editor e;
    e.addShots(3);
    e.editor->leftPress({e.cardCentre(0), 190}, false);
    e.editor->pointerMoved({e.cardCentre(2) + 6, 190});
    // Losing the capture ends the drag without applying it, so the release that follows finds
    // nothing to drop and reports no edit.
    e.editor->captureLost();
    e.editor->leftRelease();
    EXPECT_EQ(e.order(), "123");
    EXPECT_EQ(e.edits, 0);
}

TEST(TimelineInput, MoveLengthDragAndTypedLengths) {
    {
        // Dragging the end handle sets the length by hand and turns even speed off.
        Editor e;
        e.addShots(2);
        e.timeline.shotSettings.evenSpeed = true;
        const wl::Rect r = e.editor->moveSegmentRect(0);
        // The right edge of the move is its handle, where a press starts the length drag and not a
        // card drag.
        e.editor->leftPress({r.right, 190}, false);
        ASSERT_EQ(e.editor->dragMode, 5);
        e.editor->pointerMoved({e.editor->timeToX(anim::shotSchedule(e.timeline)[0].holdEnd + 3.0), 190});
        // While dragged, the move is drawn to the pointer's length.
        const double holdEnd = anim::shotSchedule(e.timeline)[0].holdEnd;
        // Paints the whole editor into an image of its own and reads one pixel on the Cameras row,
        // so the drawing can be checked without a screen.
        auto paintedAt = [&](double t) {
            wl::Bitmap image(e.editor->width, e.editor->height);
            wl::Dc dc(image, {0, 0}, {0, 0, e.editor->width, e.editor->height});
            e.editor->paint(dc);
            return image.pixel(e.editor->timeToX(t), 195);
        };
        // 2.5 s lies past the stored end at 2 s and within the dragged 3 s, so only a paint that
        // uses the pointer's length has the move's colour there. It has to be sampled before the
        // release, which stores the new length.
        const std::uint32_t beyondTheOldEnd = paintedAt(holdEnd + 2.5);
        e.editor->leftRelease();
        EXPECT_EQ(beyondTheOldEnd, 0x4A3622u);
        // The 12.5 s view has about 78 units per second, so rounding the pointer to a whole unit
        // can shift the length by some 0.006 s.
        EXPECT_NEAR(e.timeline.shots[0].duration, 3.0, 0.01);
        EXPECT_FALSE(e.timeline.shotSettings.evenSpeed);
    }
    struct Case {
        const char* text;
        double duration;
    };
    // A trailing f means frames, so 75f at 30 fps is 2.5 s, and a comma works as the decimal
    // point. A negative length and text without a number leave the 2 s as they were; too large a
    // value is held to 3600.
    const Case cases[] = {{"75f", 2.5}, {"2,5", 2.5}, {"-1", 2.0}, {"x", 2.0}, {"9999", 3600.0}};
    for (const Case& c : cases) {
        Editor e;
        e.addShots(2);
        // A double click on the move opens its field; Enter in the field applies it.
        const wl::Rect r = e.editor->moveSegmentRect(0);
        e.editor->leftPress({(r.left + r.right) / 2, 190}, true);
        ASSERT_TRUE(e.editor->durationOpen);
        EXPECT_EQ(wl::getWindowText(e.editor->durationField), "2");
        wl::setWindowText(e.editor->durationField, c.text);
        // Enter goes to the field's own window, as it would while somebody types, so the field's
        // key handling is tested along with the parsing.
        wl::sendMessage(e.editor->durationField, wl::WM_KEYDOWN, wl::VK_RETURN, 0);
        EXPECT_FALSE(e.editor->durationOpen);
        EXPECT_DOUBLE_EQ(e.timeline.shots[0].duration, c.duration) << c.text;
    }
    {
        Editor e;
        e.addShots(2);
        e.editor->openDurationEdit(0);
        wl::setWindowText(e.editor->durationField, "5");
        // Escape closes the field without applying the 5, so the length stays at 2.
        wl::sendMessage(e.editor->durationField, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
        EXPECT_DOUBLE_EQ(e.timeline.shots[0].duration, 2.0);
    }
}

TEST(TimelineInput, DoubleClicksWheelAndK) {
    {
        Editor e;
        e.addShots(2);
        // Past the last card, on the Cameras row: no key.
        e.editor->leftPress({e.editor->trackRight() - 5, 190}, true);
        e.editor->leftRelease();
        EXPECT_TRUE(e.keyed.empty());
        // On the Scene row: keyed at the snapped time.
        e.editor->leftPress({e.editor->timeToX(1.0), 88}, true);
        ASSERT_EQ(e.keyed.size(), 1u);
        EXPECT_EQ(e.keyed[0].first, 0);
    }
    {
        Editor e;
        // With nothing selected K keys row 0, the Scene row, and counts as an edit.
        e.editor->keyDown('K');
        ASSERT_EQ(e.keyed.size(), 1u);
        EXPECT_EQ(e.keyed[0].first, 0);
        EXPECT_EQ(e.edits, 1);
    }
    {
        Editor e;
        e.editor->startPlayback();
        // Turning the wheel down goes one frame forward, turning it up one back, and playback
        // keeps running. The two steps up from frame 1 end at 0, because the playhead stops at the
        // start of the range.
        e.editor->wheel(-120);
        EXPECT_EQ(e.editor->currentFrame(), 1);
        EXPECT_TRUE(e.editor->playing);
        e.editor->wheel(120);
        e.editor->wheel(120);
        EXPECT_EQ(e.editor->currentFrame(), 0);
    }
}

TEST(TimelineInput, KeyMenuItems) {
    struct Case {
        std::uint32_t id;
        std::uint32_t modes;  // packed modes at the key afterwards; kNoKeyModes when deleted
    };
    // Items 1 to 3 set the mode to 0, 1 or 2. Items 4 and 5 each turn on one flag and keep the
    // mode, 6 deletes the key, and 0 changes nothing.
    const Case cases[] = {
        {1, anim::packKeyModes(true, 0, false, false)}, {2, anim::packKeyModes(true, 1, false, false)},
        {3, anim::packKeyModes(true, 2, false, false)}, {4, anim::packKeyModes(true, 1, true, false)},
        {5, anim::packKeyModes(true, 1, false, true)},  {6, anim::kNoKeyModes},
        {0, anim::packKeyModes(true, 1, false, false)},
    };
    for (const Case& c : cases) {
        Editor e;
        anim::setChannelKey(e.timeline, 20, 1.0, 1.0f);
        // Puts the key into mode 1 first, so that a mode kept by items 4 and 5 or by a closed menu
        // can be told from one that was set.
        anim::setKeyModesAt(e.timeline, anim::TrackRow::scene, 1.0, anim::setMode(1), anim::kKeepMode,
                            anim::kKeepMode, 1e-6);
        e.pick(c.id);
        // A right click on the key selects it and shows the menu.
        e.editor->rightRelease({e.editor->timeToX(1.0), 88}, {0, 0});
        EXPECT_EQ(anim::keyModesAt(e.timeline, anim::TrackRow::scene, 1.0, 1e-6), c.modes) << c.id;
    }
}

TEST(TimelineInput, MoveMenuItems) {
    struct Case {
        std::uint32_t id;
        double duration;
        bool cut;
        std::uint8_t ease;
    };
    // Ids from 100 set a length, 0.5 s for the first and 15 s for 108; 3 makes the move a cut and
    // 2 undoes that; 200 to 204 set eases 0 to 4.
    const Case cases[] = {
        {100, 0.5, false, 0}, {108, 15.0, false, 0}, {3, 2.0, true, 0},     {2, 2.0, false, 0},
        {200, 2.0, false, 0}, {201, 2.0, false, 1},  {202, 2.0, false, 2},  {203, 2.0, false, 3},
        {204, 2.0, false, 4}, {0, 2.0, false, 0},
    };
    for (const Case& c : cases) {
        Editor e;
        e.addShots(2);
        // Items 2 and 200 lead to values that a new shot already has. The shot is moved away from
        // them first, so that the item has something to change.
        if (c.id == 2) e.timeline.shots[0].cut = true;
        if (c.id == 200) e.timeline.shots[0].ease = 3;
        e.pick(c.id);
        const wl::Rect r = e.editor->moveSegmentRect(0);
        e.editor->rightRelease({(r.left + r.right) / 2, 190}, {0, 0});
        EXPECT_DOUBLE_EQ(e.timeline.shots[0].duration, c.duration) << c.id;
        EXPECT_EQ(e.timeline.shots[0].cut, c.cut) << c.id;
        EXPECT_EQ(e.timeline.shots[0].ease, c.ease) << c.id;
    }
    {
        // Item 1 opens the field; a cut greys the five eases.
        Editor e;
        e.addShots(2);
        e.timeline.shots[0].cut = true;
        std::vector<ThemedMenuItem> items;
        // Reads the entries while the menu is open, then answers with item 1.
        timeline::timelineMenuChooser() = [&](wl::MenuHandle menu) {
            items = readThemedMenuItems(menu);
            return 1u;
        };
        e.editor->showMoveMenu(0);
        EXPECT_TRUE(e.editor->durationOpen);
        int greyedEases = 0;
        // Each comparison adds 1 when it holds, so the sum counts the greyed entries among the
        // five eases.
        for (const ThemedMenuItem& item : items) greyedEases += item.id >= 200 && item.id <= 204 && item.disabled;
        EXPECT_EQ(greyedEases, 5);
        // The bytes are the UTF-8 form of an arrow: the heading names the shot the move leaves and
        // the one it reaches.
        EXPECT_EQ(items[0].label, "Cam1 \xE2\x86\x92 Cam2");
    }
}

TEST(TimelineInput, CameraPathMenuItems) {
    struct Case {
        std::uint32_t id;
        std::size_t card;
        const char* order;
        double holdOfCam2;
        int added;
    };
    // Ids from 100 set the hold of the clicked card. Items 1 and 2 move it one place earlier or
    // later and do nothing at the ends, 3 deletes it and 7 deletes all. Item 4 asks for the
    // current view to be added behind the card, so card 1 gives position 2. An added of -1 means
    // that nobody was asked. Where Cam2 is gone, its hold is not compared.
    const Case cases[] = {
        {106, 1, "123", 10.0, -1}, {100, 1, "123", 0.0, -1}, {1, 1, "213", 1.0, -1}, {1, 0, "123", 1.0, -1},
        {2, 1, "132", 1.0, -1},    {2, 2, "123", 1.0, -1},   {3, 1, "13", 0.0, -1},  {7, 1, "", 0.0, -1},
        {4, 1, "123", 1.0, 2},     {0, 1, "123", 1.0, -1},
    };
    for (const Case& c : cases) {
        Editor e;
        e.addShots(3);
        // A hold that differs from both values the menu sets here, 0 and 10, so an untouched one
        // can be recognised.
        e.timeline.shots[1].hold = 1.0;
        int added = -1;
        e.editor->onAddCurrentView = [&](std::size_t at) { added = static_cast<int>(at); };
        e.pick(c.id);
        e.editor->rightRelease({e.cardCentre(c.card), 190}, {0, 0});
        EXPECT_EQ(e.order(), c.order) << c.id;
        // Cam2 is looked up by name because the items change its index.
        for (const CameraShot& s : e.timeline.shots) {
            if (s.name == "Cam2") {
                EXPECT_DOUBLE_EQ(s.hold, c.holdOfCam2) << c.id;
            }
        }
        EXPECT_EQ(added, c.added) << c.id;
    }
    {
        // "Add all cameras", "Send flight…" for a card with a recorded flight, and "Even out
        // speed" greyed below three shots.
        Editor e;
        e.addShots(2);
        e.timeline.shots[1].flight.resize(3);
        int all = 0;
        // No shot has this index, so a sender that was never called cannot pass for one called
        // with card 1.
        std::size_t sent = 99;
        e.editor->onAddAllCameras = [&] { ++all; };
        e.editor->onSendFlight = [&](std::size_t c) { sent = c; };
        e.pick(5);
        e.editor->showCameraMenu({1, true}, 2);
        e.pick(8);
        e.editor->showCameraMenu({1, true}, 2);
        EXPECT_EQ(all, 1);
        EXPECT_EQ(sent, 1u);
        std::vector<ThemedMenuItem> items;
        // Answers with item 6 although it is greyed. The edit count must not change, so picking it
        // has to do nothing with only two shots.
        timeline::timelineMenuChooser() = [&](wl::MenuHandle menu) {
            items = readThemedMenuItems(menu);
            return 6u;
        };
        const int edits = e.edits;
        e.editor->showCameraMenu({}, 0);
        EXPECT_EQ(e.edits, edits);
        for (const ThemedMenuItem& item : items) {
            if (item.id == 6) {
                EXPECT_TRUE(item.disabled);
            }
        }
    }
}

}  // namespace

namespace {

TEST(TimelineInput, MoveHandleShowsTheSizingPointer) {
    Editor e;
    e.addShots(2);
    // The pointer goes through the window layer here and not straight into the editor as in the
    // other tests, so both windows have to be visible.
    wl::showWindow(e.parent, wl::SW_SHOW);
    e.editor->setVisible(true);
    const wl::Rect r = e.editor->moveSegmentRect(0);
    auto pointAt = [&](int x) {
        // Injected input takes screen coordinates and only waits in the queue. The loop below
        // dispatches it all, so the editor has set its pointer shape before it is read.
        wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(e.editor->window, {x, 190}));
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
        return wl::currentCursor();
    };
    // Over the handle at the move's right edge the pointer shows that it can be dragged sideways;
    // in the middle of the move it stays an arrow.
    EXPECT_EQ(pointAt(r.right), wl::PointerShape::sizeWE);
    EXPECT_EQ(pointAt((r.left + r.right) / 2), wl::PointerShape::arrow);
}

}  // namespace
