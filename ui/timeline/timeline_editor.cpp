/*
 * Runs the child window that shows and edits an animation timeline: it routes window messages to
 * the editor, lays out the controls, converts between time and x position, and changes selections
 * and shots. Pointer positions pass through toDesign before any hit test, and hit tests rebuild
 * their rectangles from the shot schedule through timeToX, so no card geometry is stored. Edits to
 * the shot list end in shotsChanged, which refits the frame range, drops stale selections and then
 * calls the owner. The timeline is borrowed and must outlive the editor.
 */
#include "ui/timeline/timeline_editor.h"

#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "animation/timeline_file.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace timeline {
namespace {

constexpr const char* kClassName = "K4PentraxTimeline";

// Null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY or the destructor has
// cleared it, so callers must check.
TimelineEditor* editorOf(wl::WindowHandle w) {
    return reinterpret_cast<TimelineEditor*>(wl::getWindowLong(w, wl::GWLP_USERDATA));
}

// The words are read as signed, since a captured pointer can leave the window on the left or top:
// 0xFFF6 becomes -10, not 65526.
wl::Point clientPoint(std::intptr_t lp) {
    auto v = static_cast<std::uintptr_t>(lp);
    return {static_cast<std::int16_t>(wl::loWord(v)), static_cast<std::int16_t>(wl::hiWord(v))};
}

// The caller owns the returned font and must delete it.
wl::Font makeFont(int height, int weight) {
    wl::LogFont f;
    f.height = -height;
    f.weight = weight;
    f.face = "Segoe UI";
    return wl::createFont(f);
}

// Shared by all the edit fields: subclass id 1 marks the five settings fields, id 2 the duration
// field, and refData carries the editor.
std::intptr_t fieldEditProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                            std::uintptr_t subclassId, std::uintptr_t refData) {
    auto* self = reinterpret_cast<TimelineEditor*>(refData);
    if (m == wl::WM_GETDLGCODE) {
        // Enter and Escape belong to the field, not to the window's dialog navigation.
        auto* msg = reinterpret_cast<const wl::Message*>(lp);
        if (msg && msg->message == wl::WM_KEYDOWN && (msg->wParam == wl::VK_RETURN || msg->wParam == wl::VK_ESCAPE))
            return wl::DLGC_WANTALLKEYS;
        return wl::defSubclassProc(w, m, wp, lp);
    }
    // The WM_CHAR that follows the key press is swallowed too, so the edit control never handles
    // Enter or Escape itself.
    if ((m == wl::WM_KEYDOWN || m == wl::WM_CHAR) && (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE)) {
        if (m == wl::WM_KEYDOWN && subclassId == 2) {
            // The duration field: Enter applies, Escape throws the typed text away.
            if (wp == wl::VK_ESCAPE) self->durationCancelled = true;
            // Escape takes this path as well, so the cancel flag has to be raised before the call.
            self->commitDurationEdit();
            if (self->window) wl::setFocus(self->window);
        } else if (m == wl::WM_KEYDOWN) {
            // Enter commits nothing here: moving the focus away raises EN_KILLFOCUS, which the
            // window procedure turns into commitField. Escape therefore has to refresh the fields
            // before the focus moves.
            if (wp == wl::VK_ESCAPE) self->refreshFields();
            if (self->window) wl::setFocus(self->window);
        }
        return 0;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}

// WM_NCCREATE binds the window to the editor passed as creation parameter; messages without a
// bound editor get default handling.
std::intptr_t timelineWindowProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_NCCREATE) {
        auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        auto* self = reinterpret_cast<TimelineEditor*>(cs->createParam);
        // Set here because messages can arrive before createWindowEx returns and the constructor
        // assigns the handle.
        self->window = w;
        wl::setWindowLong(w, wl::GWLP_USERDATA, cs->createParam);
        return wl::defWindowProc(w, m, wp, lp);
    }
    TimelineEditor* self = editorOf(w);
    if (!self) return wl::defWindowProc(w, m, wp, lp);
    switch (m) {
        case wl::WM_NCDESTROY:
            // The parent may destroy this window before the editor goes. With the handle at zero,
            // repaint and the destructor's window part do nothing.
            self->window = 0;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_DESTROY:
            wl::killTimer(w, 1);
            return 0;
        case wl::WM_SIZE: {
            auto v = static_cast<std::uintptr_t>(lp);
            wl::Point d = self->toDesign({static_cast<int>(wl::loWord(v)), static_cast<int>(wl::hiWord(v))});
            self->resize(d.x, d.y);
            return 0;
        }
        case wl::WM_ERASEBKGND:
            // Reports the background as erased; WM_PAINT draws through a buffer, so erasing first
            // would only flicker.
            return 1;
        case wl::WM_SETCURSOR: {
            // The end handle of a move shows that its length can be dragged.
            const wl::Point p = self->toDesign(wl::screenToClient(w, wl::getCursorPos()));
            const auto move = self->moveAt(p.x, p.y);
            if (!move || !move->handle) return wl::defWindowProc(w, m, wp, lp);
            wl::setCursor(wl::PointerShape::sizeWE);
            return 1;
        }
        case wl::WM_PAINT: {
            BufferedPaint paint(w);
            wl::Dc& dc = paint.dc();
            DcTransformGuard guard(dc);
            dc.setGraphicsMode(wl::GM_ADVANCED);
            wl::XForm x;
            // With the scale in the world transform, paint draws in design units at any scale.
            x.eM11 = x.eM22 = self->uiScale;
            dc.setWorldTransform(x);
            self->paint(dc);
            return 0;
        }
        case wl::WM_PRINTCLIENT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            DcTransformGuard guard(*dc);
            dc->setGraphicsMode(wl::GM_ADVANCED);
            // The caller's transform is kept and multiplied, so its offset and scale survive: a
            // caller scale of 2 with a UI scale of 1.5 draws at 3.
            wl::XForm x = dc->worldTransform();
            x.eM11 *= self->uiScale;
            x.eM22 *= self->uiScale;
            dc->setWorldTransform(x);
            self->paint(*dc);
            return 0;
        }
        case wl::WM_GETDLGCODE:
            // Without these flags dialog navigation would take the arrow keys before keyDown sees
            // them.
            return wl::DLGC_WANTARROWS | wl::DLGC_WANTCHARS;
        case wl::WM_KEYDOWN:
            if (self->keyDown(wp)) return 0;
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_COMMAND: {
            int id = static_cast<int>(wl::loWord(wp));
            // Ids 100 to 104 are the settings fields in array order, so id 102 commits field 2.
            // Losing the focus is what commits them.
            if (wl::hiWord(wp) == wl::EN_KILLFOCUS && id >= 100 && id <= 104) self->commitField(id - 100);
            if (wl::hiWord(wp) == wl::EN_KILLFOCUS && id == 150) self->commitDurationEdit();
            return 0;
        }
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            dc->setTextColor(wl::rgb(255, 255, 255));
            dc->setBkColor(wl::rgb(0x30, 0x30, 0x30));
            dc->setDcBrushColor(wl::rgb(0x30, 0x30, 0x30));
            // The brush fills the field around its text, so it has the same colour as the text
            // background set above.
            return wl::brushOf(wl::rgb(0x30, 0x30, 0x30));
        }
        case wl::WM_TIMER:
            if (wp == 1 && self->playing) self->playbackTick();
            return 0;
        case wl::WM_LBUTTONDOWN:
        case wl::WM_LBUTTONDBLCLK:
            self->leftPress(self->toDesign(clientPoint(lp)), m == wl::WM_LBUTTONDBLCLK);
            return 0;
        case wl::WM_MOUSEMOVE:
            self->pointerMoved(self->toDesign(clientPoint(lp)));
            return 0;
        case wl::WM_LBUTTONUP:
            self->leftRelease();
            return 0;
        case wl::WM_RBUTTONUP: {
            const wl::Point client = clientPoint(lp);
            self->rightRelease(self->toDesign(client), wl::clientToScreen(w, client));
            return 0;
        }
        case wl::WM_CAPTURECHANGED:
            // lp names the window that gains the capture; only a loss to another window ends the
            // drag.
            if (static_cast<wl::WindowHandle>(lp) != w) self->captureLost();
            return 0;
        case wl::WM_MOUSEWHEEL:
            // The high word is a signed delta, negative when the wheel turns towards the user.
            self->wheel(static_cast<std::int16_t>(wl::hiWord(wp)));
            return 0;
        case wl::WM_MOUSELEAVE:
            self->hoverButton = -1;
            self->repaint();
            return 0;
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

// Registration is tried once per process and its result kept. A class of this name that is already
// registered counts as success.
bool registerTimelineClass() {
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = kClassName;
        c.procedure = timelineWindowProc;
        c.style = wl::CS_DBLCLKS;
        return wl::registerClass(c) || wl::isClassRegistered(kClassName);
    }();
    return registered;
}

// Right and bottom edges are outside, so a card and the move that starts at its right edge never
// both claim the same x.
bool contains(const wl::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

std::int64_t performanceCounter() { return static_cast<std::int64_t>(wl::clockMs()); }

// Ties go to even under the default rounding mode: 2.5 gives 2 and 3.5 gives 4, where roundAway
// gives 3 and 4.
std::int64_t roundEven(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// The timeline must not be null, as startTime reads it here. A throwing constructor gets no
// destructor call, so each failure path frees the window and fonts itself.
TimelineEditor::TimelineEditor(wl::WindowHandle parent, wl::Font font, AnimationTimeline* edited) : timeline(edited) {
    if (!registerTimelineClass()) throw std::runtime_error("Cannot register timeline control");
    // Ticks per second of performanceCounter, which counts milliseconds.
    counterFrequency = 1000;
    smallFont = makeFont(11, 400);
    titleFont = makeFont(13, 600);
    normalFont = makeFont(13, 400);
    // A font passed in stays the caller's and is never deleted here; otherwise the field font is
    // only an alias of smallFont.
    fieldFont = font ? font : smallFont;
    window = wl::createWindowEx(wl::WS_EX_CONTROLPARENT, kClassName, "Animation editor",
                                wl::WS_CHILD | wl::WS_CLIPCHILDREN | wl::WS_TABSTOP, 0, 0, 800, 36, parent, 0,
                                reinterpret_cast<std::intptr_t>(this));
    if (!window) {
        for (wl::Font f : {smallFont, titleFont, normalFont}) wl::deleteFont(f);
        throw std::runtime_error("Cannot create timeline control");
    }
    for (int i = 0; i < 5; ++i) {
        fields[static_cast<std::size_t>(i)] =
            wl::createWindowEx(0, "EDIT", "", wl::WS_CHILD | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL | wl::ES_CENTER, 0, 0,
                               40, 16, window, 100 + i);
        wl::WindowHandle f = fields[static_cast<std::size_t>(i)];
        if (!f) {
            // Destroying the parent window also destroys the fields already created in it.
            wl::destroyWindow(window);
            for (wl::Font ff : {smallFont, titleFont, normalFont}) wl::deleteFont(ff);
            throw std::runtime_error("Cannot create timeline field");
        }
        wl::sendMessage(f, wl::WM_SETFONT, fieldFont, 0);
        wl::sendMessage(f, wl::EM_LIMITTEXT, 8, 0);
        wl::setWindowSubclass(f, fieldEditProc, 1, reinterpret_cast<std::uintptr_t>(this));
    }
    durationField = wl::createWindowEx(0, "EDIT", "", wl::WS_CHILD | wl::ES_AUTOHSCROLL | wl::ES_CENTER, 0, 0, 72, 18,
                                       window, 150);
    if (!durationField) {
        wl::destroyWindow(window);
        for (wl::Font ff : {smallFont, titleFont, normalFont}) wl::deleteFont(ff);
        throw std::runtime_error("Cannot create timeline field");
    }
    wl::sendMessage(durationField, wl::WM_SETFONT, fieldFont, 0);
    wl::sendMessage(durationField, wl::EM_LIMITTEXT, 31, 0);
    wl::setWindowSubclass(durationField, fieldEditProc, 2, reinterpret_cast<std::uintptr_t>(this));
    // The playhead has to be set and the child windows have to exist before the layout and the
    // first field refresh.
    currentTime = startTime();
    layout();
    refreshFields();
}

TimelineEditor::~TimelineEditor() {
    if (window && wl::isWindow(window)) {
        wl::killTimer(window, 1);
        // Detaching the editor and its subclasses first keeps messages sent during destroyWindow
        // from reaching an object being torn down. WM_DESTROY then gets default handling, which is
        // why the timer is killed above.
        wl::setWindowLong(window, wl::GWLP_USERDATA, 0);
        for (wl::WindowHandle f : fields)
            if (f) wl::removeWindowSubclass(f, fieldEditProc, 1);
        if (durationField) wl::removeWindowSubclass(durationField, fieldEditProc, 2);
        wl::destroyWindow(window);
    }
    // Fonts go last because the fields may still use smallFont until their window is gone.
    // fieldFont is left out: it is borrowed or the same handle as smallFont.
    for (wl::Font f : {smallFont, titleFont, normalFont}) wl::deleteFont(f);
}

// At scale 1.5 a client x of 150 gives 100. A scale that is not positive counts as 1.
wl::Point TimelineEditor::toDesign(wl::Point client) const {
    float s = uiScale > 0 ? uiScale : 1.0f;
    return {static_cast<int>(std::lround(client.x / s)), static_cast<int>(std::lround(client.y / s))};
}

void TimelineEditor::repaint() {
    if (window) wl::invalidateRect(window, nullptr, false);
}

// Takes design units and picks the scale first: a nonzero override wins, otherwise the window's
// DPI over 96, so 144 DPI gives 1.5.
void TimelineEditor::place(int x, int y, int w, int h) {
    float s = uiScale;
    float o = uiScaleOverride();
    if (o != 0) {
        s = o;
    } else if (window) {
        unsigned dpi = wl::getDpiForWindow(window);
        s = dpi ? dpi / 96.0f : 1.0f;
    }
    // The child fields are placed in scaled pixels, so a new scale needs a layout even when the
    // design size stays the same.
    if (std::fabs(s - uiScale) > 0.001f) {
        uiScale = s;
        layout();
        repaint();
    }
    if (window)
        wl::setWindowPos(window, scaled(x, uiScale), scaled(y, uiScale), scaled(w, uiScale), scaled(h, uiScale),
                         wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    // Headless windows of the layer answer WM_SIZE; keep the design size in step either way.
    if (w != width || h != height) resize(w, h);
}

void TimelineEditor::resize(int w, int h) {
    width = w;
    height = h;
    layout();
    repaint();
}

void TimelineEditor::setVisible(bool visible) {
    if (window) wl::showWindow(window, visible ? wl::SW_SHOWNOACTIVATE : wl::SW_HIDE);
}

void TimelineEditor::setExpanded(bool value) {
    if (value == expanded) return;
    // Must change before layout, which gives the body's buttons a rectangle only while expanded.
    expanded = value;
    if (!expanded) cancelDurationEdit();
    for (wl::WindowHandle f : fields)
        if (f) wl::showWindow(f, expanded ? wl::SW_SHOWNOACTIVATE : wl::SW_HIDE);
    layout();
    repaint();
    if (onExpandedChanged) onExpandedChanged(expanded);
}

void TimelineEditor::layout() {
    const int w = width;
    // Clearing leaves buttons 8 to 16 as empty rectangles when collapsed, so no point falls inside
    // them.
    buttons = {};
    buttons[0] = {8, 4, 48, 32};
    buttons[1] = {58, 4, 86, 32};
    buttons[2] = {88, 4, 122, 32};
    buttons[3] = {124, 4, 152, 32};
    buttons[4] = {160, 4, 192, 32};
    buttons[5] = {194, 4, 226, 32};
    buttons[6] = {234, 4, 306, 32};
    // Stays 158 units wide and 8 from the right edge: at width 800 it spans 634 to 792. From width
    // 674 down it stops at 508 to 666.
    buttons[7] = {std::max(w - 166, 508), 4, w - 166 > 508 ? w - 8 : 666, 32};
    if (expanded) {
        buttons[8] = {100, 66, 152, 88};
        buttons[9] = {152, 66, 204, 88};
        buttons[10] = {100, 92, 204, 114};
        buttons[11] = {100, 118, 204, 140};
        buttons[12] = {12, 144, 204, 166};
        buttons[13] = {12, 170, 204, 192};
        buttons[14] = {100, 196, 204, 218};
        buttons[15] = {100, 222, 204, 244};
        buttons[16] = {w - 194, 144, w - 12, 166};
    }
    // Ends 10 units before button 7 at normal widths and never gets narrower than 40.
    strip = {428, 8, std::max(w - 176, 468), 28};
    struct FieldPlace {
        int x, y, width;
    };
    const FieldPlace places[5] = {{w - 106, 92, 72}, {w - 106, 118, 72}, {w - 106, 66, 72}, {w - 174, 170, 64},
                                  {w - 90, 170, 64}};
    for (std::size_t i = 0; i < 5; ++i) {
        const FieldPlace& p = places[i];
        fieldFrames[i] = {p.x, p.y, p.x + p.width, p.y + 22};
        // The edit control sits 3 units inside its painted frame. The handle check lets layout run
        // before the fields are created.
        if (fields[i])
            wl::setWindowPos(fields[i], scaled(p.x + 3, uiScale), scaled(p.y + 3, uiScale),
                             scaled(p.width - 6, uiScale), scaled(16, uiScale), wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    }
}

double TimelineEditor::startTime() const { return static_cast<double>(timeline->startFrame) / timeline->fps; }
double TimelineEditor::endTime() const { return static_cast<double>(timeline->endFrame) / timeline->fps; }
// The track starts at x 375, so the lower limit of 414 keeps it at least 39 units wide and xToTime
// never divides by zero.
int TimelineEditor::trackRight() const { return std::max(width - 217, 414); }
int TimelineEditor::trackWidth() const { return trackRight() - 375; }
std::int64_t TimelineEditor::currentFrame() const { return roundEven(timeline->fps * currentTime); }

// Shot view shows one shot with its move; otherwise the whole frame range is shown, with room
// after the end if there are shots. The result is never empty, which timeToX relies on for its
// division.
TimeRange TimelineEditor::viewRange() const {
    const AnimationTimeline& t = *timeline;
    TimeRange r{startTime(), endTime()};
    const bool hasShots = !t.shots.empty();
    if (t.editor.shotView && hasShots) {
        // The selected shot wins, then the shot of the selected move, then the one under the
        // playhead, and finally the first.
        std::size_t d = 0;
        if (shotSelection.valid && shotSelection.index < t.shots.size())
            d = shotSelection.index;
        else if (moveSelection.valid && moveSelection.index < t.shots.size())
            d = moveSelection.index;
        else if (auto at = anim::shotAtTime(t, currentTime))
            d = *at;
        const std::vector<anim::ShotSpan> schedule = anim::shotSchedule(t);
        r.start = schedule[d].start;
        r.end = std::max(r.start + 1.0 / t.fps, schedule[d].moveEnd);
    }
    if (!(r.end > r.start)) r.end = r.start + 1.0 / t.fps;
    if (!t.editor.shotView && hasShots) {
        // Adds a quarter of the range, at least 2 seconds: 0 to 10 s becomes 0 to 12.5 s.
        r.end += std::max(0.25 * (r.end - r.start), 2.0);
        // F is the track width less 34, so this extension leaves exactly 34 units free at the
        // right. At width 800, F is 174 and 12.5 s grows by about 2.44 s.
        const int F = width - 217 > 414 ? width - 626 : 5;
        r.end += (r.end - r.start) * 34.0 / std::max(F, 1);
    }
    return r;
}

// With a range of 0 to 10 s and a 208 unit track, 5 s lands at 375 + 104 = 479. Times outside the
// range give positions outside the track.
int TimelineEditor::timeToX(double t) const {
    TimeRange r = viewRange();
    double x = (t - r.start) / (r.end - r.start) * trackWidth() + 375.0;
    if (!std::isfinite(x)) return 0;
    // Keeps the rounded value within int when a time lies far outside a short range.
    x = std::clamp(x, -1e9, 1e9);
    return static_cast<int>(std::lround(x));
}

// The inverse of timeToX without rounding or limits; snapTime does the limiting.
double TimelineEditor::xToTime(double x) const {
    TimeRange r = viewRange();
    return (x - 375.0) / trackWidth() * (r.end - r.start) + r.start;
}

double TimelineEditor::snapTime(double t) const {
    const AnimationTimeline& tl = *timeline;
    // Unlike std::clamp this is defined when the lower limit exceeds the upper one; the upper then
    // wins.
    auto clampUpperWins = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
    switch (tl.editor.snap) {
        // Snaps to frames: at 24 fps, 1.03 s is 24.72 frames, which becomes frame 25, or about
        // 1.042 s.
        case 1: {
            double f = static_cast<double>(roundAway(tl.fps * t));
            f = clampUpperWins(f, static_cast<double>(tl.startFrame), static_cast<double>(tl.endFrame));
            return f / tl.fps;
        }
        case 2:
            // The limit is applied after rounding to whole seconds, so the result can be a
            // fractional range end: 2.6 s with an end of 2.4 s gives 2.4.
            return clampUpperWins(static_cast<double>(roundAway(t)), startTime(), endTime());
        default:
            return clampUpperWins(t, startTime(), endTime());
    }
}

std::string TimelineEditor::formatTime(double t) const {
    const AnimationTimeline& tl = *timeline;
    char buffer[64];
    switch (tl.editor.timeDisplay) {
        case 0:
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(roundEven(t * tl.fps)));
            break;
        case 2: {
            long long n = std::llabs(static_cast<long long>(roundEven(t * tl.fps)));
            // A fractional rate is counted in whole frames per second, at least 1 to avoid
            // dividing by zero. At 24 fps, 61.5 s is frame 1476 and prints 01:01:12.
            long long f = std::max<long long>(1, roundEven(tl.fps));
            std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld", t < 0 ? "-" : "", n / f / 60, (n / f) % 60,
                          n % f);
            break;
        }
        default:
            std::snprintf(buffer, sizeof buffer, "%.2f s", t);
            break;
    }
    return buffer;
}

wl::Rect TimelineEditor::cardRect(std::size_t i) const {
    if (i >= timeline->shots.size()) return {};
    const std::vector<anim::ShotSpan> s = anim::shotSchedule(*timeline);
    int left = timeToX(s[i].start);
    // A card is at least 30 units wide however short its shot, so it can reach over what follows
    // it.
    return {left, 177, std::max(left + 30, timeToX(s[i].holdEnd)), 207};
}

wl::Rect TimelineEditor::moveSegmentRect(std::size_t i) const {
    // The last shot has no move after it and gets an empty rectangle.
    if (i + 1 >= timeline->shots.size()) return {};
    const std::vector<anim::ShotSpan> s = anim::shotSchedule(*timeline);
    // Starts at the drawn edge of the card, including any widening, so a short move can shrink to
    // zero width.
    int left = cardRect(i).right;
    return {left, 177, std::max(left, timeToX(s[i].moveEnd)), 207};
}

std::optional<std::size_t> TimelineEditor::cardAt(int x, int y) const {
    if (!expanded) return std::nullopt;
    // Searched from the last card back, so where widened cards overlap the later one is hit.
    for (std::size_t i = timeline->shots.size(); i-- > 0;)
        if (contains(cardRect(i), x, y)) return i;
    return std::nullopt;
}

std::optional<MoveHit> TimelineEditor::moveAt(int x, int y) const {
    if (!expanded || timeline->shots.size() < 2) return std::nullopt;
    const std::size_t n = timeline->shots.size();
    // Handles are tried before any body because they reach 4 units to both sides of the move's
    // end. Moves of 5 units or less have no handle.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        wl::Rect r = moveSegmentRect(i);
        if (r.top <= y && y < r.bottom && std::abs(x - r.right) <= 4 && r.right - r.left > 5) return MoveHit{i, true};
    }
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (contains(moveSegmentRect(i), x, y)) return MoveHit{i, false};
    return std::nullopt;
}

std::optional<KeyHit> TimelineEditor::keyAt(int x, int y) const {
    if (!expanded || y < 60 || y > 227 || x <= 366 || x > trackRight() + 8) return std::nullopt;
    // Rows are 56 units tall from y 60, so y 116 is the first line of row 1 and y 227 the last of
    // row 2.
    const int row = (y - 60) / 56;
    // Row 2 also holds the shot cards at y 177 to 207, so its keys answer only within 9 units of y
    // 218.
    if (row == 2 && std::abs(y - 218) > 9) return std::nullopt;
    std::optional<KeyHit> best;
    int bestDistance = 9;
    for (double t : rowKeyTimes(*timeline, static_cast<anim::TrackRow>(row))) {
        int d = std::abs(timeToX(t) - x);
        if (d <= 8 && d <= bestDistance) {  // times ascend: on a tie the later key wins
            bestDistance = d;
            best = KeyHit{static_cast<std::uint8_t>(row), t};
        }
    }
    return best;
}

// Counts the cards whose middle lies left of x, so dropping on the right half of a card inserts
// after it.
std::size_t TimelineEditor::insertIndexAtX(int x) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < timeline->shots.size(); ++i) {
        wl::Rect r = cardRect(i);
        if ((r.left + r.right) / 2 < x) ++count;
    }
    return count;
}

ShotSlot TimelineEditor::dropIndexAt(wl::Point screen) const {
    if (!window) return {};
    return dropIndexAtDesign(toDesign(wl::screenToClient(window, screen)));
}

ShotSlot TimelineEditor::dropIndexAtDesign(wl::Point p) const {
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) return {};
    const std::size_t n = timeline->shots.size();
    if (!expanded) {
        // On the collapsed bar, a drop outside the strip appends the shot.
        if (!contains(strip, p.x, p.y)) return {n, true};
        double t = startTime() + static_cast<double>(p.x - strip.left) / std::max(strip.right - strip.left, 1) *
                                     std::max(endTime() - startTime(), 1e-9);
        if (n == 0) return {0, true};
        const std::vector<anim::ShotSpan> s = anim::shotSchedule(*timeline);
        std::size_t position = 0;
        for (std::size_t i = 0; i + 1 < n; ++i)
            if (t > (s[i].start + s[i + 1].start) / 2) position = i + 1;
        // Between shots the boundary is midway between their starts, but appending begins a
        // quarter gap before the last start. With starts at 0, 4 and 8 s, a drop at 6.5 s gives
        // position 2 and one past 7 s gives 3. For a single shot, the tiny offset makes a drop
        // exactly at its start append.
        double last = n == 1 ? s[0].start - 1e-9 : s[n - 1].start - 0.25 * (s[n - 1].start - s[n - 2].start);
        if (t > last) position = n;
        return {position, true};
    }
    // Expanded, only the track area below the transport bar takes drops; the part left of the
    // track start means the first position.
    if (p.x > 213 && p.x < width - 206 && p.y > 35) return {p.x > 374 ? insertIndexAtX(p.x) : 0, true};
    return {};
}

void TimelineEditor::setDropIndicator(ShotSlot slot) {
    // Invalid slots are reduced to one value, so a leftover index cannot make two of them differ
    // and cause a repaint.
    if (!slot.valid) slot = {};
    if (slot == dropIndicator) return;
    dropIndicator = slot;
    repaint();
}

void TimelineEditor::insertShot(std::size_t position, CameraShot shot) {
    AnimationTimeline& t = *timeline;
    if (!t.shotSettings.autoTransition) shot.cut = true;
    // Written as a negation so that NaN also counts as having no duration.
    const bool noDuration = !(shot.duration >= 0.01);
    if (noDuration && shot.cut) shot.duration = 2.0;
    position = std::min(position, t.shots.size());
    t.shots.insert(t.shots.begin() + static_cast<std::ptrdiff_t>(position), std::move(shot));
    // Runs after the insertion because it works on the shot by its position in the timeline.
    if (noDuration && !t.shots[position].cut) anim::retimeInsertedShot(t, position);
    shotSelection = {position, true};
    moveSelection = {};
    keySelection = {};
    selectedRow = {2, true};
    dropIndicator = {};
    // Passing false keeps the other moves from being evened out on an insertion.
    shotsChanged(false);
}

// Selecting a shot, a move or a key clears the other two, so deleteSelection has a single target.
// An index out of range clears only the shot selection.
void TimelineEditor::selectShot(std::size_t index) {
    if (index >= timeline->shots.size()) {
        shotSelection = {};
        return;
    }
    shotSelection = {index, true};
    moveSelection = {};
    keySelection = {};
    selectedRow = {2, true};
}

void TimelineEditor::selectMove(std::size_t index) {
    // The last shot has no move to select.
    if (index + 1 >= timeline->shots.size()) {
        moveSelection = {};
        return;
    }
    moveSelection = {index, true};
    shotSelection = {};
    keySelection = {};
    selectedRow = {2, true};
}

void TimelineEditor::deleteSelection() {
    if (shotSelection.valid && shotSelection.index < timeline->shots.size()) {
        // A shot takes precedence over a key. shotsChanged already tells the owner, hence the
        // early return.
        timeline->shots.erase(timeline->shots.begin() + static_cast<std::ptrdiff_t>(shotSelection.index));
        shotSelection = {};
        shotsChanged(true);
        return;
    }
    if (keySelection.valid) {
        anim::deleteRowKeysAt(*timeline, static_cast<anim::TrackRow>(keySelection.row), keySelection.time, 1e-6);
        keySelection = {};
        repaint();
        if (onEdited) onEdited();
    }
}

// The order matters: evening out changes move lengths, the frame range is then fitted to them, and
// the callbacks come last so the owner sees a consistent state.
void TimelineEditor::shotsChanged(bool evenOut) {
    AnimationTimeline& t = *timeline;
    if (evenOut && t.shotSettings.evenSpeed) anim::evenOutShotMoves(t);
    anim::fitFrameRangeToShots(t);
    if (shotSelection.valid && shotSelection.index >= t.shots.size()) shotSelection = {};
    if (moveSelection.valid && moveSelection.index + 1 >= t.shots.size()) moveSelection = {};
    refreshFields();
    repaint();
    if (onEdited) onEdited();
    // The playhead has not moved, but the shots under it may have, so the owner is given the time
    // again.
    if (onTimeChanged) onTimeChanged(currentTime);
}

void TimelineEditor::notifyEdited() {
    repaint();
    if (onEdited) onEdited();
}

void TimelineEditor::keyRowAtPlayhead(std::uint8_t row) {
    // The owner creates the key, so without its callback nothing may be selected as if a key
    // existed.
    if (!onKeyRow) return;
    // The key goes to the snapped time while the playhead stays where it is.
    double t = snapTime(currentTime);
    onKeyRow(row, t);
    keySelection = {row, t, true};
    selectedRow = {row, true};
    shotSelection = {};
    moveSelection = {};
    repaint();
    if (onEdited) onEdited();
}

// Ignores times that are not finite but does not limit the rest to the frame range; goToFrame
// does. The owner is told only when the time really changes.
void TimelineEditor::setTime(double t, bool notify) {
    if (!std::isfinite(t)) return;
    const double previous = currentTime;
    currentTime = t;
    repaint();
    if (notify && t != previous && onTimeChanged) onTimeChanged(t);
}

void TimelineEditor::goToFrame(std::int64_t frame, bool notify) {
    frame = std::min(std::max(frame, timeline->startFrame), timeline->endFrame);
    setTime(static_cast<double>(frame) / timeline->fps, notify);
}

void TimelineEditor::setRowMasks(const std::array<bool, 5>& own, const std::array<bool, 5>& host) {
    // Unchanged masks return early, so calling this repeatedly costs no repaint.
    if (own == ownKeysOverHost && host == hostDriven) return;
    ownKeysOverHost = own;
    hostDriven = host;
    repaint();
}

void TimelineEditor::setRecording(bool value) {
    if (value == recording) return;
    recording = value;
    repaint();
}

// To be called after the timeline's content was replaced. It drops selections that no longer fit,
// a key selection only when its row has no keys left, and calls no owner callbacks.
void TimelineEditor::timelineReloaded() {
    if (keySelection.valid && rowKeyTimes(*timeline, static_cast<anim::TrackRow>(keySelection.row)).empty())
        keySelection = {};
    if (shotSelection.valid && shotSelection.index >= timeline->shots.size()) shotSelection = {};
    if (moveSelection.valid && moveSelection.index + 1 >= timeline->shots.size()) moveSelection = {};
    refreshFields();
    repaint();
}

}  // namespace timeline
