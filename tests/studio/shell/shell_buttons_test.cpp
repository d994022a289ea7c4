// The shell's owner-drawn buttons: the caption split, and each look painted into a
// bitmap the test reads back.
#include "shell_fixture.h"

#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_trackbars.h"
#include "ui/focus_cues.h"
#include "studio/tools/composition_guides.h"
#include "ui/icons.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

namespace shell_test {
namespace {

constexpr const char* kDown = "\xE2\x96\xBE";

// A colour as the bitmap reads it back (red in the high byte).
constexpr wl::Colour px(wl::Colour c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

struct Painted {
    std::unique_ptr<wl::Bitmap> bitmap;
    wl::Colour at(int x, int y) const { return bitmap->pixel(x, y); }
    // The brightest channel among the pixels of a rectangle.
    int brightest(const wl::Rect& r) const {
        int most = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const wl::Colour c = bitmap->pixel(x, y);
                most = std::max({most, int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)});
            }
        return most;
    }
    // The first and last columns holding a pixel of `colour`'s brightness or more.
    std::pair<int, int> inkColumns(int threshold) const {
        int first = -1, last = -1;
        for (int x = 0; x < bitmap->width; ++x)
            for (int y = 0; y < bitmap->height; ++y)
                if (int(bitmap->pixel(x, y) & 0xFF) >= threshold) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }
};

Painted paint(wl::WindowHandle button, std::uint32_t state = 0) {
    wl::Rect client{};
    wl::getClientRect(button, client);
    Painted out{std::make_unique<wl::Bitmap>(client.width(), client.height())};
    wl::Dc dc(*out.bitmap, {0, 0}, client);
    wl::DrawItemStruct item;
    item.ctlType = wl::ODT_BUTTON;
    item.ctlId = static_cast<std::uint32_t>(wl::getDlgCtrlID(button));
    item.itemState = state;
    item.hwndItem = button;
    item.hDC = &dc;
    item.rcItem = client;
    studio::paintShellButton(item);
    return out;
}

wl::WindowHandle button(const char* text, int x, int y, int width, int height, int id) {
    return createChildControl("BUTTON", text, 0, x, y, width, height, id);
}

}  // namespace

TEST(ShellButtons, CaptionSplit) {
    struct Case {
        std::string caption;
        bool ok, dropdown;
        std::string label, value;
    };
    const Case cases[] = {
        {"  Size: 12 " + std::string(kDown), true, true, "Size", "12"},
        {"Mode:  Fast  \xE2\x96\xB8", true, true, "Mode", "Fast"},
        {"[ ] Snap: grid", false, false, "", "[ ] Snap: grid"},
        {": value", false, false, "", ": value"},
        {"Open...", false, false, "", "Open..."},
        {"A", false, false, "", "A"},
        {"Shadows: on", true, false, "Shadows", "on"},
        {"Preset: a: b", true, false, "Preset", "a: b"},
        {std::string(kDown), false, true, "", ""},
    };
    for (const Case& k : cases) {
        const studio::CaptionParts p = studio::splitButtonCaption(k.caption);
        EXPECT_EQ(p.ok, k.ok) << k.caption;
        EXPECT_EQ(p.dropdown, k.dropdown) << k.caption;
        EXPECT_EQ(p.label, k.label) << k.caption;
        EXPECT_EQ(p.value, k.value) << k.caption;
    }
}

TEST_F(ShellTest, RowButtonsTakeTheLookTheirCaptionAndPlaceAsk) {
    build();
    const wl::WindowHandle shell = studioShellWindow();
    ASSERT_TRUE(shell);
    const int middle = 700, sideTop = 400;

    // An empty check box ten pixels in, then the text; ticked, the box is the accent.
    Painted box = paint(button("[ ] Snap to grid", middle, sideTop, 200, 28, 9001));
    EXPECT_EQ(box.at(10 + 7, 14), px(palette::kField));
    Painted ticked = paint(button("[x] Snap to grid", middle, sideTop + 40, 200, 28, 9002));
    EXPECT_EQ(ticked.at(10 + 2, 14 - 4), px(palette::kAccent));

    // "on" inside a rollout panel is a ticked toggle that shows its label only; outside the
    // side panels it stays a raised label-value button.
    RolloutPanel panel(shell);
    panel.move(10, 120, 300, 400);
    const wl::WindowHandle inPanel = wl::createWindowEx(0, "BUTTON", "Shadows: on", wl::WS_CHILD | wl::WS_VISIBLE | wl::BS_OWNERDRAW,
                                                        0, 0, 280, 28, panel.window, 9003, 0);
    Painted toggle = paint(inPanel);
    EXPECT_EQ(toggle.at(10 + 2, 14 - 4), px(palette::kAccent));
    Painted plain = paint(button("Shadows: on", middle, sideTop + 80, 200, 28, 9004));
    EXPECT_EQ(plain.at(3, 3), px(palette::kRaised));

    // A wide label-value row of the left strip: label on the panel face, value box from the
    // middle with a chevron; a value ending in "..." keeps the plain layout.
    Painted split = paint(button("Quality: High", 20, sideTop, 300, 28, 9005));
    EXPECT_EQ(split.at(60, 3), px(0x272727u));
    EXPECT_EQ(split.at(150, 14), px(palette::kFrame));  // the value box's left edge
    EXPECT_EQ(split.at(160, 4), px(palette::kField));
    Painted dots = paint(button("Folder: C:/projects...", 20, sideTop + 40, 300, 28, 9006));
    EXPECT_EQ(dots.at(4, 4), px(palette::kRaised));

    // A two-character caption is centred in its box.
    Painted two = paint(button("OK", middle, sideTop + 120, 120, 28, 9007));
    const auto [first, last] = two.inkColumns(0xC0);
    ASSERT_GE(first, 0);
    EXPECT_NEAR((first + last) / 2.0, 60.0, 2.0);

    // A disabled drop-down draws label, value and chevron in the disabled grey.
    const std::string dropdown = "Mode: Fast " + std::string(kDown);
    const wl::WindowHandle greyed = button(dropdown.c_str(), middle, sideTop + 160, 200, 28, 9008);
    Painted disabled = paint(greyed, wl::ODS_DISABLED);
    EXPECT_LE(disabled.brightest({3, 3, 197, 25}), 0x52);
    Painted enabled = paint(greyed);
    EXPECT_GE(enabled.brightest({3, 3, 197, 25}), 0xC0);
}

TEST_F(ShellTest, BarButtonsPanelsSwatchesAndLitStates) {
    build();
    const float s = 1.0f;

    // The pause button shows the registered vector icon, centred, and no text.
    const wl::WindowHandle pause = button("Pause", 700, 400, 40, 28, 107);
    Painted shown = paint(pause);
    wl::Bitmap expected(40, 28);
    {
        wl::Dc dc(expected, {0, 0}, {0, 0, 40, 28});
        dc.fillRect({0, 0, 40, 28}, 0x272727);
        ASSERT_TRUE(drawIconToDc(dc, *iconFileNameFor(107), 12, 6, 16, 0xABABAB, s));
    }
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(shown.at(x, y), expected.pixel(x, y)) << x << "," << y;

    // Panels paint their own items first, in order; the first that draws wins.
    std::vector<std::string> asked;
    studio::ShellButtonPanels& panels = studio::shellButtonPanels();
    panels.painters[studio::ShellButtonPanels::lightMix] = [&](const wl::DrawItemStruct&) {
        asked.push_back("lightMix");
        return false;
    };
    panels.painters[studio::ShellButtonPanels::cameraCard] = [&](const wl::DrawItemStruct& item) {
        asked.push_back("cameraCard");
        item.hDC->fillRect(item.rcItem, 0xFF0000);
        return true;
    };
    panels.painters[studio::ShellButtonPanels::objectsTree] = [&](const wl::DrawItemStruct&) {
        asked.push_back("objectsTree");
        return true;
    };
    Painted card = paint(button("Camera 1", 700, 440, 120, 28, 9100));
    EXPECT_EQ(asked, (std::vector<std::string>{"lightMix", "cameraCard"}));
    EXPECT_EQ(card.at(60, 14), px(0xFF0000u));
    panels = studio::ShellButtonPanels();

    // The environment swatch on a row button, and nothing without a colour.
    panels.environmentColour = [] { return std::optional<wl::Colour>(0x00FF00); };
    Painted swatch = paint(button("Environment: Sky", 700, 480, 200, 28, 133));
    EXPECT_EQ(swatch.at(200 - 1 - 18, 14), px(0x00FF00u));
    panels.environmentColour = [] { return std::optional<wl::Colour>(); };
    EXPECT_NE(paint(button("Environment: Sky", 700, 520, 200, 28, 133)).at(200 - 1 - 18, 14), px(0x00FF00u));
    panels = studio::ShellButtonPanels();

    // Lit: the guides button while guides show (accent frame), a panel toggle.
    const wl::WindowHandle guides = button("Guides", 700, 560, 72, 28, 1639);
    const bool wasShown = studio::guidesShown();
    if (!wasShown) command(1640);
    EXPECT_EQ(paint(guides).at(1, 14), px(palette::kAccent));
    command(1640);
    EXPECT_NE(paint(guides).at(1, 14), px(palette::kAccent));
    panels.toggleOn = [](int id) { return id == 6100; };
    EXPECT_EQ(paint(button("Mix", 700, 600, 72, 28, 6100)).at(0, 0), px(0x22364Au));
    EXPECT_EQ(paint(button("Edit", 700, 640, 72, 28, 6280)).at(0, 0), px(0x272727u));
    panels = studio::ShellButtonPanels();
}

// A trackbar of the shell is painted by the shell in flat colours: a grey thumb, the
// accent thumb once it has the focus with the keyboard cues showing; the darkening gives
// it the no-erase subclass and the cues, and a drag makes one undo gesture; a key step one
// of its own.
TEST_F(ShellTest, ShellTrackbarsAreDrawnFlatAndTheirThumbLightsWithKeyboardFocus) {
    studio::ShellWindows w = build();
    wl::WindowHandle bar = wl::createWindowEx(0, "msctls_trackbar32", "", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP,
                                              400, 300, 200, 30, w.main, 6001);
    wl::sendMessage(bar, wl::TBM_SETRANGE, 1, wl::makeLong(0, 100));
    studio::darkenShellTrackbars(w.main);
    EXPECT_TRUE(wl::getWindowSubclass(bar, darkTrackbarSubclass, 20531, nullptr));
    EXPECT_TRUE(wl::getWindowSubclass(bar, focusCuesSubclassProc, kFocusCuesSubclassId, nullptr));
    const wl::Point origin = wl::clientToScreen(bar, {0, 0});
    wl::Rect main{};
    wl::getWindowRect(w.main, main);
    auto at = [&](int x, int y) {
        wl::invalidateRect(bar, nullptr, true);
        wl::updateAllWindows();
        return wl::windowImage(w.main)->pixel(origin.x - main.left + x, origin.y - main.top + y);
    };
    EXPECT_EQ(at(8, 15), px(0xABABAB)) << "the thumb";
    EXPECT_EQ(at(100, 15), px(0x3A3A3A)) << "the channel";
    wl::setFocus(bar);
    EXPECT_EQ(at(8, 15), px(0xABABAB)) << "focus alone, cues hidden";
    wl::injectKeyStroke(wl::VK_HOME);
    pump();
    ASSERT_EQ(wl::getFocus(), bar);
    EXPECT_EQ(at(8, 15), px(0x0D7DE8)) << "focus with the keyboard cues";
    resetUndoBracketCounts();
    wl::sendMessage(w.main, wl::WM_HSCROLL, 5 /* TB_THUMBTRACK */, static_cast<std::intptr_t>(bar));
    EXPECT_EQ(undoBracketCounts().gestureControl, bar);
    wl::sendMessage(w.main, wl::WM_HSCROLL, 8 /* TB_ENDTRACK */, static_cast<std::intptr_t>(bar));
    EXPECT_EQ(undoBracketCounts().gestureControl, 0u);
    EXPECT_EQ(undoBracketCounts().gesturesEnded, 1);
    // A key step is a change of its own: its gesture ends with it.
    wl::sendMessage(w.main, wl::WM_HSCROLL, 1 /* TB_LINEDOWN */, static_cast<std::intptr_t>(bar));
    EXPECT_EQ(undoBracketCounts().gestureControl, 0u);
    EXPECT_EQ(undoBracketCounts().gesturesEnded, 2);
    EXPECT_EQ(undoBracketCounts().stepDepth, 0);
}

}  // namespace shell_test
