/*
 * Shows the held log lines in a single tool window and handles its buttons, search field and
 * drawing. Creation builds the controls, lays them out and fills the list; a change of filter or
 * search text refills the list from the log queue. Window handles and the font live in one static
 * record that is reset when the window is destroyed, while the filter is kept apart and survives.
 * Shell services come in through callbacks, most of which are tested before use.
 */
#include "ui/render/log_window.h"

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "platform/wl/window_manager.h"
#include "ui/owner_buttons.h"
#include "ui/render/log_entries.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace log_window {
namespace {

enum : int { kList = 1, kFilterButton = 2, kSearch = 3, kClear = 4, kOpenFolder = 5, kCopy = 6 };
constexpr wl::Colour kPanel = 0x272727;

// Zero handles mean that the window is closed or the control is not built yet; the message
// procedure and logWindowHandle rely on this.
struct Windows {
    wl::WindowHandle window = 0, list = 0, filter = 0, search = 0, clear = 0, openFolder = 0, copy = 0;
    wl::Font font = 0;
};

Windows& windows() {
    static Windows w;
    return w;
}

LogWindowCalls& calls() {
    static LogWindowCalls c;
    return c;
}

const char* filterText(int filter) {
    switch (filter) {
        case kErrors: return "Show: Errors";
        case kWarnings: return "Show: Warnings";
        case kInfoOnly: return "Show: Info";
        default: return "Show: All";
    }
}

// Scales a layout rectangle to pixels. Adding 0.5 before the cast rounds positive values to the
// nearest pixel: 130 at scale 1.25 is 162.5 and becomes 163.
void move(wl::WindowHandle control, float x, float y, float w, float h, float scale) {
    wl::moveWindow(control, static_cast<int>(x * scale + 0.5f), static_cast<int>(y * scale + 0.5f),
                   static_cast<int>(w * scale + 0.5f), static_cast<int>(h * scale + 0.5f), true);
}

void layoutLogWindow() {
    Windows& lw = windows();
    wl::Rect client{};
    wl::getClientRect(lw.window, client);
    // The floor of 0.5 also keeps the divisions below away from zero.
    const float scale = calls().uiScale ? std::max(calls().uiScale(), 0.5f) : 1.0f;
    // The layout is worked out in unscaled units and move() scales it back. A client 900 pixels
    // wide at scale 1.5 gives w = 600: the search field runs from 146 to 328 and Clear starts at
    // 336, an 8 unit gap. The minimum sizes keep the search field and the list from reaching zero
    // or negative extents in a small window.
    const float w = static_cast<float>(client.width()) / scale, h = static_cast<float>(client.height()) / scale;
    move(lw.filter, 8, 8, 130, 26, scale);
    move(lw.search, 146, 9, std::max(w - 418, 80.0f), 24, scale);
    move(lw.clear, w - 264, 8, 80, 26, scale);
    move(lw.openFolder, w - 176, 8, 80, 26, scale);
    move(lw.copy, w - 88, 8, 80, 26, scale);
    move(lw.list, 8, 42, std::max(w - 16, 40.0f), std::max(h - 50, 40.0f), scale);
}

void drawButton(const wl::DrawItemStruct& item) {
    if (!item.hDC) return;
    wl::Dc& dc = *item.hDC;
    dc.fillRect(item.rcItem, (item.itemState & wl::ODS_SELECTED) ? 0x3B3B3B : 0x303030);
    std::string text = wl::getWindowText(item.hwndItem).substr(0, 79);
    wl::Rect r = item.rcItem;
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(0xFFFFFF);
    dc.drawText(text, r, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
}

// A line of the list: its severity's bar at the left, then its text.
void drawLogItem(const wl::DrawItemStruct& item) {
    // An item id that is negative as an int names no row, so there is nothing to draw.
    if (!item.hDC || static_cast<int>(item.itemId) < 0) return;
    wl::Dc& dc = *item.hDC;
    const bool selected = (item.itemState & wl::ODS_SELECTED) != 0;
    const wl::Rect r = item.rcItem;
    dc.fillRect(r, selected ? 0x22364A : kPanel);
    // The item data is the severity that refreshLogWindow stored with the row; a row without a
    // stored warning or error value gets the grey bar.
    const wl::Colour bar = item.itemData == kError ? 0x1C16E1 : item.itemData == kWarning ? 0x0D7DE8 : 0xABABAB;
    dc.fillRect({r.left + 2, r.top + 3, r.left + 5, r.bottom - 3}, bar);
    std::string text;
    // The list box writes into a std::string passed by address, not into a character buffer.
    wl::sendMessage(item.hwndItem, wl::LB_GETTEXT, item.itemId, reinterpret_cast<std::intptr_t>(&text));
    wl::Rect textRect{r.left + 10, r.top, r.right, r.bottom};
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(selected ? 0x69B8FF : 0xFFFFFF);
    dc.drawText(text, textRect, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
}

void openSceneFolder() {
    const std::filesystem::path scene = calls().scenePath ? calls().scenePath() : std::filesystem::path();
    // With no scene path the parent is empty too, and the button then does nothing.
    const std::filesystem::path folder = scene.parent_path();
    if (!folder.empty() && calls().openWithDesktop) calls().openWithDesktop(folder.string());
}

void chooseFilter() {
    Windows& lw = windows();
    // The popup's entries must stay in the order of the Filter enum, because the returned index is
    // stored as the filter. A negative result leaves the filter alone.
    const int choice = showPopupChoices(lw.window, lw.filter, {"All", "Errors", "Warnings", "Info"}, logFilter(), 0);
    if (choice < 0 || choice == logFilter()) return;
    logFilter() = choice;
    refreshLogWindow();
}

std::intptr_t logWindowProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    Windows& lw = windows();
    switch (m) {
        case wl::WM_SIZE:
            // Size messages can arrive while the window is still being built. The list is the last
            // control created, so its handle shows that the others have been attempted.
            if (lw.list) layoutLogWindow();
            return 0;
        case wl::WM_CLOSE:
            wl::destroyWindow(w);
            return 0;
        case wl::WM_DESTROY:
            // The font was created for this window, so it is released here. Resetting the record
            // afterwards makes logWindowHandle return 0 and lets createLogWindow build a new
            // window.
            if (lw.font) wl::deleteFont(lw.font);
            lw = Windows{};
            return 0;
        case wl::WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            wl::Rect client{};
            wl::getClientRect(w, client);
            if (dc) dc->fillRect(client, kPanel);
            return 1;
        }
        case wl::WM_GETMINMAXINFO:
            if (auto* info = reinterpret_cast<wl::MinMaxInfo*>(lp)) info->minTrackSize = {520, 240};
            return 0;
        case wl::WM_DRAWITEM:
            if (auto* item = reinterpret_cast<wl::DrawItemStruct*>(lp)) {
                if (item->ctlType == wl::ODT_LISTBOX) drawLogItem(*item);
                else drawButton(*item);
            }
            return 1;
        case wl::WM_COMMAND: {
            const int id = static_cast<int>(wl::loWord(wp));
            const int code = static_cast<int>(wl::hiWord(wp));
            if (id == kFilterButton) chooseFilter();
            else if (id == kSearch && code == static_cast<int>(wl::EN_CHANGE)) refreshLogWindow();
            else if (id == kClear) {
                clearLogEntries();
                // Going through logEntriesChanged resets the status bar counters as well as the
                // list, as far as the hooks are set.
                logEntriesChanged();
            } else if (id == kOpenFolder) openSceneFolder();
            else if (id == kCopy) copyLogToClipboard();
            return 0;
        }
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            if (dc) dc->setTextColor(0xFFFFFF), dc->setBkColor(0x1C1C1C), dc->setDcBrushColor(0x1C1C1C);
            // The brush has the same colour as the text background set above, so no differently
            // coloured patches show behind the text.
            return wl::brushOf(0x1C1C1C);
        }
        case wl::WM_CTLCOLORLISTBOX: case wl::WM_CTLCOLORBTN: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            if (dc) dc->setTextColor(0xFFFFFF), dc->setBkColor(kPanel);
            return wl::brushOf(kPanel);
        }
        default: break;
    }
    return wl::defWindowProc(w, m, wp, lp);
}

// Needs lw.window and lw.font to be set first. The 10 by 10 size is a placeholder until
// layoutLogWindow places the control.
wl::WindowHandle control(const char* cls, const char* text, std::uint32_t style, int id) {
    Windows& lw = windows();
    const wl::WindowHandle c = wl::createWindowEx(0, cls, text, style | wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 10, 10, lw.window, id);
    if (c) wl::sendMessage(c, wl::WM_SETFONT, lw.font, 0);
    return c;
}

}  // namespace

void setLogWindowCalls(LogWindowCalls c) { calls() = std::move(c); }

int& logFilter() {
    static int filter = kAll;
    return filter;
}

// Tests the stored handle with isWindow as well, so a handle whose window is gone reads as closed.
wl::WindowHandle logWindowHandle() {
    Windows& lw = windows();
    return lw.window && wl::isWindow(lw.window) ? lw.window : 0;
}

// Keeps to one window: an open one is refreshed and raised, and otherwise a new one is built.
// Without a shell window to own it, nothing happens. The order below matters: the window first,
// then the font, the controls, the layout and the lines, and only then is it shown.
void createLogWindow() {
    const wl::WindowHandle shell = calls().shellWindow ? calls().shellWindow() : 0;
    if (!shell) return;
    Windows& lw = windows();
    if (logWindowHandle()) {
        refreshLogWindow();
        wl::showWindow(lw.window, wl::SW_SHOWNORMAL);
        wl::setActiveWindow(lw.window);
        return;
    }
    wl::registerStandardControls();
    // The class stays registered after the window closes, so a second opening skips this step.
    if (!wl::isClassRegistered(kLogWindowClass)) {
        wl::WindowClass cls;
        cls.name = kLogWindowClass;
        cls.procedure = logWindowProc;
        if (!wl::registerClass(cls)) return;
    }
    wl::Rect shellRect{};
    wl::getWindowRect(shell, shellRect);
    lw.window = wl::createWindowEx(wl::WS_EX_TOOLWINDOW, kLogWindowClass, "Halcyte \xE2\x80\x94 Log",
                                   wl::WS_CAPTION | wl::WS_SYSMENU | wl::WS_THICKFRAME | wl::WS_CLIPCHILDREN,
                                   shellRect.left + 120, shellRect.top + 140, 900, 420, shell, 0);
    if (!lw.window) return;
    wl::setDarkFrame(lw.window);
    wl::LogFont face;
    const wl::Font shared = calls().uiFont ? calls().uiFont() : 0;
    // Only the description of the shell's font is taken and a separate font is made from it, so
    // deleting that one on close leaves the shell's own font alone. A height of -13 is used when
    // the description cannot be read.
    if (!shared || !wl::getFontInfo(shared, face)) face.height = -13;
    lw.font = wl::createFont(face);
    lw.filter = control("BUTTON", filterText(logFilter()), wl::BS_OWNERDRAW, kFilterButton);
    lw.clear = control("BUTTON", "Clear", wl::BS_OWNERDRAW, kClear);
    lw.openFolder = control("BUTTON", "Open folder", wl::BS_OWNERDRAW, kOpenFolder);
    lw.copy = control("BUTTON", "Copy", wl::BS_OWNERDRAW, kCopy);
    lw.search = control("EDIT", "", wl::WS_BORDER | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL, kSearch);
    if (lw.search) wl::sendMessage(lw.search, wl::EM_SETCUEBANNER, 0, reinterpret_cast<std::intptr_t>("Search log"));
    lw.list = control("LISTBOX", "",
                      wl::LBS_OWNERDRAWFIXED | wl::LBS_EXTENDEDSEL | wl::LBS_NOTIFY | wl::LBS_NOINTEGRALHEIGHT | wl::WS_VSCROLL | wl::WS_BORDER |
                          wl::WS_TABSTOP,
                      kList);
    if (lw.list) wl::sendMessage(lw.list, wl::LB_SETITEMHEIGHT, 0, 20);
    layoutLogWindow();
    refreshLogWindow();
    wl::showWindow(lw.window, wl::SW_SHOWNORMAL);
    wl::updateSizeLimits(lw.window);
}

void refreshLogWindow() {
    if (!logWindowHandle()) return;
    Windows& lw = windows();
    const std::string needle = logNeedle(wl::getWindowText(lw.search));
    // Redrawing is off while the list is emptied and refilled, so a long log does not repaint row
    // by row; it has to be turned on again before the invalidate below.
    wl::sendMessage(lw.list, wl::WM_SETREDRAW, 0, 0);
    wl::sendMessage(lw.list, wl::LB_RESETCONTENT, 0, 0);
    int shown = 0;
    for (const LogEntry& e : logEntries()) {
        if (!e.matches(logFilter(), needle)) continue;
        const std::string line = formatLogLine(e);
        const std::intptr_t at = wl::sendMessage(lw.list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(line.c_str()));
        // Uses the index the list box returned, and a negative one means that the row was not
        // added. The severity stored here is what drawLogItem reads for the bar colour.
        if (at >= 0) wl::sendMessage(lw.list, wl::LB_SETITEMDATA, static_cast<std::uintptr_t>(at), e.severity);
        ++shown;
    }
    wl::sendMessage(lw.list, wl::WM_SETREDRAW, 1, 0);
    wl::invalidateRect(lw.list, nullptr, true);
    wl::setWindowText(lw.filter, filterText(logFilter()));
    char title[96];
    // The first number counts the lines the filter and search admit, the second all held lines,
    // for example "3 shown of 120".
    std::snprintf(title, sizeof title, "Halcyte \xE2\x80\x94 Log  (%d shown of %zu)", shown, logEntries().size());
    wl::setWindowText(lw.window, title);
}

// Reads the rows back from the list box and not from the log queue, so the text follows the filter
// and search of the last refill. The selection plays no part, and a row that cannot be read is
// left out.
void copyLogToClipboard() {
    if (!logWindowHandle()) return;
    Windows& lw = windows();
    std::string text;
    const int count = static_cast<int>(wl::sendMessage(lw.list, wl::LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::string item;
        if (wl::sendMessage(lw.list, wl::LB_GETTEXT, static_cast<std::uintptr_t>(i), reinterpret_cast<std::intptr_t>(&item)) < 0)
            continue;
        text += item + "\r\n";
    }
    wl::setClipboardText(text);
}

}  // namespace log_window
