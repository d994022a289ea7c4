/*
 * Keeps a stack of sections in step with a native child window. Every change of sections, control
 * visibility, size or scroll position ends in layout(), which computes section tops in unscrolled
 * content pixels and then places the children at those positions less the scroll offset. Painting,
 * hit testing and the scroll thumb read the results of the last layout, so sections must not be
 * changed without running it. The window procedure finds its object through the window's user
 * data, set at WM_NCCREATE and cleared at WM_NCDESTROY.
 */
#include "ui/rollout_panel.h"

#include "app/process/log_stream.h"
#include "platform/wl/fonts.h"
#include "ui/focus_cues.h"
#include "ui/numeric_row.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

wl::Font makeHeaderFont(float s) {
    wl::LogFont lf;
    // A negative height asks for the character height rather than the cell height.
    lf.height = -scaled(14, s);
    lf.weight = 700;
    return wl::createFont(lf);
}

bool isStatic(wl::WindowHandle w) {
    std::string name = wl::getClassName(w);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "static";
}

}  // namespace

RolloutPanel::RolloutPanel(wl::WindowHandle parent) {
    // Registration runs once per process and its result is kept, so after a failure each later
    // constructor throws as well.
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = "K4PentraxRolloutPanel";
        c.procedure = RolloutPanel::windowProc;
        return wl::registerClass(c);
    }();
    if (!registered) throw std::runtime_error("Cannot register rollout panel");
    headerFont = makeHeaderFont(uiScale(parent));
    // The returned handle is not needed: `this` travels as the create parameter, and windowProc
    // stores the handle in `window` during WM_NCCREATE.
    wl::createWindowEx(wl::WS_EX_CONTROLPARENT, "K4PentraxRolloutPanel", "", wl::WS_CHILD | wl::WS_CLIPCHILDREN | wl::WS_TABSTOP,
                       0, 0, 331, 500, parent, 0, reinterpret_cast<std::intptr_t>(this));
    if (!window) {
        // The destructor does not run for an object whose constructor throws, so the font is
        // released here.
        wl::deleteFont(headerFont);
        throw std::runtime_error("Cannot create rollout panel");
    }
}

RolloutPanel::~RolloutPanel() {
    // The parent may already have destroyed the panel; WM_NCDESTROY has then set `window` to 0.
    // The font goes last because the window paints with it.
    if (window && wl::isWindow(window)) wl::destroyWindow(window);
    wl::deleteFont(headerFont);
}

int RolloutPanel::clientHeight() const {
    wl::Rect r;
    wl::getClientRect(window, r);
    return r.height();
}
int RolloutPanel::clientWidth() const {
    wl::Rect r;
    wl::getClientRect(window, r);
    return r.width();
}

std::size_t RolloutPanel::addSection(std::string title, bool open) {
    RolloutSection section;
    section.title = std::move(title);
    section.open = open;
    sections.push_back(std::move(section));
    layout();
    return sections.size() - 1;
}

void RolloutPanel::attachControl(std::size_t section, wl::WindowHandle control, int height) {
    if (section >= sections.size() || !wl::isWindow(control) || height <= 0) throw std::runtime_error("Invalid rollout control");
    // The entry is added before the reparenting and taken out again if that fails, so a failed
    // attach leaves the section's list as it was.
    sections[section].controls.push_back({control, height, false});
    if (!wl::setParent(control, window)) {
        sections[section].controls.pop_back();
        throw std::runtime_error("Cannot attach rollout control");
    }
    layout();
}

void RolloutPanel::setControlHidden(wl::WindowHandle control, bool hidden) {
    bool changed = false;
    for (RolloutSection& s : sections)
        for (RolloutControl& c : s.controls)
            if (c.window == control && c.hidden != hidden) c.hidden = hidden, changed = true;
    // Repeating the current state costs no layout.
    if (changed) layout();
}

void RolloutPanel::show(bool visible) {
    if (window) wl::showWindow(window, visible ? wl::SW_SHOW : wl::SW_HIDE);
}

void RolloutPanel::move(int x, int y, int width, int height) {
    if (!window) return;
    float s = uiScale(window);
    // Takes DIPs and keeps both sides at 1 pixel or more. A new size comes back as WM_SIZE, which
    // runs the layout.
    wl::moveWindow(window, scaled(x, s), scaled(y, s), std::max(1, scaled(width, s)), std::max(1, scaled(height, s)), true);
}

void RolloutPanel::layout() {
    if (!window) return;
    ++layoutCount;
    float s = uiScale(window);
    int y = 0;
    // First pass: heights only, in content pixels. At scale 1 an open section with controls of 24
    // and 30 takes 32 + 54 + 8 = 94, so the next one has top 94; if that is closed it adds 42 and
    // the content is 136.
    for (RolloutSection& sec : sections) {
        sec.top = y;
        sec.header = sec.open ? scaled(32, s) : scaled(42, s);
        y += sec.header;
        if (sec.open) {
            for (const RolloutControl& c : sec.controls)
                if (!c.hidden) y += scaled(c.height, s);
            y += scaled(8, s);
        }
    }
    content = y;
    int h = clientHeight();
    // Closing a section or enlarging the window can leave the old offset past the end. With
    // content 136 and a client height of 100 the largest offset is 36.
    scroll = std::clamp(scroll, 0, std::max(0, content - h));
    bool indicator = h < content;
    int w = clientWidth();
    for (RolloutSection& sec : sections) {
        // Second pass: from here on positions are client coordinates, with the scroll offset taken
        // off.
        int cy = sec.top + sec.header - scroll;
        for (const RolloutControl& c : sec.controls) {
            if (c.hidden || !sec.open) {
                // isWindowVisible is false for a child of a hidden panel, so the child's own style
                // bit is tested too; otherwise the child would appear once the panel is shown.
                if (wl::isWindowVisible(c.window) || (wl::getWindowLong(c.window, wl::GWL_STYLE) & wl::WS_VISIBLE))
                    wl::setWindowPos(c.window, 0, 0, 0, 0, wl::SWP_HIDEWINDOW | wl::SWP_NOMOVE | wl::SWP_NOSIZE | wl::SWP_NOREDRAW |
                                                               wl::SWP_NOACTIVATE | wl::SWP_NOZORDER);
                continue;
            }
            // Labels are indented further and narrowed by the same amount, so right edges line up.
            // At scale 1, with a client width of 331 and the thumb present, a control runs from 6
            // to 319 and a label from 16 to 319.
            int a = isStatic(c.window) ? scaled(10, s) : 0;
            int x = a + scaled(6, s);
            int width = std::max(1, w - (indicator ? scaled(6, s) : 0) - scaled(12, s) - a);
            int height = scaled(c.height, s);
            bool visible = (wl::getWindowLong(c.window, wl::GWL_STYLE) & wl::WS_VISIBLE) != 0;
            // Children move without redrawing; the single redraw after the loop covers the panel
            // and all of them.
            wl::setWindowPos(c.window, x, cy, width, height,
                             wl::SWP_NOREDRAW | wl::SWP_NOACTIVATE | wl::SWP_NOZORDER | (visible ? 0 : wl::SWP_SHOWWINDOW));
            cy += height;
        }
    }
    wl::redrawWindow(window, nullptr, wl::RDW_INVALIDATE | wl::RDW_ALLCHILDREN | (wl::isWindowVisible(window) ? wl::RDW_UPDATENOW : 0));
}

void RolloutPanel::scrollTo(int position) {
    // Limiting before comparing means that scrolling further at either end does no layout.
    int limited = std::clamp(position, 0, std::max(0, content - clientHeight()));
    if (limited == scroll) return;
    scroll = limited;
    // Moving the children by the scroll difference is a fresh layout here.
    layout();
}

// The thumb's height relates to the view as the view does to the content, with a minimum of 24
// DIPs but never more than the view. For a view of 400, content of 1000 and scroll of 300 the
// height is 160 and the top is 300 * 240 / 600 = 120. The result is empty when everything fits.
wl::Rect RolloutPanel::thumbRect() const {
    int h = clientHeight();
    if (h <= 0 || h >= content) return {};
    float s = uiScale(window);
    int t = std::min(h, std::max(scaled(24, s), static_cast<int>(static_cast<long long>(h) * h / content)));
    long long range = content - h < 2 ? 1 : content - h;
    int top = static_cast<int>(static_cast<long long>(scroll) * (h - t) / range);
    int w = clientWidth();
    return {w - scaled(7, s), top, w - scaled(3, s), top + t};
}

void RolloutPanel::toggleSection(std::size_t index) {
    if (index >= sections.size()) return;
    RolloutSection& sec = sections[index];
    if (sec.open) {
        // Focus inside the closing section moves to the panel before layout() hides the controls,
        // so that keyboard input does not stay with a hidden window.
        wl::WindowHandle focus = wl::getFocus();
        for (const RolloutControl& c : sec.controls)
            if (focus && (focus == c.window || wl::isChild(c.window, focus))) {
                wl::setFocus(window);
                break;
            }
    }
    sec.open = !sec.open;
    focusIndex = static_cast<int>(index);
    layout();
}

void RolloutPanel::dumpLayout(const char* panelName) const {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const RolloutSection& s = sections[i];
        std::string title;
        // Works byte by byte, so a letter that takes two bytes in the title gives two question
        // marks.
        for (unsigned char c : s.title) title += (c >= 128 || c == '"') ? '?' : static_cast<char>(c);
        log_stream::writeLine(std::string("ROLLOUT panel=") + panelName + " index=" + std::to_string(i) + " title=\"" +
                              log_stream::escapeValue(title) + "\" open=" + (s.open ? "1" : "0") + " top=" + std::to_string(s.top) +
                              " header=" + std::to_string(s.header) + " scroll=" + std::to_string(scroll) +
                              " content=" + std::to_string(content));
    }
    log_stream::writeLine(std::string("ROLLOUT END panel=") + panelName);
}

void RolloutPanel::paint() {
    BufferedPaint p(window);
    wl::Dc& dc = p.dc();
    float s = uiScale(window);
    wl::Rect client = p.clientRect();
    dc.fillRect(client, palette::kPanel);
    dc.selectFont(headerFont);
    dc.setBkMode(wl::TRANSPARENT);
    bool enabled = wl::isWindowEnabled(window);
    dc.setTextColor(enabled ? palette::kStrong : palette::kFrame);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const RolloutSection& sec = sections[i];
        int y = sec.top - scroll;
        // Headers wholly above or below the view are skipped; `y` is the header's client position.
        if (y + sec.header < 0 || y > client.bottom) continue;
        if (i > 0) dc.fillRect({0, y, client.right, y + 1}, palette::kFrame);
        int pen = std::max(1, scaled(1, s));
        int x0 = client.right - scaled(22, s), yc = y + sec.header / 2;
        auto n = [&](double v) { return scaled(v, s); };
        // The arrow points down for an open section and right for a closed one, centred on (x0,
        // yc).
        if (sec.open)
            dc.polyline({{x0 - n(4), yc - n(2)}, {x0, yc + n(2)}, {x0 + n(4) + 1, yc - n(3)}}, wl::Pen{palette::kText, pen});
        else
            dc.polyline({{x0 - n(2), yc - n(4)}, {x0 + n(2), yc}, {x0 - n(2) - 1, yc + n(5)}}, wl::Pen{palette::kText, pen});
        wl::Rect title{n(16), y, x0 - n(10), y + sec.header};
        dc.drawText(sec.title, title, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS);
        if (wl::getFocus() == window && static_cast<int>(i) == focusIndex && focusCuesVisible()) {
            // The first drawText only measures: DT_CALCRECT grows `m` to the text's size without
            // drawing. The underline then follows the text but stops at the title's right edge
            // when the title is cut short.
            wl::Rect m{title.left, title.top, title.left, title.top};
            dc.drawText(sec.title, m, wl::DT_CALCRECT | wl::DT_SINGLELINE);
            int bottom = yc + m.height() / 2 + n(3);
            drawAccentUnderline(dc, {title.left, title.top, std::min(title.left + m.width(), title.right), bottom}, std::max(1, n(1)));
        }
    }
    // Drawn last so that it lies over the header lines.
    wl::Rect thumb = thumbRect();
    if (!thumb.empty()) dc.fillRect(thumb, palette::kActive);
}

std::intptr_t RolloutPanel::windowProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto* self = reinterpret_cast<RolloutPanel*>(wl::getWindowLong(w, wl::GWLP_USERDATA));
    if (m == wl::WM_NCCREATE) {
        auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        // The create parameter is the `this` passed by the constructor. The handle is stored at
        // once because later messages of the same creation, such as WM_SIZE, already use the
        // object.
        self = reinterpret_cast<RolloutPanel*>(cs->createParam);
        self->window = w;
        wl::setWindowLong(w, wl::GWLP_USERDATA, cs->createParam);
        return wl::defWindowProc(w, m, wp, lp);
    }
    // Messages before WM_NCCREATE or after WM_NCDESTROY find no object and get the default
    // handling.
    if (!self) return wl::defWindowProc(w, m, wp, lp);
    float s = uiScale(w);
    switch (m) {
        case wl::WM_PAINT:
            self->paint();
            return 0;
        case wl::WM_ERASEBKGND:
            // Claims the background as erased: paint() fills the whole client area in its buffer,
            // and a separate erase would flicker.
            return 1;
        case wl::WM_SIZE:
            self->layout();
            return 0;
        // Controls report to their direct parent, which is this panel. Passing the message on
        // unchanged, and its answer back, lets the panel's owner handle them as if they were its
        // own children.
        case wl::WM_DRAWITEM: case wl::WM_MEASUREITEM: case wl::WM_NOTIFY: case wl::WM_COMMAND: case wl::WM_HSCROLL:
        case wl::WM_CTLCOLOREDIT: case wl::WM_CTLCOLORLISTBOX: case wl::WM_CTLCOLORBTN: case wl::WM_CTLCOLORSCROLLBAR:
        case wl::WM_CTLCOLORSTATIC: case WM_NUMERIC_ROW_CHANGED: case WM_NUMERIC_ROW_CHANGING: case WM_NUMERIC_ROW_DRAG_END:
            return wl::sendMessage(wl::getParent(w), m, wp, lp);
        case wl::WM_LBUTTONDOWN: {
            wl::setFocus(w);
            int x = wl::xParam(lp), y = wl::yParam(lp);
            wl::Rect thumb = self->thumbRect();
            // The strip that reacts is 10 DIPs wide, though the thumb is drawn only 4 wide. A
            // press above or below the thumb scrolls by one view height.
            if (!thumb.empty() && x >= self->clientWidth() - scaled(10, s)) {
                if (y >= thumb.top && y < thumb.bottom) {
                    self->thumbDragging = true;
                    self->dragStartY = y;
                    self->dragStartScroll = self->scroll;
                    wl::setCapture(w);
                } else {
                    self->scrollTo(self->scroll + (y < thumb.top ? -1 : 1) * self->clientHeight());
                }
                return 0;
            }
            for (std::size_t i = 0; i < self->sections.size(); ++i) {
                const RolloutSection& sec = self->sections[i];
                // Adding the scroll offset turns the click into content coordinates, the ones
                // `top` is kept in. The loop must end after the toggle, since that has laid out
                // all sections anew.
                if (sec.top <= y + self->scroll && y + self->scroll < sec.top + sec.header) {
                    self->toggleSection(i);
                    break;
                }
            }
            return 0;
        }
        case wl::WM_MOUSEMOVE:
            if (self->thumbDragging && wl::getCapture() == w) {
                int h = self->clientHeight();
                wl::Rect thumb = self->thumbRect();
                // Reverses the thumbRect calculation. With a view of 400, content of 1000 and a
                // thumb of 160, a drag of 24 pixels scrolls 24 * 600 / 240 = 60. Measuring from
                // the start of the drag keeps rounding from adding up over many moves.
                long long delta = static_cast<long long>(wl::yParam(lp) - self->dragStartY) * (self->content - h) /
                                  std::max(h - thumb.height(), 1);
                self->scrollTo(self->dragStartScroll + static_cast<int>(delta));
            }
            return 0;
        case wl::WM_LBUTTONUP:
            wl::releaseCapture();
            self->thumbDragging = false;
            return 0;
        case wl::WM_CAPTURECHANGED:
            // Also reached when another window takes the capture, so no drag outlives it.
            self->thumbDragging = false;
            return 0;
        case wl::WM_MOUSEWHEEL: {
            // The high word is signed. One notch away from the user is 120 and scrolls up by 48
            // DIPs; a finer step of 30 scrolls by 12.
            int delta = static_cast<std::int16_t>(wl::hiWord(wp));
            self->scrollTo(self->scroll - static_cast<int>(scaled(48, s) * delta / 120.0));
            return 0;
        }
        case wl::WM_GETDLGCODE: {
            auto* msg = reinterpret_cast<const wl::Message*>(lp);
            // In a dialog Return would go to the default button, so it is claimed when the dialog
            // asks about that very key. Otherwise only the arrow keys are claimed, which leaves
            // Tab to the dialog.
            return msg && msg->message == wl::WM_KEYDOWN && msg->wParam == wl::VK_RETURN ? wl::DLGC_WANTALLKEYS : wl::DLGC_WANTARROWS;
        }
        case wl::WM_SETFOCUS:
            // The first focus selects the first section. Falling through repaints, since the title
            // underline depends on focus.
            if (self->focusIndex < 0 && !self->sections.empty()) self->focusIndex = 0;
            [[fallthrough]];
        case wl::WM_KILLFOCUS:
        case wl::WM_ENABLE:
            wl::invalidateRect(w, nullptr, false);
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_KEYDOWN: {
            int count = static_cast<int>(self->sections.size());
            if ((wp == wl::VK_SPACE || wp == wl::VK_RETURN) && self->focusIndex >= 0) self->toggleSection(static_cast<std::size_t>(self->focusIndex));
            else if ((wp == wl::VK_UP || wp == wl::VK_DOWN) && count > 0) {
                // With no section selected (-1), Up and Down both land on 0; at either end the
                // selection stays put.
                self->focusIndex = std::clamp(self->focusIndex + (wp == wl::VK_UP ? -1 : 1), 0, count - 1);
                wl::invalidateRect(w, nullptr, false);
            } else if (wp == wl::VK_PRIOR || wp == wl::VK_NEXT) {
                self->scrollTo(self->scroll + (wp == wl::VK_PRIOR ? -1 : 1) * self->clientHeight());
            }
            return 0;
        }
        case wl::WM_DPICHANGED_AFTERPARENT: {
            wl::Font font = makeHeaderFont(uiScale(w));
            // The old font is given up only once the new one exists, so a failed creation leaves a
            // usable header font.
            if (font) {
                wl::deleteFont(self->headerFont);
                self->headerFont = font;
            }
            self->layout();
            return 0;
        }
        case wl::WM_NCDESTROY:
            // Keeps the destructor from destroying the window twice and turns later show, move and
            // layout calls into no-ops.
            self->window = 0;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}
