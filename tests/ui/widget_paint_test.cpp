// Pixels of the kit's painters, read as RGB and checked against the palette.

#include "ui/icons.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/ui_scale.h"

#include "platform/wl/fonts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace wl;

// Puts red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the order in which the tests
// read pixels back. Greys such as 0x2C2C2C have three equal bytes and read the same in either byte
// order, so the blue, orange and dark blue cases are the ones that depend on this conversion.
constexpr std::uint32_t asRgb(Colour c) {
    return (static_cast<std::uint32_t>(redOf(c)) << 16) | (static_cast<std::uint32_t>(greenOf(c)) << 8) | blueOf(c);
}

TEST(UiScale, OverrideTextsAndTheScaleOrder) {
    struct Case {
        const char* text;
        float expected;
    };
    // The bounds are inclusive: 0.5 and 4 pass, while 0.4 and 5 give 0. Text after a leading
    // number is dropped, so "2x" gives 2. The last two texts are 31 and 32 digits long and far
    // above 4, so both give 0.
    for (const Case c : {Case{"1.5", 1.5f}, Case{"0.4", 0}, Case{"5", 0}, Case{"abc", 0}, Case{"", 0}, Case{"2x", 2},
                         Case{nullptr, 0}, Case{"0.5", 0.5f}, Case{"4", 4}, Case{"1234567890123456789012345678901", 0},
                         Case{"12345678901234567890123456789012", 0}})
        EXPECT_EQ(parseUiScaleOverride(c.text), c.expected) << (c.text ? c.text : "(none)");
    EXPECT_EQ(uiScale(0), 1.0f) << "no window, no pending scale";
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    // 144 / 96 = 1.5. The window already exists when the DPI changes, so its scale has to follow
    // the new value.
    setSystemDpi(144);
    EXPECT_EQ(uiScale(w), 1.5f);
    setPendingDpiScale(2.0f);
    EXPECT_EQ(uiScale(w), 2.0f) << "a pending DPI change comes before the window's DPI";
    // A pending scale of 0 means none. This and the DPI outlive the test, so both go back to their
    // defaults for the tests that follow.
    setPendingDpiScale(0);
    setSystemDpi(96);
    destroyWindow(w);
}

TEST(Painters, ButtonFacesFollowTheTable) {
    Font font = createFont(LogFont{-13, 400, false, false, "Segoe UI"});
    struct Case {
        int kind;
        std::uint32_t state;
        Colour fill;
    };
    // The combined states fix the precedence: pressed with hot expects the pressed fill 0x0855A6,
    // not the hot 0x288FF5, and focus leaves the disabled fill as it is. Both kinds share 0x2C2C2C
    // when disabled.
    const Case cases[] = {
        {kPrimaryButton, kButtonDisabled, 0x2C2C2C},
        {kPrimaryButton, kButtonPressed | kButtonHot, 0x0855A6},
        {kPrimaryButton, kButtonHot, 0x288FF5},
        {kPrimaryButton, 0, 0x0D7DE8},
        {kSecondaryButton, kButtonPressed, 0x464646},
        {kSecondaryButton, kButtonHot, 0x3B3B3B},
        {kSecondaryButton, 0, 0x303030},
        {kSecondaryButton, kButtonDisabled | kButtonFocus, 0x2C2C2C},
    };
    for (const Case& c : cases) {
        // A new bitmap for each case keeps a fill left by the previous one from satisfying the
        // check.
        Bitmap image(100, 30);
        Dc dc(image, {0, 0}, {0, 0, 100, 30});
        drawThemedButton(dc, {0, 0, 100, 30}, "", c.kind, c.state, 1.0f, font);
        // Halfway down the 30-pixel height and 6 pixels in, clear of the border and rounded
        // corners.
        EXPECT_EQ(image.pixel(6, 15), asRgb(c.fill)) << c.kind << " " << c.state;
    }
    deleteFont(font);
}

TEST(Painters, CheckAndRadioMarks) {
    struct Case {
        bool radio, checked, disabled;
        Colour centre;  // a point of the mark away from the tick
    };
    const Case cases[] = {
        {false, true, false, 0x0D7DE8}, {false, true, true, 0x22364A}, {false, false, false, 0x1C1C1C},
        {true, true, false, 0x0D7DE8},  {true, true, true, 0x22364A},  {true, false, false, 0x1C1C1C},
    };
    for (const Case& c : cases) {
        Bitmap image(40, 20);
        Dc dc(image, {0, 0}, {0, 0, 40, 20});
        // The background differs from all three expected colours, so a mark that paints nothing
        // fails.
        dc.fillRect({0, 0, 40, 20}, 0x272727);
        if (c.radio) drawRadioButton(dc, 2, {0, 0, 40, 20}, c.checked, c.disabled, 1.0f);
        else drawCheckBox(dc, 2, {0, 0, 40, 20}, c.checked, c.disabled, 1.0f);
        // The radio is read at (9, 10), its middle; the check box at (5, 13), low on its left
        // side, where the tick does not pass.
        int x = c.radio ? 2 + 7 : 2 + 3, y = c.radio ? 3 + 7 : 3 + 10;
        EXPECT_EQ(image.pixel(x, y), asRgb(c.centre)) << c.radio << c.checked << c.disabled;
    }
}

TEST(Painters, DropdownChevronThicknessFollowsTheScale) {
    for (float s : {1.0f, 1.5f, 2.0f}) {
        // The chevron painter takes no scale argument, so the scale has to be set globally before
        // it draws.
        setGlobalUiScale(s);
        Bitmap image(100, 40);
        Dc dc(image, {0, 0}, {0, 0, 100, 40});
        drawDropdownChevron(dc, {0, 0, 100, 40}, 0xFFFFFF);
        // Halfway along the left stroke (slope 1): a pen of width w is w·√2 tall there.
        int x = 100 - (scaled(18, s) / 2 + scaled(1, s)) - scaled(4, s) / 2;
        int thickness = 0;
        // Counts the fully white pixels of one column; blended edge pixels do not count. At scale
        // 1 the column is 100 - (9 + 1) - 2 = 88, at scale 2 it is 100 - (18 + 2) - 4 = 76.
        for (int y = 0; y < 40; ++y) thickness += image.pixel(x, y) == 0xFFFFFF;
        if (s == 1.0f) EXPECT_EQ(thickness, 1);
        else EXPECT_TRUE(thickness == 4 || thickness == 5) << s << " " << thickness;  // 3 · √2 = 4.24
    }
    setGlobalUiScale(1.0f);
}

TEST(Icons, NamesCanvasAndColours) {
    struct Name {
        const char* name;
        bool found;
    };
    // The ".png" ending is optional, but case matters in the name and in the ending, and the
    // ending alone names nothing.
    for (const Name n : {Name{"k4_home.png", true}, Name{"k4_home", true}, Name{"K4_home", false}, Name{"k4_home.PNG", false},
                         Name{".png", false}, Name{"chevron_right", true}})
        EXPECT_EQ(findIconPainter(n.name) != nullptr, n.found) << n.name;
    // Adding or removing an icon means changing this number too.
    EXPECT_EQ(iconCount(), 54);
    struct Setup {
        float stroke, width, pen, offset;
    };
    // At size 20 the width is 1.5 times the stroke, then snapped: 1.4 gives 2.1 but 2.0 is
    // expected. That even width needs no offset, while 3.0 is shifted by half a pixel. The pen
    // differs from the width just in the thinnest case.
    for (const Setup s : {Setup{1.0f, 1.5f, 1.55f, 0.5f}, Setup{2.0f, 3.0f, 3.0f, 0.5f}, Setup{1.4f, 2.0f, 2.0f, 0.0f}}) {
        IconCanvasSetup c = iconCanvasSetup(0, 0, 20, s.stroke);
        EXPECT_EQ(c.width, s.width);
        EXPECT_EQ(c.penWidth, s.pen);
        EXPECT_EQ(c.offset, s.offset);
    }
    EXPECT_EQ(iconCanvasSetup(0, 0, 20, 1).scale, 1.0f);
    EXPECT_EQ(iconCanvasSetup(0, 0, 40, 1).scale, 2.0f);
    // 25 pixels is one more than the 24 folder offers, so the next larger, 48, is chosen; 20
    // pixels still fits in 24.
    setGlobalUiScale(1.25f);
    EXPECT_EQ(iconSizeFolder(101), "48") << "20 units are 25 pixels";
    EXPECT_EQ(iconSizeFolder(107), "24") << "16 units are 20 pixels";
    setGlobalUiScale(1.0f);
    for (const char* name : {"record", "dot"}) {
        Bitmap image(40, 40);
        Dc dc(image, {0, 0}, {0, 0, 40, 40});
        ASSERT_TRUE(drawIconToDc(dc, name, 0, 0, 40, 0x00FF00, 1));
        // "record" keeps its own red whatever colour is passed, while "dot" takes the caller's
        // green. 0x00FF00 reads the same in both byte orders, so it needs no conversion.
        EXPECT_EQ(image.pixel(20, 20), std::string(name) == "record" ? 0xE24034u : 0x00FF00u) << name;
    }
    Bitmap image(20, 20);
    Dc dc(image, {0, 0}, {0, 0, 20, 20});
    EXPECT_FALSE(drawIconToDc(dc, "nothing", 0, 0, 20, 0xFFFFFF, 1));
}

}  // namespace
