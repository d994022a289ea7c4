// Behaviour of the kit's controls driven by injected input, as tables of cases.

#include "ui/colour_picker.h"
#include "ui/focus_cues.h"
#include "ui/numeric_row.h"
#include "ui/publish_player_options.h"
#include "ui/rollout_panel.h"
#include "ui/scope_guards.h"
#include "ui/themed_menu.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <stdexcept>
#include <vector>

namespace {

using namespace wl;

void pump() {
    Message m;
    while (peekMessage(m, true)) {
        translateMessage(m);
        dispatchMessage(m);
    }
}

struct Seen {
    std::uint32_t message;
    std::uintptr_t wParam;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;

WindowHandle makeParent(int x = 100, int y = 100, int width = 400, int height = 300) {
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m == WM_NUMERIC_ROW_CHANGING || m == WM_NUMERIC_ROW_CHANGED || m == WM_NUMERIC_ROW_DRAG_END || m == WM_MOUSEWHEEL)
            g_seen.push_back({m, wp});
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(w, x, y, width, height, SWP_NOZORDER);
    showWindow(w, SW_SHOW);
    return w;
}

TEST(NumericRowText, ParsersAndFormats) {
    struct Number {
        const char* text;
        const char* unit;
        std::optional<double> value;
    };
    const Number numbers[] = {
        {"1,5", "", 1.5},        {"16:9", ":1", 16.0 / 9}, {"16/0", ":1", std::nullopt}, {"45 deg", " deg", 45},
        {"45 DEG", " deg", 45},  {"45 d", " deg", 45},     {"45 x", " deg", std::nullopt}, {"50%", "", 50},
        {"  7 m", " m", 7},      {"abc", "", std::nullopt}, {"1e400", "", std::nullopt},   {"16 : 9", ":1", 16.0 / 9},
    };
    for (const Number& n : numbers) EXPECT_EQ(numeric_row::parseNumber(n.text, n.unit), n.value) << n.text;
    struct Time {
        const char* text;
        std::optional<double> hours;
    };
    const Time times[] = {{"7:30", 7.5}, {"7:30:36", 7.51}, {"25:00", std::nullopt}, {"24:30", std::nullopt},
                          {"7.25h", 7.25}, {"13.5 h", 13.5}, {"7.25 hours", std::nullopt}, {"24:00", 24.0}};
    for (const Time& t : times) {
        auto v = numeric_row::parseTime(t.text);
        ASSERT_EQ(v.has_value(), t.hours.has_value()) << t.text;
        if (v) { EXPECT_NEAR(*v, *t.hours, 1e-9) << t.text; }
    }
    EXPECT_EQ(numeric_row::editText(1e-08f, true), "0");
    EXPECT_EQ(numeric_row::editText(123456789.0f, true), "123456792");
    EXPECT_EQ(numeric_row::editText(1e-08f, false), "1e-08");
    EXPECT_EQ(numeric_row::editText(123456789.0f, false), "1.234568e+08");
    EXPECT_EQ(numeric_row::formatTime(7.51f), "07:31");
    EXPECT_EQ(numeric_row::formatTime(30.0f), "24:00");
}

TEST(NumericRowInput, MessagesForKeysDragsWheelAndTyping) {
    resetInputState();
    WindowHandle parent = makeParent();
    float value = 1.0f;
    Font font = createFont(LogFont{-13, 400, false, false, "Segoe UI"});
    std::string label = "Exposure";
    WindowHandle row = createNumericRow(parent, font, label, " EV", &value, -16, 16, 0.5f, false, false);
    label.assign(40, 'x');  // the row keeps its own copy
    moveWindow(row, 0, 0, 300, 32, true);
    setFocus(row);
    auto screen = [&](int x, int y) { return clientToScreen(row, {x, y}); };
    using V = std::vector<Seen>;
    struct Case {
        const char* name;
        std::function<void()> act;
        float value;
        V seen;
    };
    const Case cases[] = {
        {"up key steps", [] { injectKeyStroke(VK_UP); }, 1.5f, V{{WM_NUMERIC_ROW_CHANGING, 2}, {WM_NUMERIC_ROW_CHANGED, 0}}},
        {"spinner down", [&] {
             injectMouse(WM_LBUTTONDOWN, screen(295, 20));
             injectMouse(WM_LBUTTONUP, screen(295, 20));
         }, 1.0f, V{{WM_NUMERIC_ROW_CHANGING, 2}, {WM_NUMERIC_ROW_CHANGED, 0}}},
        {"a 2-pixel move is no drag", [&] {
             injectMouse(WM_LBUTTONDOWN, screen(200, 16));
             injectMouse(WM_MOUSEMOVE, screen(202, 16));
         }, 1.0f, V{}},
        {"then a drag of 4 pixels", [&] {
             injectMouse(WM_MOUSEMOVE, screen(204, 16));
             injectMouse(WM_LBUTTONUP, screen(204, 16));
         }, 3.0f, V{{WM_NUMERIC_ROW_CHANGING, 1}, {WM_NUMERIC_ROW_CHANGED, 1}, {WM_NUMERIC_ROW_DRAG_END, 0}}},
        {"ctrl wheel adds one step", [&] {
             injectKey(VK_CONTROL, true);
             injectMouse(WM_MOUSEWHEEL, screen(200, 16), 120);
             injectKey(VK_CONTROL, false);
         }, 3.5f, V{{WM_NUMERIC_ROW_CHANGING, 2}, {WM_NUMERIC_ROW_CHANGED, 0}}},
        {"a plain wheel reaches the parent", [&] { injectMouse(WM_MOUSEWHEEL, screen(200, 16), 120); }, 3.5f,
         V{{WM_MOUSEWHEEL, makeLong(0, 120)}}},
        {"typed with a decimal comma and the unit", [&] {
             injectKeyStroke(VK_RETURN);
             pump();
             setWindowText(numericRowEdit(row), "2,25 ev");
             injectKeyStroke(VK_RETURN);
         }, 2.25f, V{{WM_NUMERIC_ROW_CHANGING, 0}, {WM_NUMERIC_ROW_CHANGED, 0}}},
        {"typed out of range is clamped", [&] {
             injectKeyStroke(VK_F2);
             pump();
             setWindowText(numericRowEdit(row), "99");
             injectKeyStroke(VK_RETURN);
         }, 16.0f, V{{WM_NUMERIC_ROW_CHANGING, 0}, {WM_NUMERIC_ROW_CHANGED, 0}}},
        {"a bad text keeps the edit open", [&] {
             injectKeyStroke(VK_RETURN);
             pump();
             setWindowText(numericRowEdit(row), "many");
             injectKeyStroke(VK_RETURN);
             pump();
             EXPECT_TRUE(numericRowEditing(row));
             injectKeyStroke(VK_ESCAPE);
         }, 16.0f, V{}},
    };
    std::vector<std::string> logged;
    log_stream::setTee([&](std::string_view l) { logged.emplace_back(l); });
    for (const Case& c : cases) {
        g_seen.clear();
        c.act();
        pump();
        EXPECT_FLOAT_EQ(value, c.value) << c.name;
        EXPECT_EQ(g_seen, c.seen) << c.name;
    }
    log_stream::setTee(nullptr);
    bool labelKept = false;
    for (const std::string& l : logged) labelKept |= l.rfind("NUMERIC ROW edit opened label=\"Exposure\"", 0) == 0;
    EXPECT_TRUE(labelKept);
    // An integral row rounds half away from zero and stays silent when nothing changes.
    float count = 0;
    WindowHandle integral = createNumericRow(parent, font, "Bounces", "", &count, -8, 8, 2.5f, false, true);
    setFocus(integral);
    g_seen.clear();
    for (auto [key, expected] : {std::pair{VK_UP, 3.0f}, std::pair{VK_DOWN, 1.0f}, std::pair{VK_DOWN, -2.0f}}) {
        injectKeyStroke(key);
        pump();
        EXPECT_FLOAT_EQ(count, expected);
    }
    // A ratio row takes a typed ratio: "16:9" becomes 16 / 9.
    float aspect = 1;
    WindowHandle ratio = createNumericRow(parent, font, "Aspect", ":1", &aspect, 0.5f, 4, 0.1f, false, false);
    setFocus(ratio);
    injectKeyStroke(VK_RETURN);
    pump();
    setWindowText(numericRowEdit(ratio), "16:9");
    g_seen.clear();
    injectKeyStroke(VK_RETURN);
    pump();
    EXPECT_FLOAT_EQ(aspect, 16.0f / 9.0f) << "typed ratio";
    EXPECT_EQ(g_seen, (V{{WM_NUMERIC_ROW_CHANGING, 0}, {WM_NUMERIC_ROW_CHANGED, 0}})) << "typed ratio";
    // Typed values ask every range hook in turn: each panel widens its own values only, and a
    // hook added later does not take the earlier ones' place.
    static float wide = 1, wider = 1;
    setNumericRowTypedRangeHook([](float* v, float* low, float* high) {
        if (v != &wide) return false;
        *low = 0, *high = 100;
        return true;
    });
    setNumericRowTypedRangeHook([](float* v, float* low, float* high) {
        if (v != &wider) return false;
        *low = 0, *high = 1000;
        return true;
    });
    for (auto [bound, typed, expected] : {std::tuple{&wide, "500", 100.0f}, std::tuple{&wider, "500", 500.0f}}) {
        WindowHandle r = createNumericRow(parent, font, "Size", "", bound, 0, 10, 1, false, false);
        setFocus(r);
        injectKeyStroke(VK_RETURN);
        pump();
        setWindowText(numericRowEdit(r), typed);
        injectKeyStroke(VK_RETURN);
        pump();
        EXPECT_FLOAT_EQ(*bound, expected);
    }
    destroyWindow(parent);
    deleteFont(font);
}

TEST(RolloutPanelLayout, SumsThumbScrollAndForwarding) {
    WindowHandle parent = makeParent(0, 0, 400, 400);
    RolloutPanel panel(parent);
    panel.move(0, 0, 331, 400);
    panel.show(true);
    float a = 0, b = 0;
    WindowHandle rowA = createNumericRow(parent, 0, "A", "", &a, 0, 10, 1, false, false);
    WindowHandle rowB = createNumericRow(parent, 0, "B", "", &b, 0, 10, 1, false, false);
    std::size_t s = panel.addSection("Camera", true);
    panel.attachControl(s, rowA, 32);
    panel.attachControl(s, rowB, 50);
    EXPECT_EQ(panel.content, 32 + 32 + 50 + 8);
    panel.toggleSection(s);
    EXPECT_EQ(panel.content, 42) << "closed headers are 42";
    panel.toggleSection(s);
    int before = panel.layoutCount;
    panel.setControlHidden(rowA, true);
    EXPECT_EQ(panel.content, 32 + 50 + 8);
    panel.setControlHidden(rowA, true);
    EXPECT_EQ(panel.layoutCount, before + 1) << "hiding twice lays out once";
    panel.setControlHidden(rowA, false);
    EXPECT_THROW(panel.attachControl(7, rowA, 10), std::runtime_error);
    // Content 1000 in a 400-pixel client.
    WindowHandle tall = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    }, parent);
    panel.attachControl(s, tall, 1000 - 122);
    EXPECT_EQ(panel.content, 1000);
    EXPECT_EQ(panel.thumbRect().height(), 160);
    panel.scrollTo(600);
    EXPECT_EQ(panel.thumbRect().top, 240);
    panel.scrollTo(5000);
    EXPECT_EQ(panel.scroll, 600);
    panel.scrollTo(-5);
    EXPECT_EQ(panel.scroll, 0);
    setPendingDpiScale(1.5f);
    sendMessage(panel.window, WM_MOUSEWHEEL, makeLong(0, static_cast<std::uint32_t>(-120) & 0xFFFF), 0);
    setPendingDpiScale(0);
    panel.layout();
    EXPECT_EQ(panel.scroll, 72) << "48 units a notch at scale 1.5";
    g_seen.clear();
    setFocus(rowA);
    injectKeyStroke(VK_UP);
    pump();
    EXPECT_EQ(g_seen, (std::vector<Seen>{{WM_NUMERIC_ROW_CHANGING, 2}, {WM_NUMERIC_ROW_CHANGED, 0}}))
        << "the panel forwards its rows' messages to its parent";
    panel.toggleSection(s);
    EXPECT_EQ(getFocus(), panel.window) << "closing the section with the focus moves it to the panel";
    destroyWindow(parent);
    EXPECT_EQ(panel.window, 0u);
    panel.layout();  // nothing happens without a window
}

// Runs `action` inside the next modal loop once its first popup is on the screen.
std::function<void()> g_inside;
void insideTimer(WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    if (themedMenuLevelWindows().empty() && !currentColourPicker()) return;
    WindowHandle picker = currentColourPicker();
    if (picker && !isWindowVisible(picker)) return;
    killTimer(0, id);
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}
void whenRunning(std::function<void()> action) {
    g_inside = std::move(action);
    setTimer(0, 78, 1, insideTimer);
}

TEST(ThemedMenu, KeySequences) {
    resetInputState();
    WindowHandle owner = makeParent();
    setFocus(owner);
    MenuHandle sub = createPopupMenu();
    appendMenu(sub, MF_STRING, 21, "Inner");
    MenuHandle menu = createPopupMenu();
    appendMenu(menu, MF_STRING, 11, "&Open\tCtrl+O");
    appendMenu(menu, MF_SEPARATOR, 0, "");
    appendMenu(menu, MF_STRING | MF_GRAYED, 12, "Save");
    appendMenu(menu, MF_POPUP, sub, "Recent");
    appendMenu(menu, MF_STRING, 13, "Rock && roll");
    appendMenu(menu, MF_STRING, 14, "Render");
    struct Case {
        std::vector<std::uintptr_t> keys;
        std::vector<char32_t> chars;
        std::uint32_t result;
        int direction;
        std::vector<std::uintptr_t> after{};
    };
    const Case cases[] = {
        {{VK_DOWN, VK_RETURN}, {}, 11, 0},
        {{VK_UP, VK_RETURN}, {}, 14, 0},                 // up with no hot item: the last
        {{VK_DOWN, VK_DOWN, VK_RETURN}, {}, 0, 0},       // disabled: Enter does nothing, then the loop waits
        {{}, {U'o'}, 11, 0},                             // the mnemonic chooses at once
        {{}, {U'r', U'r'}, 13, 0, {VK_RETURN}},          // several first letters move between them; Enter on the hot one
        {{VK_LEFT}, {}, 0, -1},
        {{VK_DOWN, VK_RIGHT}, {}, 0, 1},
        {{VK_UP, VK_UP, VK_UP, VK_RIGHT, VK_RETURN}, {}, 21, 0},  // Right opens the submenu with its first item hot
        {{VK_ESCAPE}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        whenRunning([&] {
            for (std::uintptr_t k : c.keys) injectKeyStroke(k);
            for (char32_t ch : c.chars) {
                injectKey(0xE5, true, ch);
                injectKey(0xE5, false);
            }
            for (std::uintptr_t k : c.after) injectKeyStroke(k);
            if (c.result == 0 && c.direction == 0 && !c.keys.empty() && c.keys.back() == VK_RETURN) injectKeyStroke(VK_ESCAPE);
        });
        EXPECT_EQ(themedTrackPopupMenu(menu, TPM_RETURNCMD, 150, 150, 0, owner), c.result) << c.keys.size() << " " << c.chars.size();
        EXPECT_EQ(themedMenuExitDirection(), c.direction);
    }
    // Without TPM_RETURNCMD a choice is posted to the owner.
    whenRunning([] { injectKeyStroke(VK_DOWN); injectKeyStroke(VK_RETURN); });
    EXPECT_EQ(themedTrackPopupMenu(menu, 0, 150, 150, 0, owner), 1u);
    Message m;
    bool posted = false;
    while (peekMessage(m, true)) posted |= m.message == WM_COMMAND && m.wParam == 11;
    EXPECT_TRUE(posted);
    // The hot row is painted 0x22364A with the accent bar; a disabled one shows the hint.
    std::uint32_t hotPixel = 0, barPixel = 0;
    setThemedMenuDisabledHint("Open a scene first");
    static std::function<void()> s_capture;
    s_capture = [&] {
        WindowHandle w = themedMenuLevelWindows()[0];
        Bitmap* image = windowImage(w);
        hotPixel = image->pixel(100, 4 + 13);
        barPixel = image->pixel(5, 4 + 13);
        injectKeyStroke(VK_ESCAPE);
    };
    whenRunning([&] {
        injectKeyStroke(VK_DOWN);  // taken by the menu's loop before the next timer
        setTimer(0, 79, 1, [](WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
            killTimer(0, id);
            s_capture();
        });
    });
    themedTrackPopupMenu(menu, TPM_RETURNCMD, 150, 150, 0, owner);
    setThemedMenuDisabledHint(nullptr);
    EXPECT_EQ(hotPixel, 0x4A3622u);
    EXPECT_EQ(barPixel, 0xE87D0Du);
    auto items = readThemedMenuItems(menu);
    EXPECT_EQ(items[0].label, "&Open");
    EXPECT_EQ(items[0].accelerator, "Ctrl+O");
    EXPECT_EQ(items[0].mnemonic, U'o');
    EXPECT_EQ(items[4].mnemonic, 0u) << "a doubled ampersand gives no mnemonic";
    destroyMenu(menu);
    destroyWindow(owner);
}

TEST(ColourPicker, KelvinConversionsAndTheSquare) {
    struct Kelvin {
        double k;
        Colour rgbValue;
    };
    for (const Kelvin c : {Kelvin{1000, rgb(255, 68, 0)}, Kelvin{2000, rgb(255, 137, 14)}, Kelvin{6500, rgb(255, 254, 250)},
                           Kelvin{6600, rgb(255, 255, 255)}, Kelvin{10000, rgb(202, 218, 255)}, Kelvin{40000, rgb(152, 186, 255)}})
        EXPECT_EQ(colour_picker::kelvinToRgb(c.k), c.rgbValue) << c.k;
    EXPECT_EQ(hsvToRgb(30, 1, 1), rgb(255, 128, 0));
    auto hsv = rgbToHsv(rgb(255, 128, 0));
    EXPECT_NEAR(hsv[0], 30.1176, 1e-3);
    // The picker: hex typed, edits follow, temperature emptied; the square's pixels are analytic.
    resetInputState();
    ChooseColour cc;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    cc.rgbResult = rgb(10, 20, 30);
    Colour custom[16] = {};
    custom[9] = rgb(1, 2, 3);
    cc.lpCustColors = custom;
    std::string red, temperature;
    std::vector<std::pair<int, std::uint32_t>> squarePixels;
    Colour hue;
    whenRunning([&] {
        WindowHandle d = currentColourPicker();
        setDlgItemText(d, kPickerKelvin, "2000");
        setDlgItemText(d, kPickerHex, "#ff8000");
        red = getDlgItemText(d, kPickerRed);
        temperature = getDlgItemText(d, kPickerKelvin);
        WindowHandle field = getDlgItem(d, kPickerField);
        Bitmap* image = windowImage(d);
        Point o = mapRectToClient(field, d, Rect{0, 0, 0, 0}).left == 0 ? Point{} : Point{};
        Rect fr;
        getWindowRect(field, fr);
        Rect dr;
        getWindowRect(d, dr);
        o = {fr.left - dr.left, fr.top - dr.top};
        hue = hsvToRgb(rgbToHsv(rgb(255, 128, 0))[0], 1, 1);
        for (auto [i, b] : {std::pair{150, 20}, std::pair{20, 150}, std::pair{100, 100}}) {
            double sat = i / 199.0, val = 1 - b / 199.0;
            auto mix = [&](int x0) { return std::clamp(static_cast<int>(std::lround((x0 * sat + 255 * (1 - sat)) * val)), 0, 255); };
            std::uint32_t expected = (static_cast<std::uint32_t>(mix(redOf(hue))) << 16) | (static_cast<std::uint32_t>(mix(greenOf(hue))) << 8) |
                                     static_cast<std::uint32_t>(mix(blueOf(hue)));
            squarePixels.push_back({static_cast<int>(expected), image->pixel(o.x + i, o.y + b)});
        }
        injectKeyStroke(VK_RETURN);
    });
    EXPECT_TRUE(themedChooseColor(&cc));
    EXPECT_EQ(cc.rgbResult, rgb(255, 128, 0));
    EXPECT_EQ(red, "255");
    EXPECT_EQ(temperature, "") << "another control emptied the temperature";
    for (auto [expected, actual] : squarePixels) EXPECT_EQ(actual, static_cast<std::uint32_t>(expected));
    EXPECT_EQ(custom[9], rgb(1, 2, 3)) << "custom colours are never written";
    ChooseColour small;
    small.lStructSize = 60;
    EXPECT_FALSE(themedChooseColor(&small));
}

TEST(FocusCues, KeysShowClicksHide) {
    resetInputState();
    installFocusCues();
    WindowHandle w = makeParent();
    WindowHandle home = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    }, w);
    setWindowPos(home, 0, 0, 50, 50, SWP_NOZORDER);
    showWindow(home, SW_SHOW);
    setFocus(w);
    hideFocusCues(w);
    struct Case {
        std::function<void()> act;
        bool visible;
    };
    const Case cases[] = {
        {[] { injectKeyStroke(VK_TAB); }, true},
        {[&] { injectMouse(WM_LBUTTONDOWN, clientToScreen(w, {200, 200})); injectMouse(WM_LBUTTONUP, clientToScreen(w, {200, 200})); }, false},
        {[] { injectKey(VK_CONTROL, true); injectKeyStroke(VK_TAB); injectKey(VK_CONTROL, false); }, false},
        {[&] { setFocus(home); injectKeyStroke(VK_LEFT); }, false},  // the home window's own keys
        {[&] { setFocus(w); injectKeyStroke(VK_DOWN); }, true},
    };
    setFocusCuesHome(home);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        cases[i].act();
        pump();
        EXPECT_EQ(focusCuesVisible(), cases[i].visible) << i;
        EXPECT_EQ((sendMessage(w, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0, focusCuesVisible() || i == 3 ? cases[i].visible : false) << i;
    }
    setFocusCuesHome(0);
    attachFocusCues(home);
    attachFocusCues(home);
    sendMessage(home, WM_UPDATEUISTATE, kUiStateShow, 0);
    EXPECT_TRUE(sendMessage(home, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) << "a subclassed window never shows focus";
    destroyWindow(w);
}

TEST(ScopeGuards, CloseOnEveryExitPath) {
    resetUndoBracketCounts();
    try {
        beginUndoStep("Move", false, 0);
        UndoBracketGuard step;
        beginUnrecordedChange();
        PreChangeSnapshotGuard snapshot;
        beginUndoGesture(0x77, false, false);
        UndoGestureGuard gesture(0x77);
        UndoHistoryResetGuard reset(false);
        StateSwitchStepGuard timing("apply");
        throw std::runtime_error("The scene changed.");
    } catch (const std::runtime_error&) {
    }
    const UndoBracketCounts& c = undoBracketCounts();
    EXPECT_EQ(c.stepDepth, 0);
    EXPECT_EQ(c.unrecordedDepth, 0);
    EXPECT_EQ(c.gesturesEnded, 1);
    EXPECT_EQ(c.historyCleared, 0) << "a disarmed guard does nothing";
    EXPECT_EQ(c.lastSwitchStep, "apply");
    takeUiWorkMs();
    { UiWorkTimer t; }
    EXPECT_GE(takeUiWorkMs(), 0.0);
}

TEST(PublishPlayerOptions, Defaults) {
    PublishPlayerOptions o;
    EXPECT_EQ(o.quality, 1);
    EXPECT_EQ(o.resolution, 2);
    EXPECT_TRUE(o.renderThumbnails && o.renderCover);
    EXPECT_EQ(o.coverSeconds, 10);
    EXPECT_TRUE(o.clientsSaveViews && o.clientsFocalLength && o.clientsVideo && o.clientsVerticalCorrection && o.viewersMoveSun);
    EXPECT_FALSE(o.logoOn);
    EXPECT_EQ(o.logoCorner, 0);
    EXPECT_EQ(o.logoSizePercent, 12.0f);
    EXPECT_EQ(o.logoOpacityPercent, 85.0f);
    EXPECT_TRUE(o.logoOnLoadingScreen && o.logoWatermark);
}

}  // namespace

// A keyed row whose label is longer than its half of the row (the panels' "Ground albedo
// (physical sky)", "Glossiness (1 - roughness)") shows it whole at every UI scale, and the box
// still shows its widest value whole; a short label keeps the row's middle.
TEST(NumericRowLayout, ALongLabelTakesWhatTheBoxDoesNotNeed) {
    NumericRowAnimationHooks hooks;
    hooks.keyState = [](int) { return 0; };
    setNumericRowAnimationHooks(hooks);
    struct Row {
        const char* label;
        float value, min, max;
        const char* unit;
    };
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        setGlobalUiScale(scale);
        setPendingDpiScale(scale);
        const Font font = createUiFont();
        const int width = scaled(300, scale);
        WindowHandle parent = makeParent(100, 100, width + 20, scaled(60, scale));
        for (const Row& r : {Row{"Turbidity (physical sky)", 2.5f, 1.7f, 10, ""}, Row{"Ground albedo (physical sky)", 0.2f, 0, 1, ""},
                             Row{"Glossiness (1 - roughness)", 0.94f, 0, 0.96f, ""}, Row{"Sun elevation", 20, 1, 89, " deg"}}) {
            SCOPED_TRACE(std::string(r.label) + " at " + std::to_string(scale));
            float value = r.value;
            WindowHandle row = createNumericRow(parent, font, r.label, r.unit, &value, r.min, r.max, 0.01f, true, false);
            setNumericRowChannel(row, 1);
            moveWindow(row, 0, 0, width, scaled(50, scale), true);
            const std::optional<NumericRowAreas> shown = numericRowShownAreas(row);
            ASSERT_TRUE(shown);
            EXPECT_GE(shown->label.width(), numericRowTextWidth(font, r.label));
            for (float v : {r.min, r.max, r.value})
                EXPECT_GE(shown->value.width(), numericRowTextWidth(font, numeric_row::valueText(v, false, r.unit)));
            if (std::string_view(r.label) == "Sun elevation") {
                EXPECT_EQ(shown->value.left, numericRowAreas(width, scale, true, true).value.left) << "a label that fits moves nothing";
            }
            destroyWindow(row);
        }
        destroyWindow(parent);
        deleteFont(font);
    }
    setGlobalUiScale(1.0f);
    setPendingDpiScale(0.0f);
    setNumericRowAnimationHooks({});
}
