// The kit on a real X server: one Xvfb per test (-displayfd), the gallery in-process with
// the layer's synthetic input, the gallery program driven by xdotool, a box's Ctrl+C read
// by xclip, Xft.dpi set by xrdb, and one real zenity run. Pixels come from screenshots of
// the root window, COLORREF values read as RGB.

#include "gallery_dialog.h"
#include "xvfb_server.h"

#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/file_dialog.h"
#include "platform/wl/input.h"
#include "support/live_process.h"
#include "support/process_driver.h"
#include "ui/colour_picker.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using namespace wl;

// Waits (bounded) until a root pixel shows the expected colour: the server draws on its own time.
bool pixelBecomes(XvfbServer& x, int px, int py, std::uint32_t rgbValue) {
    // The limit is five seconds on the steady clock. rootPixel answers 0 when the pixel cannot be
    // read, so a failed read counts as "not yet"; an expected colour of 0 would match such a
    // failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (x.rootPixel(px, py) == rgbValue) return true;
        std::this_thread::yield();
    }
    return false;
}

// Maps each control's name to its screen rectangle. "GALLERY CONTROL name=list x=10 y=20 width=100
// height=30" gives list = {10, 20, 110, 50}: the sizes become right and bottom edges. Fields may
// come in any order and unknown keys are passed over; a name reported twice keeps its last
// rectangle.
std::map<std::string, Rect> controlsFrom(const std::vector<std::string>& lines) {
    std::map<std::string, Rect> out;
    for (const std::string& l : lines) {
        if (l.rfind("GALLERY CONTROL ", 0) != 0) continue;
        // 16 is the length of the prefix "GALLERY CONTROL ", so the stream starts at the first
        // field. Fields are split at white space, so no value may hold a space.
        std::istringstream in(l.substr(16));
        std::string name;
        int x = 0, y = 0, w = 0, h = 0;
        for (std::string field; in >> field;) {
            auto eq = field.find('=');
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "name") name = value;
            else if (key == "x") x = std::stoi(value);
            else if (key == "y") y = std::stoi(value);
            else if (key == "width") w = std::stoi(value);
            else if (key == "height") h = std::stoi(value);
        }
        out[name] = {x, y, x + w, y + h};
    }
    return out;
}

// The dialog runs in this process: runGalleryDialog blocks while onReady injects the input, pumps
// the messages itself and reads pixels back from the server.
TEST(X11Gallery, EveryControlInARealWindowDrivenBySyntheticInput) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(useX11Backend(x.display()));
    resetInputState();
    struct Check {
        const char* what;
        std::uint32_t expected, actual;
    };
    // Filled while the dialog is up and compared after it has closed, when the window is gone.
    // `what` is a bare pointer, which holds because the callers pass string literals.
    std::vector<Check> checks;
    int listSelection = -1;
    GalleryRun run;
    run.onReady = [&](WindowHandle dialog, const std::vector<GalleryControl>& controls) {
        std::map<std::string, Rect> at;
        for (const GalleryControl& c : controls) getWindowRect(c.window, at[c.name]);
        auto centre = [&](const char* n) { return Point{(at[n].left + at[n].right) / 2, (at[n].top + at[n].bottom) / 2}; };
        // Injected input takes effect only when its messages are dispatched, so each step pumps
        // before it reads a pixel. The sync comes last because rootPixel asks over a connection of
        // its own, which is not ordered with the one that draws.
        auto pump = [&] {
            Message m;
            while (peekMessage(m, true))
                if (!isDialogMessage(dialog, m)) translateMessage(m), dispatchMessage(m);
            syncX11();
        };
        // Expected colours are COLORREFs, with red in the low byte, while rootPixel gives
        // 0x00RRGGBB. 0x0D7DE8 has red E8, green 7D and blue 0D, so it is compared as 0xE87D0D.
        auto pixel = [&](const char* what, int px, int py, Colour expected) {
            checks.push_back({what, (static_cast<std::uint32_t>(redOf(expected)) << 16) | (greenOf(expected) << 8) | blueOf(expected),
                              x.rootPixel(px, py)});
        };
        pump();
        // References into a std::map stay valid when other names are looked up or added, so these
        // may be held across the calls to centre().
        const Rect& primary = at["button.primary"];
        pixel("primary button face", primary.left + 4, (primary.top + primary.bottom) / 2, 0x0D7DE8);
        const Rect& off = at["check.off"];
        injectMouse(WM_LBUTTONDOWN, centre("check.off"));
        injectMouse(WM_LBUTTONUP, centre("check.off"));
        pump();
        // The box is taken as 14 pixels high and centred in the control. In a control 22 high it
        // starts 4 down, so the point read is 15 down and 11 in, towards the box's lower right
        // corner.
        pixel("clicked check box", off.left + 11, off.top + (off.height() - 14) / 2 + 11, 0x0D7DE8);
        const Rect& combo = at["combo"];
        // Read before the mouse moves here: the pointer was last put on the check box, so this is
        // the face at rest.
        pixel("combo face", combo.left + 3, combo.top + 3, 0x303030);
        injectMouse(WM_MOUSEMOVE, centre("combo"));
        pump();
        pixel("combo hot face", combo.left + 3, combo.top + 3, 0x3B3B3B);
        const Rect& list = at["list"];
        // Rows are 22 pixels high below a 1 pixel frame, so 1 + 2 * 22 is the top of the third row
        // and the click lands 10 pixels into it. That row has index 2, the selection expected at
        // the end.
        injectMouse(WM_LBUTTONDOWN, {list.left + 20, list.top + 1 + 2 * 22 + 10});
        injectMouse(WM_LBUTTONUP, {list.left + 20, list.top + 1 + 2 * 22 + 10});
        pump();
        for (const GalleryControl& c : controls)
            if (c.name == "list") listSelection = static_cast<int>(sendMessage(c.window, LB_GETCURSEL, 0, 0));
        pixel("list selection", list.left + 3, list.top + 1 + 2 * 22 + 3, 0x22364A);
        const Rect& edit = at["edit.name"];
        // The frame has to be read before the click below, which gives the edit the focus and
        // changes its colour.
        pixel("edit frame", edit.left, (edit.top + edit.bottom) / 2, 0x525252);
        injectMouse(WM_LBUTTONDOWN, centre("edit.name"));
        injectMouse(WM_LBUTTONUP, centre("edit.name"));
        pump();
        pixel("focused edit frame", edit.left, (edit.top + edit.bottom) / 2, 0x0D7DE8);
        const Rect& disabled = at["edit.disabled"];
        pixel("disabled edit band", disabled.left + 2, disabled.top + 2, 0x212121);
        const Rect& row = at["row.exposure"];
        pixel("numeric row box frame", (row.left + row.right) / 2 + 40, row.top + 4, 0x525252);
        pixel("numeric row field", (row.left + row.right) / 2 + 10, row.top + 8, 0x1C1C1C);
        // Ends the modal loop; the 1 given here is what runGalleryDialog returns.
        endDialog(dialog, 1);
    };
    EXPECT_EQ(runGalleryDialog(0, run), 1);
    EXPECT_EQ(listSelection, 2);
    for (const Check& c : checks) EXPECT_EQ(c.actual, c.expected) << c.what;
    // The backend was switched for the whole process, so it is put back here, while the server is
    // still up: `x` is destroyed only on leaving the test.
    useHeadlessBackend();
}

TEST(X11Gallery, XdotoolHoversPressesTabsAndTypes) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    test_support::ProcessOptions env;
    env.setEnv["DISPLAY"] = x.display();
    test_support::LiveProcess gallery(HALCYTE_UI_GALLERY, {}, env);
    ASSERT_TRUE(gallery.waitForLine("GALLERY READY"));
    // The control lines arrive as the gallery writes them: wait for the ones this test drives.
    auto controls = controlsFrom(gallery.lines());
    // Reads `controls` by reference, so it sees the map that the loop below assigns anew.
    auto ready = [&] { return controls.count("button.secondary") && controls.count("edit.name") && controls.count("check.off"); };
    // At most 200 rounds with a wait of 50 ms. Whether the awaited line came is not looked at;
    // ready() decides.
    for (int i = 0; i < 200 && !ready(); ++i) {
        gallery.waitForLine("GALLERY CONTROL name=group", std::chrono::milliseconds(50));
        controls = controlsFrom(gallery.lines());
    }
    ASSERT_TRUE(ready());
    auto xdotool = [&](std::vector<std::string> args) { return x.run("xdotool", args); };
    auto centre = [&](const std::string& n) {
        const Rect& r = controls[n];
        return std::vector<std::string>{std::to_string((r.left + r.right) / 2), std::to_string((r.top + r.bottom) / 2)};
    };
    // Taken only after the loop, since assigning a new map would leave references to the old one's
    // entries dangling.
    const Rect& secondary = controls["button.secondary"];
    int faceX = secondary.left + 4, faceY = (secondary.top + secondary.bottom) / 2;
    EXPECT_TRUE(pixelBecomes(x, faceX, faceY, 0x303030)) << "secondary face";
    auto c = centre("button.secondary");
    ASSERT_EQ(xdotool({"mousemove", c[0], c[1]}), 0);
    EXPECT_TRUE(pixelBecomes(x, faceX, faceY, 0x3B3B3B)) << "hot secondary face";
    auto check = centre("check.off");
    ASSERT_EQ(xdotool({"mousemove", check[0], check[1], "click", "1"}), 0);
    auto edit = centre("edit.name");
    ASSERT_EQ(xdotool({"mousemove", edit[0], edit[1], "click", "1"}), 0);
    const Rect& name = controls["edit.name"];
    // This also orders the input: the keys below go to whichever window has the focus, so the test
    // first waits for the frame to show that the click has given it to this edit.
    EXPECT_TRUE(pixelBecomes(x, name.left, (name.top + name.bottom) / 2, 0xE87D0D)) << "the focused edit's accent frame";
    // Empties the edit, so that the value reported at the end is exactly what is typed next.
    ASSERT_EQ(xdotool({"key", "ctrl+a", "BackSpace"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", "Kitchen"}), 0);
    ASSERT_EQ(xdotool({"key", "Tab"}), 0);
    const Rect& size = controls["edit.size"];
    EXPECT_TRUE(pixelBecomes(x, size.left, (size.top + size.bottom) / 2, 0xE87D0D)) << "Tab moves the focus to the next edit";
    ASSERT_EQ(xdotool({"type", "--delay", "20", "12x5"}), 0);  // ES_NUMBER is not set: all typed
    ASSERT_EQ(xdotool({"key", "Return"}), 0);                   // the edit does not want Enter: the default button
    auto result = gallery.waitForLine("GALLERY RESULT");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "GALLERY RESULT value=1");
    std::map<std::string, std::string> values;
    // 19 is the length of "GALLERY VALUE name=". The name runs to the next space and the rest is
    // the value: "GALLERY VALUE name=edit.name text=Kitchen" gives values["edit.name"] =
    // "text=Kitchen".
    for (const std::string& l : gallery.lines())
        if (l.rfind("GALLERY VALUE name=", 0) == 0) values[l.substr(19, l.find(' ', 19) - 19)] = l.substr(l.find(' ', 19) + 1);
    EXPECT_EQ(values["edit.name"], "text=Kitchen");
    EXPECT_EQ(values["edit.size"], "text=12x5");
    EXPECT_EQ(values["check.off"], "checked=1");
    EXPECT_EQ(gallery.finish(), 0);
}

TEST(X11Gallery, AMessageBoxCopiesToTheClipboardForXclip) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    test_support::ProcessOptions env;
    env.setEnv["DISPLAY"] = x.display();
    test_support::LiveProcess box(HALCYTE_UI_GALLERY, {"--message-box", "0x40", "The disk is full.", "Saving"}, env);
    auto ready = box.waitForLine("GALLERY READY window=");
    ASSERT_TRUE(ready);
    // 21 is the length of the awaited prefix. stoul reads base 10, so an id written as 0x... would
    // come out as 0 and fail here.
    EXPECT_GT(std::stoul(ready->substr(21)), 0u) << "the X window id";
    // With no window manager the shown box has taken the input focus.
    ASSERT_EQ(x.run("xdotool", {"key", "ctrl+c"}), 0);
    // An X selection is served by the client that owns it, so the box must still be open while
    // xclip asks; Escape is sent only after the text has been compared. An empty answer means the
    // copy has not happened yet, and the loop asks again.
    std::string copied;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (copied.empty() && std::chrono::steady_clock::now() < until) x.run("xclip", {"-o", "-selection", "clipboard"}, &copied);
    EXPECT_EQ(copied, "Saving\r\n\r\nThe disk is full.");
    ASSERT_EQ(x.run("xdotool", {"key", "Escape"}), 0);
    EXPECT_EQ(box.waitForLine("GALLERY RESULT").value_or(""), "GALLERY RESULT value=1");
    EXPECT_EQ(box.finish(), 0);
}

// The title a window manager shows: both name properties, as xprop prints them.
std::string titleOf(XvfbServer& x, WindowHandle topLevel) {
    // xprop is another client of the server, so title changes still on their way from this process
    // must arrive before it asks.
    syncX11();
    std::string out;
    x.run("xprop", {"-id", std::to_string(x11WindowOf(topLevel)), "WM_NAME", "_NET_WM_NAME"}, &out);
    return out;
}

std::string titleLines(const std::string& title) {
    return "WM_NAME(STRING) = \"" + title + "\"\n_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n";
}

// Runs `act` on the modal window `find` answers once it is shown, then ends that dialog.
std::function<WindowHandle()> g_modalFind;
// setTimer takes a plain function, which can capture nothing, so the two callables are kept here.
// There is one pair, so one modal window can be awaited at a time, and what they capture by
// reference must outlive the modal call.
std::function<void(WindowHandle)> g_modalAct;
// Does nothing on each tick until the window exists and is visible. The timer is killed before
// g_modalAct runs, so the act happens once even if messages are dispatched during it.
void modalTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const WindowHandle w = g_modalFind ? g_modalFind() : 0;
    if (!w || !isWindowVisible(w)) return;
    killTimer(0, id);
    g_modalAct(w);
    endDialog(w, 0);
}
// Call this before the modal call, which blocks: the timer is then served by the modal window's
// own message loop, every 10 ms.
void whileModalShown(std::function<WindowHandle()> find, std::function<void(WindowHandle)> act) {
    g_modalFind = std::move(find);
    g_modalAct = std::move(act);
    setTimer(0, 4343, 10, modalTimer);
}

TEST(X11Titles, TopLevelWindowsCarryTheirTitlesAlsoAfterSetWindowText) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(useX11Backend(x.display()));
    resetInputState();
    struct Seen {
        std::string created, renamed;
    };
    // The first title must be read before the rename, as both are read from the same properties.
    auto checkTitles = [&](WindowHandle w, Seen& seen) {
        seen.created = titleOf(x, w);
        setWindowText(w, "Renamed window");
        seen.renamed = titleOf(x, w);
    };

    Seen box;
    whileModalShown(currentMessageBoxWindow, [&](WindowHandle w) { checkTitles(w, box); });
    themedMessageBox(0, "The disk is full.", nullptr, 0x40);
    EXPECT_EQ(box.created, titleLines("Halcyte"));
    EXPECT_EQ(box.renamed, titleLines("Renamed window"));

    // A caller's caption is the box's heading; the title bar still reads "Halcyte".
    Seen captioned;
    whileModalShown(currentMessageBoxWindow, [&](WindowHandle w) { captioned.created = titleOf(x, w); });
    themedMessageBox(0, "The disk is full.", "Saving", 0x40);
    EXPECT_EQ(captioned.created, titleLines("Halcyte"));

    Seen picker;
    whileModalShown(currentColourPicker, [&](WindowHandle w) { checkTitles(w, picker); });
    ChooseColour cc;
    cc.rgbResult = 0x3366CC;
    cc.Flags = CC_RGBINIT;
    themedChooseColor(&cc);
    EXPECT_EQ(picker.created, titleLines("Colour"));
    EXPECT_EQ(picker.renamed, titleLines("Renamed window"));

    Seen form;
    GalleryRun run;
    // The gallery hands over its window itself, so no timer is needed; this callback has to end
    // the dialog, or runGalleryDialog would not return.
    run.onReady = [&](WindowHandle dialog, const std::vector<GalleryControl>&) {
        checkTitles(dialog, form);
        endDialog(dialog, 0);
    };
    runGalleryDialog(0, run);
    EXPECT_EQ(form.created, titleLines("Widget gallery"));
    EXPECT_EQ(form.renamed, titleLines("Renamed window"));
    useHeadlessBackend();
}

TEST(X11Gallery, XftDpiFromXrdbGivesTheScaleAndChangesSendDpiChanged) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    std::string file = test_support::freshFolder("xrdb") + "/dpi";
    std::ofstream(file) << "Xft.dpi: 144\n";
    // Merged before the backend connects, so that 144 is the starting value: 144 / 96 = 1.5. The
    // file is complete by then, because the temporary stream closes at the end of its statement.
    ASSERT_EQ(x.run("xrdb", {"-merge", file}), 0);
    ASSERT_TRUE(useX11Backend(x.display()));
    // Static because the window procedure is a lambda without captures. It is set apart from its
    // declaration so that a repeated run of the test in one process starts from 0 again.
    static unsigned s_dpiSeen;
    s_dpiSeen = 0;
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m == WM_DPICHANGED) s_dpiSeen = loWord(wp);
        return defWindowProc(h, m, wp, lp);
    });
    EXPECT_EQ(systemDpi(), 144u);
    EXPECT_EQ(uiScale(w), 1.5f);
    std::ofstream(file) << "Xft.dpi: 192\n";
    ASSERT_EQ(x.run("xrdb", {"-merge", file}), 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // 0 means that no WM_DPICHANGED has come. Each wait lasts at most 50 ms, so the five second
    // limit is checked even when no input arrives.
    while (s_dpiSeen == 0 && std::chrono::steady_clock::now() < until) {
        waitForInput(std::chrono::milliseconds(50));
        Message m;
        while (peekMessage(m, true)) dispatchMessage(m);
    }
    EXPECT_EQ(s_dpiSeen, 192u);
    EXPECT_EQ(uiScale(w), 2.0f);
    destroyWindow(w);
    useHeadlessBackend();
}

TEST(X11Gallery, ARealZenityRunAnswersWithTheDefaultExtension) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    std::string zenity;
    if (x.run("sh", {"-c", "command -v zenity"}, &zenity) != 0) GTEST_SKIP() << "zenity is not installed";
    ASSERT_TRUE(useX11Backend(x.display()));
    std::string folder = test_support::freshFolder("zenity-run");
    ::setenv("DISPLAY", x.display().c_str(), 1);  // zenity inherits it
    std::atomic<bool> done{false};
    // getSaveFileName blocks the test's thread until zenity answers, so the key presses come from
    // a second thread. `done` is the flag the two share, hence atomic.
    std::thread driver([&] {
        // Presses Enter in the zenity window until the dialog has answered (a press that
        // comes before GTK is ready for it is lost).
        for (int attempt = 0; attempt < 200 && !done; ++attempt) {
            std::string ids;
            if (x.run("xdotool", {"search", "--name", "Halcyte zenity test"}, &ids) == 0 && !ids.empty()) {
                // xdotool prints one window id per line; the first is used.
                std::string id = ids.substr(0, ids.find('\n'));
                x.run("xdotool", {"windowfocus", "--sync", id});
                // Looked at again because the dialog may have answered while the focus was being
                // moved.
                if (!done) x.run("xdotool", {"key", "--window", id, "Return"});
            }
            x.run("xdotool", {"sleep", "0.1"});  // paces the polling of the other process
        }
    });
    OpenFileName record;
    record.title = "Halcyte zenity test";
    record.initialDir = folder;
    // Given without an extension: the default "png" must be added, which makes the expected answer
    // the folder plus "/render.png".
    record.file = "render";
    record.defaultExtension = "png";
    record.filters = {{"PNG image", "*.png"}};
    bool ok = getSaveFileName(record);
    // Set before the join, or the driver would go on through its remaining attempts.
    done = true;
    driver.join();
    EXPECT_EQ(lastFileDialogHelper(), "zenity");
    EXPECT_TRUE(ok);
    EXPECT_EQ(record.file, folder + "/render.png");
    useHeadlessBackend();
}

}  // namespace

namespace {

TEST(X11Gallery, OneCallModesAnswerKeysFromXdotool) {
    XvfbServer x;
    if (!x.running()) GTEST_SKIP() << "Xvfb is not installed";
    test_support::ProcessOptions env;
    env.setEnv["DISPLAY"] = x.display();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
        std::string result;
    };
    // Each case gets a gallery process of its own. The default screen is 1600 pixels wide, so a
    // menu at 1590 has 10 pixels to its right. Escape in the colour picker differs from Return in
    // the value, 0 against 1, while the colour is the starting one in both.
    const Case cases[] = {
        {{"--menu", "200", "150"}, {"Down", "Return"}, "GALLERY RESULT value=11 direction=0"},
        {{"--menu", "200", "150"}, {"Left"}, "GALLERY RESULT value=0 direction=-1"},
        {{"--menu", "1590", "150"}, {"Up", "Return"}, "GALLERY RESULT value=16 direction=0"},  // opens to the left of the anchor
        {{"--colour", "0x3080E0"}, {"Return"}, "GALLERY RESULT value=1 colour=0x3080E0"},
        {{"--colour", "0x3080E0"}, {"Escape"}, "GALLERY RESULT value=0 colour=0x3080E0"},
        {{"--message-box", "0x24", "Replace the file?"}, {"Return"}, "GALLERY RESULT value=6"},
    };
    for (const Case& c : cases) {
        test_support::LiveProcess call(HALCYTE_UI_GALLERY, c.args, env);
        // The keys go to the window that has the focus, so they must not be sent before the
        // gallery has reported its window.
        ASSERT_TRUE(call.waitForLine("GALLERY READY window=")) << c.args[0];
        std::vector<std::string> args{"key", "--delay", "30"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        ASSERT_EQ(x.run("xdotool", args), 0);
        // A missing result line becomes "none", so a timeout shows up as a plain mismatch beside
        // the expected text.
        EXPECT_EQ(call.waitForLine("GALLERY RESULT").value_or("none"), c.result) << c.args[0];
        EXPECT_EQ(call.finish(), 0);
    }
}

}  // namespace
