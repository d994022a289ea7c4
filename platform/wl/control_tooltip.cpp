// "tooltips_class32". A tool is a window (TTF_IDISHWND) or a rectangle of a window's
// client area; with TTF_SUBCLASS the tooltip watches the pointer over that window itself
// and shows the tip after a short pause. A tracking tool (TTF_TRACK) shows only while
// its owner activates it, at the position the owner gives (TTM_TRACKPOSITION).

#include "platform/wl/control_support.h"
#include "platform/wl/input.h"

#include <algorithm>

namespace wl::detail {
namespace {

// The timer is set on the tooltip window, so its WM_TIMER arrives in tooltipProc and not in the
// watched window's procedure.
constexpr std::uintptr_t kShowTimer = 1;
constexpr std::uint32_t kInitialDelay = 500;

// Owner and id together name a tool. A key with both at zero converts to false and stands for no
// tool, which is how pending and shown say that nothing waits or shows.
struct ToolKey {
    WindowHandle owner = 0;
    std::uintptr_t id = 0;
    bool operator==(const ToolKey&) const = default;
    explicit operator bool() const { return owner != 0 || id != 0; }
};

struct Tool {
    ToolKey key;
    bool isWindow = false, track = false;
    // Read only for tools that are not windows, in the owner's client coordinates.
    Rect rect{};
    std::string text;
    // The window whose pointer moves show this tool.
    WindowHandle watched() const { return isWindow ? static_cast<WindowHandle>(key.id) : key.owner; }
};

// One per tooltip window, created in WM_NCCREATE and deleted in WM_NCDESTROY. The waiting and the
// shown tool are kept as keys and not as pointers, because adding a tool may move the vector's
// elements.
struct TipState {
    std::vector<Tool> tools;
    // Zero or less means no limit.
    int maxWidth = -1;
    Colour back = rgb(0xFF, 0xFF, 0xE1), text = 0;
    Rect margin{4, 2, 4, 2};
    ToolKey pending, shown;
    // Kept even while no tracking tool shows, so the owner may send TTM_TRACKPOSITION before
    // TTM_TRACKACTIVATE.
    Point trackAt{};
};
TipState* tipOf(WindowHandle w) { return reinterpret_cast<TipState*>(getProp(w, "WlTip")); }

// The result points into s.tools and is good only until a tool is added. With a key added twice,
// the first entry is returned.
Tool* findTool(TipState& s, ToolKey key) {
    if (!key) return nullptr;
    auto it = std::find_if(s.tools.begin(), s.tools.end(), [&](const Tool& t) { return t.key == key; });
    return it == s.tools.end() ? nullptr : &*it;
}

ToolKey keyOf(const ToolInfo& info) { return {info.hwnd, info.uId}; }

// The pointer tool under a point of `window`'s client area.
ToolKey toolAt(TipState& s, WindowHandle window, Point p) {
    // Where rectangles overlap, the tool added first wins.
    for (const Tool& t : s.tools) {
        if (t.track || t.watched() != window) continue;
        // A window tool matches anywhere on its window, so the point is not tested for it.
        if (t.isWindow || t.rect.contains(p)) return t.key;
    }
    return {};
}

void hideTip(WindowHandle tip, TipState& s) {
    s.shown = {};
    showWindow(tip, SW_HIDE);
}

// Sizes the tip for its text and puts its top-left corner at `at`, kept on the work area.
void placeTip(WindowHandle w, TipState& s, const Tool& tool, Point at, bool belowPointer) {
    // The one-pixel bitmap only gives drawText a DC to measure with; DT_CALCRECT draws nothing.
    Bitmap scratch(1, 1);
    Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(controlFontOf(w));
    Rect r{0, 0, s.maxWidth > 0 ? s.maxWidth : 100000, 0};
    dc.drawText(tool.text, r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    // The extra 2 is the one-pixel frame on both sides. With the default margins a text of 80 by
    // 15 gives a tip of 90 by 21; paintTip insets its text by the same amounts.
    int width = r.width() + s.margin.left + s.margin.right + 2, height = r.height() + s.margin.top + s.margin.bottom + 2;
    Rect work = workAreaAt(at);
    // The left edge takes precedence: a tip wider than the work area starts at work.left and runs
    // over on the right.
    int x = std::max(work.left, std::min(at.x, work.right - width)), y = at.y;
    if (belowPointer) {
        // The tip goes 20 pixels below the pointer, or 4 above it when the bottom is too near:
        // with the pointer at 1070, a height of 21 and a work area ending at 1080, 1090 + 21 does
        // not fit and y becomes 1045.
        y = at.y + 20;
        if (y + height > work.bottom) y = at.y - height - 4;
    } else if (y + height > work.bottom) {
        y = work.bottom - height;
    }
    setWindowPos(w, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    invalidateRect(w, nullptr, false);
}

void showPending(WindowHandle w, TipState& s) {
    Tool* tool = findTool(s, s.pending);
    s.pending = {};
    if (!tool || tool->text.empty()) return;
    // Set before the window is shown, since paintTip finds the text through this key.
    s.shown = tool->key;
    placeTip(w, s, *tool, getCursorPos(), true);
    showWindow(w, SW_SHOWNOACTIVATE);
}

// Runs for messages of a watched window and passes each one on, so the window's own behaviour
// stays as it was. The last argument is the tooltip's handle, and its state is looked up anew per
// message and may be gone.
std::intptr_t toolSubclass(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t,
                           std::uintptr_t tooltip) {
    WindowHandle tip = static_cast<WindowHandle>(tooltip);
    if (TipState* s = tipOf(tip)) {
        if (m == WM_MOUSEMOVE) {
            ToolKey under = toolAt(*s, w, {xParam(lp), yParam(lp)});
            // Leaving the tool or reaching another hides the tip at once. A tracking tip is
            // exempt, as its owner decides when it goes.
            if (!under || under != s->shown) {
                Tool* shown = findTool(*s, s->shown);
                if (shown && !shown->track) hideTip(tip, *s);
            }
            // Further moves over the waiting tool do not restart the timer, so the pause counts
            // from the first move over it.
            if (under != s->shown && under != s->pending) {
                s->pending = under;
                if (under) {
                    trackMouseLeave(w);
                    setTimer(tip, kShowTimer, kInitialDelay);
                } else {
                    killTimer(tip, kShowTimer);
                }
            }
        } else if (m == WM_MOUSELEAVE || m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN) {
            killTimer(tip, kShowTimer);
            s->pending = {};
            Tool* shown = findTool(*s, s->shown);
            // The check on the watched window keeps one window's leave or click from hiding a tip
            // that belongs to another.
            if (shown && !shown->track && shown->watched() == w) hideTip(tip, *s);
        }
    }
    if (m == WM_NCDESTROY) removeWindowSubclass(w, toolSubclass, tip);
    return defSubclassProc(w, m, wp, lp);
}

void paintTip(WindowHandle w, Dc& dc) {
    TipState* s = tipOf(w);
    Rect client;
    getClientRect(w, client);
    if (!s) return;
    dc.fillRect(client, s->back);
    dc.frameRect(client, rgb(0x76, 0x76, 0x76));
    Tool* tool = findTool(*s, s->shown);
    if (!tool) return;
    dc.selectFont(controlFontOf(w));
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(s->text);
    // The counterpart of the size computed in placeTip; change both together, or the text wraps
    // differently from how it was measured.
    Rect r{s->margin.left + 1, s->margin.top + 1, client.right - s->margin.right - 1, client.bottom - s->margin.bottom - 1};
    dc.drawText(tool->text, r, DT_WORDBREAK | DT_NOPREFIX);
}

std::intptr_t addTool(WindowHandle w, TipState& s, const ToolInfo& info) {
    Tool tool;
    tool.key = keyOf(info);
    tool.isWindow = (info.uFlags & TTF_IDISHWND) != 0;
    tool.track = (info.uFlags & TTF_TRACK) != 0;
    tool.rect = info.rect;
    tool.text = info.text;
    // Refused before anything is stored, so a failed add leaves no tool and no subclass behind.
    if (tool.isWindow && !isWindow(static_cast<WindowHandle>(info.uId))) return 0;
    s.tools.push_back(tool);
    // The tooltip's handle serves as subclass id, by which WM_NCDESTROY removes this tooltip's
    // entry, and as the data that tells toolSubclass which tooltip to drive.
    if ((info.uFlags & TTF_SUBCLASS) && !tool.track && tool.watched()) setWindowSubclass(tool.watched(), toolSubclass, w, w);
    return 1;
}

void trackActivate(WindowHandle w, TipState& s, bool on, const ToolInfo& info) {
    Tool* tool = findTool(s, keyOf(info));
    if (!tool || !tool->track) return;
    if (!on) {
        if (s.shown == tool->key) hideTip(w, s);
        return;
    }
    // A pointer tip still waiting would otherwise replace the tracked one when its timer fires.
    killTimer(w, kShowTimer);
    s.pending = {};
    s.shown = tool->key;
    placeTip(w, s, *tool, s.trackAt, false);
    showWindow(w, SW_SHOWNOACTIVATE);
}

std::intptr_t tooltipProc(WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    TipState* s = tipOf(w);
    // Computed for any message, but lp is a ToolInfo only in the tool messages; the other cases
    // must not dereference it.
    const auto* info = reinterpret_cast<const ToolInfo*>(lp);
    switch (m) {
        case WM_NCCREATE:
            setProp(w, "WlTip", reinterpret_cast<std::intptr_t>(new TipState));
            return defWindowProc(w, m, wp, lp);
        case WM_NCDESTROY:
            // The watchers are taken off before the state they look up is deleted.
            if (s)
                for (const Tool& t : s->tools)
                    if (t.watched()) removeWindowSubclass(t.watched(), toolSubclass, w);
            delete s;
            removeProp(w, "WlTip");
            return 0;
        case TTM_ADDTOOLW:
            return s && info ? addTool(w, *s, *info) : 0;
        case TTM_UPDATETIPTEXTW:
            if (!s || !info) return 0;
            // A control given several tools (one per setTooltip call) takes the text in each.
            for (Tool& tool : s->tools)
                if (tool.key == keyOf(*info)) tool.text = info->text;
            // The shown tip is measured again at its present corner, so a new text changes its
            // size and moves it only as far as the work area demands.
            if (Tool* tool = findTool(*s, s->shown); tool && tool->key == keyOf(*info)) {
                Rect now;
                getWindowRect(w, now);
                placeTip(w, *s, *tool, {now.left, now.top}, false);
            }
            return 0;
        case TTM_NEWTOOLRECTW:
            if (Tool* tool = s && info ? findTool(*s, keyOf(*info)) : nullptr) tool->rect = info->rect;
            return 0;
        case TTM_TRACKPOSITION:
            if (!s) return 0;
            // The halves are signed, so positions left of or above the origin work: 0xFFF6 reads
            // as -10.
            s->trackAt = {static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(lp))),
                          static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(lp)))};
            if (Tool* tool = findTool(*s, s->shown); tool && tool->track) placeTip(w, *s, *tool, s->trackAt, false);
            return 0;
        case TTM_TRACKACTIVATE:
            if (s && info) trackActivate(w, *s, wp != 0, *info);
            return 0;
        case TTM_GETTOOLCOUNT:
            return s ? static_cast<std::intptr_t>(s->tools.size()) : 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = s ? s->maxWidth : -1;
            if (s) s->maxWidth = static_cast<int>(lp);
            return old;
        }
        case TTM_SETTIPBKCOLOR: if (s) s->back = static_cast<Colour>(wp); return 0;
        case TTM_SETTIPTEXTCOLOR: if (s) s->text = static_cast<Colour>(wp); return 0;
        case TTM_SETMARGIN: if (s && lp) s->margin = *reinterpret_cast<const Rect*>(lp); return 0;
        case TTM_SETDELAYTIME: return 0;
        case WM_TIMER:
            if (wp == kShowTimer) {
                // The timer would go on firing; killing it makes the wait a single one.
                killTimer(w, kShowTimer);
                if (s && s->pending) showPending(w, *s);
            }
            return 0;
        case WM_PAINT:
            paintControl(w, paintTip);
            return 0;
        // Reported as erased because paintTip fills the whole client area itself, which avoids a
        // flash of background.
        case WM_ERASEBKGND: return 1;
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        case WM_NCHITTEST: return -1;
        default:
            return defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

bool registerTooltipClass() {
    WindowClass c;
    c.name = "tooltips_class32";
    c.procedure = tooltipProc;
    // A class registered earlier counts as success, so calling this again does no harm.
    return registerClass(c) || isClassRegistered("tooltips_class32");
}

}  // namespace wl::detail

namespace wl {
// The shown key alone is not enough: the window must also be visible, and the tool must still be
// found.
std::string shownTooltipText(WindowHandle tooltip) {
    auto* s = detail::tipOf(tooltip);
    if (!s || !s->shown || !isWindowVisible(tooltip)) return {};
    detail::Tool* tool = detail::findTool(*s, s->shown);
    return tool ? tool->text : std::string{};
}
}  // namespace wl
