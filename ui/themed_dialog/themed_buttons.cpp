/*
 * Paints themed buttons, check boxes, radio buttons and group titles. The custom-draw handler
 * reads a control's type, state, font and text, clears its background and passes the values to the
 * matching painter; for boxes and radios it then adds the hover outline, label and focus underline
 * itself. Group boxes take another path, a subclass procedure that answers their paint messages.
 * Code that selects a font into the device context puts the old one back before it returns.
 */
#include "ui/themed_dialog/themed_buttons.h"

#include "platform/wl/window.h"
#include "ui/focus_cues.h"
#include "ui/themed_dialog/themed_dialog_state.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>

using wl::argbOf;

void addRoundedRectangle(wl::GraphicsPath& path, float x, float y, float width, float height, float radius) {
    // The corner diameter is held to the shorter side so that opposite arcs cannot overlap. For
    // 100 by 10 with radius 8, min(8, 50, 5) gives 5 and d is 10, which turns the short ends into
    // half circles.
    float d = 2 * std::min({radius, width / 2, height / 2});
    path.ops.push_back({3, {}});
    path.addArc(x, y, d, d, 180, 90);
    path.addArc(x + width - d, y, d, d, 270, 90);
    path.addArc(x + width - d, y + height - d, d, d, 0, 90);
    path.addArc(x, y + height - d, d, d, 90, 90);
    path.closeFigure();
}

void drawThemedButton(wl::Dc& dc, const wl::Rect& rect, std::string_view text, int kind, std::uint32_t state,
                      float scale, wl::Font font) {
    // A state may combine several bytes: 0x10001 is hot with focus and not pressed. Disabled sits
    // in the top byte, so a plain comparison finds it whatever the lower bytes hold.
    bool hot = state & 0xFF, pressed = state & 0xFF00, focus = state & 0xFF0000, disabled = state >= 0x1000000;
    wl::Colour fill, frame, textColour = palette::kStrong;
    // The order of tests sets the priority: disabled beats the button kind, and pressed beats hot.
    // A secondary button that is both pressed and hot keeps the pressed face and takes only its
    // frame from hot.
    if (disabled) fill = palette::kDisabledFace, frame = palette::kActive, textColour = palette::kFrame;
    else if (kind == kPrimaryButton)
        fill = frame = pressed ? palette::kAccentPressed : hot ? palette::kAccentHot : palette::kAccent;
    else if (pressed) fill = palette::kPressedFace, frame = hot ? palette::kHotFrame : palette::kFrame;
    else if (hot) fill = palette::kActive, frame = palette::kHotFrame;
    else fill = palette::kRaised, frame = palette::kFrame;
    float r = static_cast<float>(scaled(4, scale));
    wl::Graphics g(dc);
    g.setAntialias(true);
    wl::GraphicsPath path;
    // A one-pixel pen is centred on its path, so the path is inset by half a pixel. On a rectangle
    // from 0 to 80 it runs from 0.5 to 79.5 and the stroke stays inside.
    addRoundedRectangle(path, rect.left + 0.5f, rect.top + 0.5f, rect.width() - 1.0f, rect.height() - 1.0f, r);
    g.setPixelOffsetHalf(true);
    g.fillPath(argbOf(fill), path);
    g.drawPath(wl::GPen{argbOf(frame), 1}, path);
    if (focus && !disabled) {
        // The ring lies inside the frame; where scaled(2, scale) is 2 it is inset by 2.5 and its
        // line fills the third pixel from the edge. Its radius shrinks with it but never falls
        // below 1.
        float b = scaled(2, scale) + 0.5f;
        wl::GraphicsPath ring;
        addRoundedRectangle(ring, rect.left + b, rect.top + b, rect.width() - 2 * b, rect.height() - 2 * b, std::max(r - 2, 1.0f));
        // An accent ring would be lost on the accent face of a primary button, so that one gets
        // translucent white.
        g.drawPath(wl::GPen{kind == kPrimaryButton ? 0xAAFFFFFFu : argbOf(palette::kAccent), 1}, ring);
    }
    wl::Font use = !disabled && kind == kPrimaryButton ? semiboldVariantOf(font) : font;
    wl::Font old = dc.selectFont(use);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(textColour);
    wl::Rect t{rect.left + scaled(8, scale), rect.top, rect.right - scaled(8, scale), rect.bottom};
    dc.drawText(text, t, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_END_ELLIPSIS | wl::DT_HIDEPREFIX);
    dc.selectFont(old);
}

void drawCheckBox(wl::Dc& dc, int x, const wl::Rect& rect, bool checked, bool disabled, float s) {
    // The box starts at x and is centred in the height of rect, whose width plays no part. With a
    // top of 100, a height of 20 and a box of 14, it starts at 103.
    int box = scaled(14, s);
    int top = rect.top + (rect.height() - box) / 2;
    wl::Graphics g(dc);
    g.setAntialias(true);
    g.setPixelOffsetHalf(true);
    wl::GraphicsPath path;
    addRoundedRectangle(path, static_cast<float>(x), static_cast<float>(top), static_cast<float>(box), static_cast<float>(box),
                        static_cast<float>(scaled(3, s)));
    if (checked) {
        // A ticked box is filled without an outline; an empty one needs the outline to stand out
        // from its background.
        g.fillPath(argbOf(disabled ? palette::kSelection : palette::kAccent), path);
        wl::GPen tick{0xFFFFFFFF, static_cast<float>(scaled(2, s)), true, true};
        // Tick points are fractions of the box, so the mark keeps its shape at any scale. In a
        // 14-pixel box the first point is 3.36 across and 7.28 down.
        auto at = [&](float fx, float fy) { return std::make_pair(x + fx * box, top + fy * box); };
        g.drawLines(tick, {at(0.24f, 0.52f), at(0.43f, 0.71f), at(0.77f, 0.31f)}, false);
    } else {
        g.fillPath(argbOf(palette::kField), path);
        g.drawPath(wl::GPen{argbOf(disabled ? palette::kPressedFace : palette::kRing), static_cast<float>(std::max(1, scaled(1, s)))},
                   path);
    }
}

void drawRadioButton(wl::Dc& dc, int x, const wl::Rect& rect, bool checked, bool disabled, float s) {
    int box = scaled(14, s);
    int top = rect.top + (rect.height() - box) / 2;
    wl::Graphics g(dc);
    g.setAntialias(true);
    g.setPixelOffsetHalf(true);
    g.fillEllipse(argbOf(palette::kField), static_cast<float>(x), static_cast<float>(top), static_cast<float>(box), static_cast<float>(box));
    // The ring is accented only when checked and enabled. A disabled button keeps the dull ring
    // even when checked, and its dot changes colour too.
    wl::Colour ring = checked && !disabled ? palette::kAccent : disabled ? palette::kPressedFace : palette::kRing;
    g.drawEllipse(wl::GPen{argbOf(ring), static_cast<float>(std::max(1, scaled(1, s)))}, static_cast<float>(x),
                  static_cast<float>(top), static_cast<float>(box), static_cast<float>(box));
    if (checked) {
        // The dot is half as wide as the box and centred: a box of 14 gives a dot of 7, inset by
        // 3.5.
        float d = box / 2.0f;
        g.fillEllipse(argbOf(disabled ? palette::kSelection : palette::kAccent), x + (box - d) / 2, top + (box - d) / 2, d, d);
    }
}

void drawSectionTitle(wl::Dc& dc, const wl::Rect& rect, std::string_view text, float s, wl::Font font) {
    wl::Font old = dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(palette::kAccentText);
    wl::Rect r = rect;
    dc.drawText(text, r, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX);
    // DT_CALCRECT draws nothing and writes the text's extent into its rectangle, so a separate
    // empty one is used. Both calls need DT_NOPREFIX, or an ampersand in the title would make the
    // measured width differ from the drawn one.
    wl::Rect measure{rect.left, rect.top, rect.left, rect.top};
    dc.drawText(text, measure, wl::DT_CALCRECT | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    int start = measure.right + scaled(10, s);
    // The rule fills what the title leaves free; a title that reaches the right edge gets none.
    if (start < rect.right) {
        int y = (rect.top + rect.bottom) / 2;
        dc.fillRect({start, y, rect.right, y + 1}, palette::kActive);
    }
    dc.selectFont(old);
}

bool customDrawThemedButton(wl::WindowHandle dialog, wl::NmCustomDraw& cd) {
    wl::WindowHandle control = cd.hdr.hwndFrom;
    std::uint32_t type = static_cast<std::uint32_t>(wl::getWindowLong(control, wl::GWL_STYLE)) & wl::BS_TYPEMASK;
    // False leaves the control undrawn, so the caller must let normal handling go on.
    if (type == wl::BS_GROUPBOX || type == wl::BS_OWNERDRAW) return false;
    float s = uiScale(control);
    wl::Dc& dc = *cd.hdc;
    // Rounded corners and the space around a label do not cover the whole rectangle, so the
    // dialog's own background at this control goes down first.
    dc.fillRect(cd.rc, themedBackgroundAt(dialog, control));
    // Focus is drawn only when the control has it, its window does not hide focus cues and the
    // shared cue setting allows them.
    bool focusShown = (cd.uItemState & wl::CDIS_FOCUS) &&
                      !(wl::sendMessage(control, wl::WM_QUERYUISTATE, 0, 0) & wl::UISF_HIDEFOCUS) && focusCuesVisible();
    bool disabled = (cd.uItemState & wl::CDIS_DISABLED) != 0;
    std::string text = wl::getWindowText(control);
    wl::Font font = controlFont(control);
    if (type == wl::BS_PUSHBUTTON || type == wl::BS_DEFPUSHBUTTON) {
        std::uint32_t state = ((cd.uItemState & wl::CDIS_HOT) ? kButtonHot : 0) |
                              ((cd.uItemState & wl::CDIS_SELECTED) ? kButtonPressed : 0) | (focusShown ? kButtonFocus : 0) |
                              (disabled ? kButtonDisabled : 0);
        drawThemedButton(dc, cd.rc, text, type == wl::BS_DEFPUSHBUTTON ? kPrimaryButton : kSecondaryButton, state, s, font);
        return true;
    }
    bool radio = type == wl::BS_RADIOBUTTON || type == wl::BS_AUTORADIOBUTTON;
    std::intptr_t check = wl::sendMessage(control, wl::BM_GETCHECK, 0, 0);
    // Must match the box size used inside the two painters, because the hover outline and the
    // label position are worked out from it.
    int box = scaled(14, s);
    if (radio) drawRadioButton(dc, cd.rc.left, cd.rc, check == wl::BST_CHECKED, disabled, s);
    else drawCheckBox(dc, cd.rc.left, cd.rc, check != 0, disabled, s);
    if ((cd.uItemState & wl::CDIS_HOT) && !disabled) {
        wl::Graphics g(dc);
        g.setAntialias(true);
        g.setPixelOffsetHalf(true);
        // The hover outline surrounds the box by half a pixel on each side, so a box of 14 gets an
        // outline of 15.
        float top = cd.rc.top + (cd.rc.height() - box) / 2 - 0.5f;
        if (radio) {
            g.drawEllipse(wl::GPen{0x46FFFFFF, 1}, cd.rc.left - 0.5f, top, box + 1.0f, box + 1.0f);
        } else {
            wl::GraphicsPath p;
            addRoundedRectangle(p, cd.rc.left - 0.5f, top, box + 1.0f, box + 1.0f, scaled(3, s) + 0.5f);
            g.drawPath(wl::GPen{0x46FFFFFF, 1}, p);
        }
    }
    wl::Font old = dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(disabled ? palette::kFrame : palette::kStrong);
    wl::Rect t = cd.rc;
    t.left += box + scaled(8, s);
    dc.drawText(text, t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_HIDEPREFIX);
    if (focusShown) {
        // The label is measured to its full width for the underline, although the drawn text may
        // end in an ellipsis; the right edge is therefore capped below.
        wl::Rect m{t.left, t.top, t.left, t.top};
        dc.drawText(text, m, wl::DT_CALCRECT | wl::DT_SINGLELINE | wl::DT_HIDEPREFIX);
        // Text is centred vertically, so its lower edge is half its height below the middle. In a
        // row from 0 to 20 with text 16 high, the underline starts at 10 + 8 + 1 = 19; the row's
        // bottom is the limit.
        int top = std::min((cd.rc.top + cd.rc.bottom) / 2 + m.height() / 2 + 1, cd.rc.bottom);
        dc.fillRect({t.left, top, std::min(t.left + m.width(), cd.rc.right), top + std::max(1, scaled(1, s))}, palette::kAccent);
    }
    dc.selectFont(old);
    return true;
}

std::intptr_t themedGroupBoxSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                         std::intptr_t lParam, std::uintptr_t id, std::uintptr_t) {
    switch (message) {
        case wl::WM_PAINT: {
            wl::PaintStruct ps;
            wl::Dc* dc = wl::beginPaint(window, ps);
            if (dc) {
                float s = uiScale(window);
                wl::Rect client;
                wl::getClientRect(window, client);
                // Only this top strip is painted, with the title and its rule. No frame is drawn
                // and the rest of the group box is left alone.
                wl::Rect strip{client.left, client.top, client.right, client.top + scaled(22, s)};
                dc->fillRect(strip, themedBackgroundAt(wl::getParent(window), window));
                drawSectionTitle(*dc, strip, wl::getWindowText(window), s, controlFont(window));
            }
            // Runs even when no device context was returned, so that each beginPaint has its
            // endPaint.
            wl::endPaint(window, ps);
            return 0;
        }
        case wl::WM_ERASEBKGND:
            // Reporting the erase as done keeps the default erase from filling the area behind the
            // grouped controls.
            return 1;
        case wl::WM_NCDESTROY:
            // This is the window's last message, so the subclass is removed here; the message is
            // still passed on for the control's own cleanup.
            wl::removeWindowSubclass(window, themedGroupBoxSubclassProc, id);
            return wl::defSubclassProc(window, message, wParam, lParam);
        default:
            return wl::defSubclassProc(window, message, wParam, lParam);
    }
}
