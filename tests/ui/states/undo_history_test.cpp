// The undo history against a small fake studio: records, merging (timed by the input that
// made a step), the cap, forgetting what changed outside brackets or inside an unrecorded
// change, undo and redo, and the restore's host locks, light failures and card thumbnails.
#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_history.h"

namespace {

// Holds the live values the undo hooks read and write, the two switches that make a light restore
// fail, and the time the fake clock returns.
struct FakeStudio {
    LightingSettings lighting;
    CameraState camera;
    std::vector<CameraBookmark> cards;
    std::vector<LightOverride> lights;
    std::vector<ViewerLight> viewerLights;
    bool lightsLocked = false, lightsThrow = false;
    std::string status;
    std::uint64_t nowMs = 1000;
};

class UndoHistory : public ::testing::Test {
protected:
    FakeStudio studio;

    void SetUp() override {
        // Merging depends on time, so the clock is the studio's own number and moves only when a
        // test changes it.
        wl::setClock([this] { return studio.nowMs; });
        UndoStudioHooks h;
        // Fills a snapshot of everything this fake studio can change; a record comes from the
        // difference between two of these.
        h.take = [this](UndoSnapshot& s) {
            s.settings = studio.lighting;
            s.parts.cameraRoll = studio.camera.roll;
            s.parts.cameraView = studio.camera;
            s.parts.cameraCards = shareList(studio.cards);
            s.parts.lightLister = shareList(studio.lights);
            s.parts.viewerLights = shareList(studio.viewerLights);
        };
        // The value arrives as raw bits, so a restored float is exactly the one recorded.
        h.setWord = [this](int word, std::uint32_t bits) { studio.lighting[word] = std::bit_cast<float>(bits); };
        h.cameraExists = [] { return true; };
        // Roll is recorded apart from the view and written by its own hook, so restoring a view
        // must leave the current roll alone.
        h.setCameraViewKeepRoll = [this](const CameraState& c) {
            const float roll = studio.camera.roll;
            studio.camera = c;
            studio.camera.roll = roll;
        };
        h.setCameraRoll = [this](float roll) { studio.camera.roll = roll; };
        h.setCameraCards = [this](std::vector<CameraBookmark> cards) { studio.cards = std::move(cards); };
        h.lightsLockedToHost = [this] { return studio.lightsLocked; };
        h.hostDisplayName = [] { return std::string("Modeller"); };
        // Throws before assigning, so a failed restore leaves the fake light list as it was.
        h.restoreLightValues = [this](const std::vector<LightOverride>& l) {
            if (studio.lightsThrow) throw std::runtime_error("The light list could not be restored.");
            studio.lights = l;
        };
        h.setViewerLights = [this](const std::vector<ViewerLight>& l) { studio.viewerLights = l; };
        h.setStatus = [this](const std::string& text) { studio.status = text; };
        h.mainWindowExists = [] { return true; };
        // The hooks are installed before the history is cleared, so it starts out with this test's
        // studio behind it.
        setUndoStudioHooks(std::move(h));
        clearUndoHistory();
    }
    void TearDown() override {
        clearUndoHistory();
        // The hooks and the clock capture this and must be gone before the fixture is destroyed.
        setUndoStudioHooks({});
        wl::setClock({});
    }

    // One bracketed edit of a word, as a control with that context makes it.
    void edit(int word, float value, wl::WindowHandle context = 0, const char* label = nullptr) {
        // The write has to sit between begin and end, because the record is what differs between
        // the two.
        beginUndoStep(label, false, context);
        studio.lighting[word] = value;
        endUndoStep();
    }
};

TEST_F(UndoHistory, AnEditIsOneRecordThatUndoAndRedoWriteBackBitForBit) {
    const float before = studio.lighting[0];
    edit(0, 1.25f);
    ASSERT_EQ(undoRecords().size(), 1u);
    // edit passed no label, so this one is made from the word that changed.
    EXPECT_EQ(undoRecords()[0].label, "Exposure change");
    EXPECT_EQ(undoRecords()[0].keys, std::vector<int>{0});

    EXPECT_TRUE(undoStep());
    // Comparing bits is stricter than comparing floats: 0 and -0 are equal as floats but differ
    // here.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(studio.lighting[0]), std::bit_cast<std::uint32_t>(before));
    EXPECT_EQ(studio.status, "Undo: Exposure change");
    EXPECT_EQ(undoDepth(), 0);
    EXPECT_TRUE(redoStep());
    EXPECT_EQ(studio.lighting[0], 1.25f);
    EXPECT_EQ(studio.status, "Redo: Exposure change");

    // Nothing left to redo; undo twice empties the list and then says so.
    EXPECT_FALSE(redoStep());
    EXPECT_EQ(studio.status, "Nothing to redo.");
    EXPECT_TRUE(undoStep());
    EXPECT_FALSE(undoStep());
    EXPECT_EQ(studio.status, "Nothing to undo.");
}

// The same control merges at 300 ms but not at 700 ms, so the limit lies in between. Without a
// context even 10 ms gives two records, since nothing shows that the edits belong together.
TEST_F(UndoHistory, MergingTable) {
    const wl::WindowHandle row = 0x51;
    struct Case {
        const char* name;
        wl::WindowHandle context;
        std::uint64_t gapMs;
        std::size_t records;
    } cases[] = {
        {"one row 300 ms apart", row, 300, 1},
        {"one row 700 ms apart", row, 700, 2},
        {"no context", 0, 10, 2},
    };
    for (const Case& c : cases) {
        clearUndoHistory();
        // Written after the clear and before the bracket, so 0 is the before value that undoing
        // everything must bring back.
        studio.lighting[0] = 0.0f;
        edit(0, 1.0f, c.context);
        studio.nowMs += c.gapMs;
        edit(0, 2.0f, c.context);
        EXPECT_EQ(undoRecords().size(), c.records) << c.name;
        // Undoing everything returns the first edit's before value.
        while (undoStep()) {
        }
        EXPECT_EQ(studio.lighting[0], 0.0f) << c.name;
    }

    // A redone record never merges with the next edit.
    clearUndoHistory();
    edit(0, 1.0f, row);
    undoStep();
    // The redo puts the record back at the end of the list, where time and context alone would let
    // the next edit join it.
    redoStep();
    studio.nowMs += 10;
    edit(0, 3.0f, row);
    EXPECT_EQ(undoRecords().size(), 2u);
}

// Arrow steps of one row merge by when their keys were pressed: a busy studio may read the
// second only after a long frame, and a step read at once after a pause is its own.
TEST_F(UndoHistory, StepsMergeByWhenTheirKeysWerePressedNotWhenTheyWereRead) {
    // The handler captures row by reference while row is still being initialised; it reads it only
    // on a key press, after createWindow has returned.
    wl::WindowHandle row = wl::createWindow([this, &row](wl::WindowHandle, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (msg == wl::WM_KEYDOWN) edit(0, studio.lighting[0] + 1.0f, row);
        return 0;
    });
    wl::showWindow(row, wl::SW_SHOW);
    wl::setFocus(row);
    auto pump = [] {
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    };
    auto step = [](std::uint64_t pressedAt) {
        // The release 40 ms later makes no edit, as the handler acts only on WM_KEYDOWN; one call
        // is thus one step.
        wl::injectKey(wl::VK_UP, true, 0, pressedAt);
        wl::injectKey(wl::VK_UP, false, 0, pressedAt + 40);
    };
    // Drains what showing and focusing the window may have queued before the first key is sent.
    pump();
    const struct {
        const char* name;
        std::uint64_t pressedApartMs, readApartMs;
        std::size_t records;
    } cases[] = {
        {"pressed 150 ms apart, read 1400 ms apart", 150, 1400, 1},
        {"pressed 800 ms apart, read at once", 800, 800, 2},
    };
    for (const auto& c : cases) {
        clearUndoHistory();
        studio.lighting[0] = 0.0f;
        // The press time is kept because nowMs moves on before the second key is sent.
        const std::uint64_t first = studio.nowMs;
        step(first);
        pump();
        studio.nowMs += c.readApartMs;
        // In the first case the second key is stamped 150 ms after the first but read when the
        // clock is 1400 ms on. Timing by the read would give two records; timing by the press
        // gives one.
        step(first + c.pressedApartMs);
        pump();
        EXPECT_EQ(studio.lighting[0], 2.0f) << c.name;
        EXPECT_EQ(undoRecords().size(), c.records) << c.name;
        while (undoStep()) {
        }
        EXPECT_EQ(studio.lighting[0], 0.0f) << c.name;
        // Moves the clock on so the next case's keys carry later times than this one's.
        studio.nowMs += 1000;
    }
    // The handler refers to the fixture and to a local, so the window must not outlive this test.
    wl::destroyWindow(row);
}

TEST_F(UndoHistory, TheListKeepsTheNewestHundred) {
    // No context is passed, so none of the 101 edits merge; the first record, from the default to
    // 1, falls off the front.
    for (int i = 1; i <= 101; ++i) edit(0, static_cast<float>(i));
    ASSERT_EQ(undoRecords().size(), 100u);
    while (undoStep()) {
    }
    EXPECT_EQ(studio.lighting[0], 1.0f);  // the first edit's record is gone
}

TEST_F(UndoHistory, ChangesOutsideBracketsAreForgotten) {
    edit(0, 1.0f);
    edit(8, 2.0f);
    edit(8, 3.0f);
    // Outside any bracket: word 0 changes; its record holds nothing else and vanishes.
    studio.lighting[0] = 5.0f;
    // Four edits were made and three records remain: once the history sees word 0 at 5 instead of
    // the 1 it left there, undoing that record would overwrite someone else's change.
    edit(21, 1.5f);
    ASSERT_EQ(undoRecords().size(), 3u);
    while (undoStep()) {
    }
    EXPECT_EQ(studio.lighting[0], 5.0f);
    // Both records of word 8 are intact, so undoing them goes from 3 over 2 back to the default.
    EXPECT_EQ(studio.lighting[8], LightingSettings{}[8]);
}

TEST_F(UndoHistory, AHostChangeDuringADragIsNeitherRecordedNorUndone) {
    const wl::WindowHandle slider = 0x77;
    edit(4, 30.0f);  // an older record of the sun azimuth
    beginUndoGesture(slider, false, false);
    studio.lighting[0] = 2.0f;
    {
        // The host's writes sit in their own block, so the guard ends before the drag goes on.
        beginUnrecordedChange();
        PreChangeSnapshotGuard host;
        studio.lighting[4] = 120.0f;
        studio.lighting[5] = 40.0f;
    }
    // The drag continues after the host's change and still ends as one record, holding word 0
    // alone.
    studio.lighting[0] = 2.5f;
    endUndoGesture(slider);
    ASSERT_EQ(undoRecords().size(), 1u);
    EXPECT_EQ(undoRecords()[0].keys, std::vector<int>{0});
    EXPECT_TRUE(undoStep());
    EXPECT_FALSE(undoStep());  // the azimuth record was forgotten
    EXPECT_EQ(studio.lighting[4], 120.0f);
    EXPECT_EQ(studio.lighting[5], 40.0f);
}

TEST_F(UndoHistory, BracketsNestAndBlockUndoWhileOpen) {
    edit(0, 1.0f);
    beginUndoStep("Outer", false, 0);
    beginUndoStep("Inner", false, 0);
    studio.lighting[36] = 1.0f;
    // Cleared so that a message from the blocked undo would show up in the check below.
    studio.status.clear();
    EXPECT_FALSE(undoStep());
    EXPECT_EQ(studio.status, "");  // silent while a bracket is open
    endUndoStep();
    studio.lighting[37] = 2.0f;
    endUndoStep();
    endUndoStep();  // unbalanced: ignored
    // The first edit plus one record for the pair: the inner bracket only adds its change to the
    // outer one, whose label is kept.
    ASSERT_EQ(undoRecords().size(), 2u);
    EXPECT_EQ(undoRecords()[1].label, "Outer");
    EXPECT_EQ(undoRecords()[1].keys, (std::vector<int>{36, 37}));
}

TEST_F(UndoHistory, AGestureIsOneRecordAndACommandClosesAStaleOne) {
    const wl::WindowHandle row = 0x90;
    for (float v : {1.0f, 1.5f, 2.0f}) {
        // Beginning again with the same row continues the open gesture, which is why three rounds
        // leave no finished record yet.
        beginUndoGesture(row, true, false);
        studio.lighting[0] = v;
        settleUndoGesture(row, true);  // the drag goes on
    }
    EXPECT_EQ(undoRecords().size(), 0u);
    // Nothing holds the mouse capture: the shell's next command closes the gesture.
    closeStaleUndoGesture();
    ASSERT_EQ(undoRecords().size(), 1u);
    // Words are stored as bits under their index, and the closed gesture holds the last value of
    // the drag.
    EXPECT_EQ(undoRecords()[0].after.words.at(0), std::bit_cast<std::uint32_t>(2.0f));
}

TEST_F(UndoHistory, HostLockedLightsAreSkippedWithTheirSentence) {
    beginUndoStep(nullptr, false, 0);
    LightOverride dimmed;
    dimmed.id = 3;
    dimmed.multiplier = 2.0f;
    studio.lights.push_back(dimmed);
    studio.viewerLights.push_back(ViewerLight{});
    endUndoStep();
    studio.lightsLocked = true;
    std::vector<std::string> statuses;
    // The studio keeps only its latest status, so this hook collects all sentences in order.
    undoStudioHooks().setStatus = [&](const std::string& t) { statuses.push_back(t); };
    EXPECT_TRUE(undoStep());
    // The light override stays because the host drives it, while the viewer light from the same
    // record is removed: the lock skips a part, not the whole undo.
    EXPECT_EQ(studio.lights.size(), 1u);
    EXPECT_TRUE(studio.viewerLights.empty());
    EXPECT_EQ(statuses, (std::vector<std::string>{"Undo: scene lights / materials / object visibility are driven by "
                                                  "Modeller (Detach to edit); those parts were not changed.",
                                                  "Undo: Edit"}));
    // The locked part stays in the record for a later try.
    ASSERT_EQ(redoRecords().size(), 1u);
    EXPECT_TRUE(redoRecords()[0].before.has(undo_key::kLightLister));
}

TEST_F(UndoHistory, ALightRestoreThatThrowsIsSaidAndTheRestIsRestored) {
    beginUndoStep(nullptr, false, 0);
    studio.lights.emplace_back();
    studio.lighting[0] = 4.0f;
    studio.viewerLights.push_back(ViewerLight{});
    endUndoStep();
    // Switched on after the bracket, so the record itself is complete and only its restore fails.
    studio.lightsThrow = true;
    std::vector<std::string> statuses;
    undoStudioHooks().setStatus = [&](const std::string& t) { statuses.push_back(t); };
    EXPECT_TRUE(undoStep());
    // The word and the viewer lights come back although the light list threw, and undoStep still
    // returned true.
    EXPECT_EQ(studio.lighting[0], LightingSettings{}[0]);
    EXPECT_TRUE(studio.viewerLights.empty());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "Undo: the saved lights could not be restored.");
}

TEST_F(UndoHistory, TwoCardsOfOneNameKeepTheirOwnThumbnails) {
    CameraBookmark a, b;
    a.name = b.name = "Hall";
    a.thumbnailPng = {1, 1, 1};
    b.thumbnailPng = {2, 2, 2};
    b.fieldOfView = 60.0f;
    studio.cards = {a, b};
    // The cards were put in outside a bracket; clearing here starts the history from a studio that
    // already holds them.
    clearUndoHistory();
    beginUndoStep("Delete camera", false, 0);
    studio.cards.clear();
    endUndoStep();
    EXPECT_TRUE(undoStep());
    ASSERT_EQ(studio.cards.size(), 2u);
    // Matching by name alone would give both cards called Hall the same picture, so each is
    // compared with its own.
    EXPECT_EQ(studio.cards[0].thumbnailPng, a.thumbnailPng);
    EXPECT_EQ(studio.cards[1].thumbnailPng, b.thumbnailPng);
}

}  // namespace
