// The custom resolution dialog in the headless window layer, driven from a timer of its modal
// loop as a user would: aspect presets on the sizes in the edits, the aspect lock, typed ratios
// (snapped, clamped, refused) and the sizes OK refuses; and the camera's size stored as one
// undo step by the dialog and by the control channel's store.
#include "ui/cameras/camera_resolution.h"
#include "ui/cameras/resolution_dialog.h"
#include "ui/cameras/saved_cameras.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "ui/states/undo_history.h"
#include "ui/themed_menu.h"

using namespace cameras;

namespace {

// The work for the next dialog that opens. The timer callback takes no context argument of its
// own, so whenOpen passes the closure to fillTimer through this global.
std::function<void(wl::WindowHandle)> g_fill;

// Runs from the dialog's own message loop while customResolutionDialog has not yet returned. Until
// the active window carries exactly this title the timer is left running and tries again on the
// next tick. It is killed before g_fill is called, so messages handled during the fill cannot
// start the same fill twice.
void fillTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const wl::WindowHandle dialog = wl::getActiveWindow();
    if (!dialog || wl::getWindowText(dialog) != "Custom resolution") return;
    wl::killTimer(0, id);
    g_fill(dialog);
}

// The counterpart of g_fill for a menu: what to do once the preset menu shows. Being separate, it
// can wait at the same time as a dialog fill.
std::function<void()> g_inMenu;

// An open menu is recognised by its level windows, not by the active window. As in fillTimer, an
// early tick does nothing and the timer goes before the work starts.
void menuTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (themedMenuLevelWindows().empty()) return;
    wl::killTimer(0, id);
    g_inMenu();
}

// Keys pressed once the preset menu is up.
void inMenu(std::vector<std::uintptr_t> keys) {
    // The keys are captured by copy, because inMenu has returned long before the timer fires.
    g_inMenu = [keys] {
        for (std::uintptr_t k : keys) wl::injectKeyStroke(k);
    };
    wl::setTimer(0, 5353, 1, menuTimer);
}

// What the user does once the dialog is up.
void whenOpen(std::function<void(wl::WindowHandle)> fill) {
    // Has to be called before the call that opens the dialog, since that call comes back only when
    // the dialog has ended. A second call before the first has fired replaces its work.
    g_fill = std::move(fill);
    wl::setTimer(0, 5252, 1, fillTimer);
}

// Typing into an edit: the dialog sees the change as the user's.
void type(wl::WindowHandle d, int id, const std::string& text) { wl::setDlgItemText(d, id, text); }
std::string text(wl::WindowHandle d, int id) { return wl::getDlgItemText(d, id); }
// The index of the selected entry in the aspect list; 0 is Custom, 1 is 16:9.
int shownPreset(wl::WindowHandle d) {
    return static_cast<int>(wl::sendMessage(wl::getDlgItem(d, kResolutionAspectList), wl::CB_GETCURSEL, 0, 0));
}
// Selecting the entry and telling the dialog about it are two messages: the second is the
// notification a user's pick would cause, with the code in the high word and the control id in the
// low word. The selection comes first, so the handler finds the new index.
void choosePreset(wl::WindowHandle d, int index) {
    const wl::WindowHandle list = wl::getDlgItem(d, kResolutionAspectList);
    wl::sendMessage(list, wl::CB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
    wl::sendMessage(d, wl::WM_COMMAND, (wl::CBN_SELCHANGE << 16) | kResolutionAspectList, static_cast<std::intptr_t>(list));
}
// Sent, not posted: the dialog has dealt with the button when this returns, so a test can read the
// note straight after a refused OK.
void press(wl::WindowHandle d, int id) { wl::sendMessage(d, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0); }
// The box is checked before the click is reported, so a handler that looks at its state finds it
// ticked.
void tickLock(wl::WindowHandle d) {
    const wl::WindowHandle lock = wl::getDlgItem(d, kResolutionLock);
    wl::sendMessage(lock, wl::BM_SETCHECK, wl::BST_CHECKED, 0);
    wl::sendMessage(d, wl::WM_COMMAND, (wl::BN_CLICKED << 16) | kResolutionLock, static_cast<std::intptr_t>(lock));
}

// A size as the tests compare it, with equality for the expectations and the stream operator below
// for readable failures.
struct Size {
    std::uint32_t width, height;
    friend bool operator==(const Size&, const Size&) = default;
};
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << " x " << s.height; }

// Runs each test on the headless backend with HALCYTE_TYPED_ASPECT unset. The variable is cleared
// on both sides of a test, because a value left behind would take the ratio row out of the dialogs
// that later tests type into.
class ResolutionDialog : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        ::unsetenv("HALCYTE_TYPED_ASPECT");
    }
    void TearDown() override { ::unsetenv("HALCYTE_TYPED_ASPECT"); }

    // Runs the dialog on a size; the confirmed size, or none.
    std::optional<Size> run(Size start, std::function<void(wl::WindowHandle)> fill) {
        // The fill is armed first because customResolutionDialog blocks until a button ends it. A
        // fill must therefore finish with an accepted OK or with Cancel, or run does not return.
        whenOpen(std::move(fill));
        std::uint32_t w = start.width, h = start.height;
        // Cancel gives an empty optional, which keeps it apart from any size, 0 x 0 included.
        if (!customResolutionDialog(0, w, h)) return std::nullopt;
        return Size{w, h};
    }
};

}  // namespace

// The dialog is given 0 x 0, the stored form of the project size, and OK without an edit confirms
// the 1920 x 1080 it put in the edits. 1920 / 1080 = 1.7778 shows as 1.778 and selects entry 1.
// The fill only collects values, and they are checked after the dialog has ended.
TEST_F(ResolutionDialog, OpensOnTheCameraSizeWithItsPresetRatioAndNote) {
    std::string ratio, note, width, height;
    int preset = -1;
    bool widthFocused = false;
    EXPECT_EQ(run({0, 0}, [&](wl::WindowHandle d) {
                  width = text(d, kResolutionWidth), height = text(d, kResolutionHeight);
                  ratio = text(d, kResolutionTypedRatio), note = text(d, kResolutionNote);
                  preset = shownPreset(d);
                  widthFocused = wl::getFocus() == wl::getDlgItem(d, kResolutionWidth);
                  press(d, wl::IDOK);
              }),
              (Size{1920, 1080}))
        << "a camera at the project size starts at 1920 x 1080";
    EXPECT_EQ(width + " " + height, "1920 1080");
    EXPECT_EQ(preset, 1);
    EXPECT_EQ(ratio, "1.778");
    EXPECT_EQ(note, "Aspect 1.778 : 1  (viewport 16:9 = 1.778)");
    EXPECT_TRUE(widthFocused);
}

// A landscape preset keeps the width and a portrait one the height, whatever the other edit held:
// 4:3 on a width of 1920 gives 1440, and entry 10 on a height of 100 gives 70. Where the smallest
// side of 16 would spoil the ratio, the long side goes to 8192 instead, and 8192 x 0.5625 = 4608.
// Entry 5 works with 64:27, not 21 / 9: 1000 x 27 / 64 = 421.875.
TEST_F(ResolutionDialog, APresetKeepsOneSideOrTakesTheLongSideToTheLimit) {
    struct Case {
        Size edits;
        int preset;
        Size result;
    };
    for (const Case& c : std::vector<Case>{
             {{1000, 1000}, 5, {1000, 422}},    // 21:9 keeps the width: 421.875 rounds to 422
             {{20, 20}, 6, {4608, 8192}},       // 9:16 gives 16 x 20, too far from 0.5625: 8192 high
             {{1920, 1080}, 2, {1920, 1440}},
             {{8000, 100}, 10, {70, 100}},      // portrait keeps the height
             {{0, 500}, 3, {1800, 1200}},       // an empty edit: the preset's own size
             {{1234, 567}, 0, {1234, 567}}}) {  // Custom changes nothing
        std::string note;
        int shown = -1;
        const std::optional<Size> got = run({640, 480}, [&](wl::WindowHandle d) {
            // A width of 0 in the table stands for an empty edit, not for a typed zero. It goes in
            // before the preset is chosen, because the preset works on what the edits hold at that
            // moment.
            type(d, kResolutionWidth, c.edits.width ? std::to_string(c.edits.width) : "");
            type(d, kResolutionHeight, std::to_string(c.edits.height));
            choosePreset(d, c.preset);
            // Read before OK, while the dialog and its controls still exist.
            note = text(d, kResolutionNote);
            shown = shownPreset(d);
            press(d, wl::IDOK);
        });
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(got) << "preset " << c.preset;
        EXPECT_EQ(*got, c.result) << "preset " << c.preset << " on " << c.edits;
        EXPECT_EQ(shown, c.preset);
        char expected[96];
        // The note gives the ratio of the size in the edits, not that of the list entry, so Custom
        // on 1234 x 567 reads 2.176.
        std::snprintf(expected, sizeof expected, "Aspect %.3f : 1  (viewport 16:9 = 1.778)", double(c.result.width) / c.result.height);
        EXPECT_EQ(note, expected) << "preset " << c.preset;
    }
}

// The ratio is fixed at the tick and not taken again from later edits. At 4:3 a width of 1000
// gives 750, a width of 8 would give a height of 6 and so changes nothing, and 800 gives 600.
TEST_F(ResolutionDialog, TheLockKeepsTheRatioOfTheMomentItWasTicked) {
    std::string heightShown;
    int presetShown = -1;
    EXPECT_EQ(run({1920, 1080}, [&](wl::WindowHandle d) {
                  type(d, kResolutionWidth, "1600");
                  type(d, kResolutionHeight, "1200");  // 4:3 when ticked
                  tickLock(d);
                  type(d, kResolutionWidth, "1000");
                  // Read here because the widths typed next change the height again.
                  heightShown = text(d, kResolutionHeight);
                  type(d, kResolutionWidth, "8");  // below 16: the height stays
                  // Had the ratio been taken afresh from the 8 x 750 now in the edits, this width
                  // would ask for a height of 75000. The ratio kept from the tick gives 800 x 3 /
                  // 4 = 600.
                  type(d, kResolutionWidth, "800");
                  presetShown = shownPreset(d);
                  press(d, wl::IDOK);
              }),
              (Size{800, 600}));
    EXPECT_EQ(heightShown, "750");
    EXPECT_EQ(presetShown, 2) << "while locked the list stays where the last unlocked size put it";
}

// A ratio may be written with a colon, a slash, or a decimal point or comma, and one close to 16:9
// becomes exactly 16 / 9. It keeps the width and sets the height, unless the height would leave 16
// to 8192: then the height stops at the limit and the width follows from it.
TEST_F(ResolutionDialog, ATypedRatioIsSnappedAndSizesTheHeightOrBothSides) {
    struct Case {
        std::string typed;
        std::string width;
        Size result;
        std::string logged;
    };
    // 0.25 on a width of 8192 asks for a height of 32768, so the height is held at 8192 and the
    // width becomes 2048. 400 on 1000 asks for 2.5, so the height is 16 and the width 6400. An
    // empty width counts as 1920, and 1920 / 2 = 960. 1600 / 1.8 = 888.89 comes out as 888, where
    // rounding to the nearest pixel would give 889.
    for (const Case& c : std::vector<Case>{
             {"16:9", "1600", {1600, 900}, "CAMERA SIZE typed ratio=1.7777777777777777 size=1600x900"},
             {"16/9", "1600", {1600, 900}, "CAMERA SIZE typed ratio=1.7777777777777777 size=1600x900"},
             {"1,7778", "1600", {1600, 900}, "CAMERA SIZE typed ratio=1.7777777777777777 size=1600x900"},
             {"1.8", "1600", {1600, 888}, "CAMERA SIZE typed ratio=1.8 size=1600x888"},
             {"0.25", "8192", {2048, 8192}, "CAMERA SIZE typed ratio=0.25 size=2048x8192"},
             {"400", "1000", {6400, 16}, "CAMERA SIZE typed ratio=400 size=6400x16"},
             {"2", "", {1920, 960}, "CAMERA SIZE typed ratio=2 size=1920x960"}}) {
        test_support::LogCapture log;
        std::string ratioShown;
        int presetShown = -1;
        const std::optional<Size> got = run({640, 480}, [&](wl::WindowHandle d) {
            type(d, kResolutionWidth, c.width);
            // The row has to hold the focus before the text goes in: the ratio is applied when the
            // focus leaves the row.
            wl::setFocus(wl::getDlgItem(d, kResolutionTypedRatio));
            type(d, kResolutionTypedRatio, c.typed);
            wl::setFocus(wl::getDlgItem(d, kResolutionWidth));  // leaving the row applies it
            ratioShown = text(d, kResolutionTypedRatio);
            presetShown = shownPreset(d);
            press(d, wl::IDOK);
        });
        ASSERT_TRUE(got) << c.typed;
        EXPECT_EQ(*got, c.result) << c.typed;
        // Exactly one line: the ratio applied on leaving the row must not be applied a second time
        // by OK.
        EXPECT_EQ(log.count(c.logged), 1u) << c.typed;
        // Only 16:9 and 16/9 contain a 9. The snapped 1,7778 is covered by its size and its log
        // line.
        if (c.typed.find('9') != std::string::npos) {
            EXPECT_EQ(ratioShown, "1.778") << c.typed;
            EXPECT_EQ(presetShown, 1) << c.typed;
        }
    }
}

// While the focus is still in the ratio row, OK first applies the text there and closes only if
// both the ratio and the resulting size are accepted. 2:1 on a width of 1000 gives 500.
TEST_F(ResolutionDialog, OkAppliesAPendingRatioAndRefusesABadOneOrABadSide) {
    // Return in the ratio row: OK applies what was typed there.
    EXPECT_EQ(run({1000, 1000}, [](wl::WindowHandle d) {
                  // The focus is not moved away before OK, so the ratio is still pending when the
                  // button is handled.
                  wl::setFocus(wl::getDlgItem(d, kResolutionTypedRatio));
                  type(d, kResolutionTypedRatio, "2:1");
                  press(d, wl::IDOK);
              }),
              (Size{1000, 500}));

    // Refused, the dialog stays open: the Cancel pressed after OK is what ends it.
    for (const std::string typed : {"0", "600", "abc", "16:0"}) {
        std::string note;
        // An empty result proves that OK did not close the dialog, since run would then have
        // returned a size. 600 is a plain number but too large, while the typed ratio test has 400
        // accepted; 16:0 has no value at all.
        EXPECT_FALSE(run({1000, 1000}, [&](wl::WindowHandle d) {
            wl::setFocus(wl::getDlgItem(d, kResolutionTypedRatio));
            type(d, kResolutionTypedRatio, typed);
            press(d, wl::IDOK);
            // Read between the two buttons: the refusal shows up in the note, and Cancel then ends
            // the dialog.
            note = text(d, kResolutionNote);
            press(d, wl::IDCANCEL);
        })) << typed;
        EXPECT_EQ(note, "Aspect ratio: a number such as 1.778, or 16:9.") << typed;
    }

    // One pixel below the smallest side, one above the largest, and a height of 0, which is typed
    // as an empty edit.
    for (const Size bad : {Size{15, 15}, Size{8193, 100}, Size{100, 0}}) {
        test_support::LogCapture log;
        std::string note;
        EXPECT_FALSE(run({1000, 1000}, [&](wl::WindowHandle d) {
            type(d, kResolutionWidth, std::to_string(bad.width));
            type(d, kResolutionHeight, bad.height ? std::to_string(bad.height) : "");
            press(d, wl::IDOK);
            note = text(d, kResolutionNote);
            press(d, wl::IDCANCEL);
        })) << bad;
        EXPECT_EQ(note, "Width and height: 16 to 8192 pixels.") << bad;
    }
}

// Leaving the row with text that is no ratio restores 1000 / 500 = 2.000 and keeps the size, so
// the OK that follows is accepted. The same kind of text still in the row when OK is pressed is
// refused, as the test before this one shows.
TEST_F(ResolutionDialog, ALeftRatioThatDoesNotParseIsRewrittenFromTheSize) {
    std::string ratioShown;
    EXPECT_EQ(run({1000, 500}, [&](wl::WindowHandle d) {
                  wl::setFocus(wl::getDlgItem(d, kResolutionTypedRatio));
                  type(d, kResolutionTypedRatio, "wide");
                  wl::setFocus(wl::getDlgItem(d, kResolutionWidth));
                  ratioShown = text(d, kResolutionTypedRatio);
                  press(d, wl::IDOK);
              }),
              (Size{1000, 500}))
        << "the refused ratio is no longer pending";
    EXPECT_EQ(ratioShown, "2.000");
}

// A value beginning with 0 switches the row off only when it is shorter than four characters: "0"
// and "0ff" do, "0000" does not.
TEST_F(ResolutionDialog, AShortSettingStartingWithZeroLeavesTheRatioRowOut) {
    for (const char* value : {"0", "0ff", "0000"}) {
        ::setenv("HALCYTE_TYPED_ASPECT", value, 1);
        bool present = true;
        run({1920, 1080}, [&](wl::WindowHandle d) {
            // A control that was not created has no handle, so looking up its id gives 0.
            present = wl::getDlgItem(d, kResolutionTypedRatio) != 0;
            press(d, wl::IDCANCEL);
        });
        EXPECT_EQ(present, std::string(value).size() >= 4) << value;
    }
}

namespace {

// Adds two camera cards and an undo history to the dialog fixture. The saved cameras code gets
// pointers to the members here, and the undo hooks read and replace the same list, so a stored
// size and its undo can both be checked in cards.
class CameraResolutionStore : public ResolutionDialog {
protected:
    // The camera numbers in the tests are indexes into this list: 0 is Hall, 1 is Stair, which
    // starts at 1280 x 720.
    std::vector<CameraBookmark> cards;
    CameraState view;
    float fieldOfView = 45;

    void SetUp() override {
        ResolutionDialog::SetUp();
        CameraBookmark a, b;
        a.name = "Hall";
        b.name = "Stair";
        b.outputWidth = 1280;
        b.outputHeight = 720;
        cards = {a, b};
        // The binding holds the addresses of fixture members, so it must be taken back before the
        // fixture goes.
        SavedCamerasBinding binding;
        binding.cameras = &cards;
        binding.view = &view;
        binding.fieldOfView = &fieldOfView;
        bindSavedCameras(binding);
        UndoStudioHooks h;
        // The snapshot takes the camera cards, and setCameraCards below puts such a list back. The
        // two have to cover the same data for an undo to restore it.
        h.take = [this](UndoSnapshot& s) { s.parts.cameraCards = shareList(cards); };
        h.cameraExists = [] { return true; };
        h.setCameraCards = [this](std::vector<CameraBookmark> restored) { cards = std::move(restored); };
        h.mainWindowExists = [] { return true; };
        setUndoStudioHooks(std::move(h));
        // Starts from an empty history, because the tests compare the exact number of records.
        clearUndoHistory();
    }
    void TearDown() override {
        // The hooks capture this and the binding points into this object, and the test framework
        // destroys it right after TearDown. Left in place, they would be called on a dead fixture
        // by the next user of the undo history or the saved cameras.
        clearUndoHistory();
        setUndoStudioHooks({});
        bindSavedCameras({});
        ResolutionDialog::TearDown();
    }
};

}  // namespace

// Storing 0 x 0 puts Stair back to the project size and records one step, and undoing that step
// brings back 1280 x 720.
TEST_F(CameraResolutionStore, TheStoreIsOneUndoStepAndRefusesAMissingCamera) {
    EXPECT_TRUE(storeCameraOutputSize(1, 0, 0));
    EXPECT_EQ(cameraOutputStatus(1), "Stair: output project size (final renders from this camera use it).");
    ASSERT_EQ(undoRecords().size(), 1u);
    EXPECT_EQ(undoRecords().back().label, "Camera resolution");
    // With two cards, index 2 is just past the end: the store reports failure and must not leave
    // an undo record behind.
    EXPECT_FALSE(storeCameraOutputSize(2, 640, 480));
    EXPECT_EQ(undoRecords().size(), 1u);
    ASSERT_TRUE(undoStep());
    EXPECT_EQ((Size{cards[1].outputWidth, cards[1].outputHeight}), (Size{1280, 720}));
}

// The return value says whether the command number belongs to this handler, not whether a size was
// stored. 400 gives 0, while 932 gives 1 even with no active camera or after Cancel; the status
// text tells those outcomes apart.
TEST_F(CameraResolutionStore, TheCommandEditsTheActiveCardAndSaysWhatItStored) {
    std::string status;
    EXPECT_EQ(cameraResolutionCommand(400, 0, status), 0);
    EXPECT_EQ(cameraResolutionCommand(932, 0, status), 1);
    EXPECT_EQ(status, "Click a camera card first: the resolution belongs to the active camera.");
    cameraLister()->activeCamera = 0;
    whenOpen([](wl::WindowHandle d) {
        type(d, kResolutionWidth, "1000");
        type(d, kResolutionHeight, "1000");
        // Entry 5 turns 1000 x 1000 into 1000 x 422, so the stored size shows that the dialog's
        // result, not the typed one, reaches the card.
        choosePreset(d, 5);
        press(d, wl::IDOK);
    });
    // Created before the command, so that the line logged during the call is captured.
    test_support::LogCapture log;
    EXPECT_EQ(cameraResolutionCommand(932, 0, status), 1);
    EXPECT_EQ(status, "Hall: output 1000 \xC3\x97 422 (final renders from this camera use it).");
    EXPECT_EQ((Size{cards[0].outputWidth, cards[0].outputHeight}), (Size{1000, 422}));
    EXPECT_EQ(log.count("CAMERA RESOLUTION dialog camera=0 size=1000x422"), 1u);
    ASSERT_EQ(undoRecords().size(), 1u);
    EXPECT_EQ(undoRecords().back().label, "Camera resolution");

    // The status still holds the sentence of the last store; a cancelled dialog has to empty it,
    // and the history stays at one record.
    whenOpen([](wl::WindowHandle d) { press(d, wl::IDCANCEL); });
    EXPECT_EQ(cameraResolutionCommand(932, 0, status), 1);
    EXPECT_EQ(status, "") << "cancelled: nothing to say";
    EXPECT_EQ(undoRecords().size(), 1u);
}

// First the menu is built and read without being shown, to check its labels and ticks; then it is
// opened through the command and driven by keys. The ticks go by item id, which is not the
// position: 1920 x 1080 sits at position 2 but has id 11.
TEST_F(CameraResolutionStore, ThePresetMenuTicksTheCameraSizeAndStoresTheChoice) {
    struct Ticks {
        std::uint32_t width, height;
        std::uint32_t ticked;
        std::string custom;
    };
    // A size that matches no preset ticks the custom item, id 2, and is written into its label.
    // The project size and a preset leave that label general.
    for (const Ticks& c : std::vector<Ticks>{{0, 0, 1, "Custom W \xC3\x97 H..."},
                                             {1920, 1080, 11, "Custom W \xC3\x97 H..."},
                                             {1234, 567, 2, "Custom (1234 \xC3\x97 567)..."}}) {
        CameraBookmark camera;
        camera.outputWidth = c.width;
        camera.outputHeight = c.height;
        const wl::MenuHandle menu = buildResolutionPresetMenu(camera);
        // The items are copied out into a vector, which is why the menu can be destroyed before
        // they are checked.
        const std::vector<ThemedMenuItem> items = readThemedMenuItems(menu);
        wl::destroyMenu(menu);
        // Fatal, because fixed positions up to 12 are read next.
        ASSERT_EQ(items.size(), 13u);
        EXPECT_EQ(items[0].label, "Project size");
        EXPECT_EQ(items[2].label, "FHD 1080p  (1920 \xC3\x97 1080)");
        EXPECT_TRUE(items[11].separator);
        EXPECT_EQ(items[12].label, c.custom);
        for (const ThemedMenuItem& item : items)
            EXPECT_EQ(item.checked, item.id == c.ticked) << item.label << " for " << c.width << " x " << c.height;
    }

    // The menu opens under its owner, which has the keyboard.
    const wl::WindowHandle owner =
        wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(h, m, wp, lp); });
    wl::setWindowPos(owner, 50, 50, 600, 400, wl::SWP_NOZORDER);
    wl::showWindow(owner, wl::SW_SHOW);
    // The owner needs the focus before the command runs, since the menu is worked by injected
    // keys.
    wl::setFocus(owner);
    std::string status;
    EXPECT_EQ(cameraResolutionCommand(177, owner, status), 1);
    EXPECT_EQ(status, "Click a camera card first: the resolution preset belongs to the active camera.");
    cameraLister()->activeCamera = 1;
    test_support::LogCapture log;
    // The first Down lands on Project size at position 0, so three reach the 1080p entry at
    // position 2. The keys are armed first because the command returns only when the menu has
    // closed.
    inMenu({wl::VK_DOWN, wl::VK_DOWN, wl::VK_DOWN, wl::VK_RETURN});  // the second preset
    EXPECT_EQ(cameraResolutionCommand(7041, owner, status), 1);
    EXPECT_EQ(status, "Stair: output 1920 \xC3\x97 1080 (final renders from this camera use it).");
    EXPECT_EQ(log.count("CAMERA RESOLUTION menu camera=1 size=1920x1080"), 1u);
    inMenu({wl::VK_DOWN, wl::VK_RETURN});
    cameraResolutionCommand(177, owner, status);
    EXPECT_EQ(status, "Stair: output project size (final renders from this camera use it).");
    // The project size is stored as 0 x 0, not as the pixels it stands for at the moment.
    EXPECT_EQ((Size{cards[1].outputWidth, cards[1].outputHeight}), (Size{0, 0}));
    inMenu({wl::VK_ESCAPE});
    cameraResolutionCommand(177, owner, status);
    EXPECT_EQ(status, "");
    // The custom item opens the dialog on the camera's size.
    inMenu({wl::VK_END, wl::VK_RETURN});
    // Armed together with the menu keys, as the dialog opens inside the same command call. Until
    // the menu has closed and the dialog is active, fillTimer keeps finding the wrong window and
    // waits.
    whenOpen([](wl::WindowHandle d) {
        type(d, kResolutionWidth, "640");
        type(d, kResolutionHeight, "480");
        press(d, wl::IDOK);
    });
    cameraResolutionCommand(177, owner, status);
    EXPECT_EQ((Size{cards[1].outputWidth, cards[1].outputHeight}), (Size{640, 480}));
    // The 1080p entry, the project size and the typed 640 x 480; the menu left with Escape adds
    // none.
    EXPECT_EQ(undoRecords().size(), 3u) << "each stored size is one step";
    wl::destroyWindow(owner);
}
