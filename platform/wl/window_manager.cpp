/*
 * Keeps the window-manager side of top-level windows: size limits, topmost state, placement,
 * opacity, attention requests and file drops. The setters look the window up, refuse one that is
 * gone or not top-level, change its shared record and call the backend's hintsChanged; the queries
 * read the record back. Dropped files take another path: deliverDroppedFiles stores the paths in a
 * table and posts their handle with WM_DROPFILES, the receiver reads them with dragQueryFiles and
 * must release them with dragFinish. The mutex here covers that table alone, not the window
 * records.
 */
#include "platform/wl/window_manager.h"

#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/wl_internal.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace wl {

using detail::backend;
using detail::find;

namespace {

std::mutex g_dropMutex;
std::map<DropHandle, std::vector<std::string>> g_drops;
// Counts up under g_dropMutex, so the first drop gets 0x40 and the next 0x41, even if the first is
// already finished.
DropHandle g_nextDrop = 0x40;

// Shared area in pixels, 0 when the rectangles don't meet: 0,0,100,100 and 50,50,150,150 share 50
// * 50 = 2500.
int overlap(const Rect& a, const Rect& b) {
    Rect i = intersectRect(a, b);
    return i.empty() ? 0 : i.width() * i.height();
}

}  // namespace

void updateSizeLimits(WindowHandle topLevel) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return;
    // Zeroed first, so a procedure that leaves the structure alone yields a minimum of 0 by 0.
    // Only minTrackSize is taken from the answer.
    MinMaxInfo info{};
    sendMessage(topLevel, WM_GETMINMAXINFO, 0, reinterpret_cast<std::intptr_t>(&info));
    w->minTrack = {std::max(0, info.minTrackSize.x), std::max(0, info.minTrackSize.y)};
    backend().hintsChanged(*w);
}

Size minimumTrackSize(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w ? w->minTrack : Size{};
}

// The backend's whole screen counts as one monitor. The list is never empty, which primaryMonitor
// relies on when it takes the front.
std::vector<MonitorInfo> monitors() {
    Rect screen = backend().screenRect();
    return {MonitorInfo{screen, backend().workArea({screen.left, screen.top})}};
}

std::optional<MonitorInfo> monitorFromRect(const Rect& rect) {
    std::optional<MonitorInfo> best;
    int bestArea = 0;
    for (const MonitorInfo& m : monitors()) {
        int area = overlap(m.monitor, rect);
        // Strictly greater: a rectangle that touches no monitor gives nullopt, and on a tie the
        // earlier monitor stays.
        if (area > bestArea) bestArea = area, best = m;
    }
    return best;
}

MonitorInfo primaryMonitor() { return monitors().front(); }

MonitorInfo monitorFromWindow(WindowHandle window) {
    Rect r{};
    if (getWindowRect(window, r))
        if (auto m = monitorFromRect(r)) return *m;
    return primaryMonitor();
}

bool setTopmost(WindowHandle topLevel, bool on) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    // The flag and the extended style bit change together so that they can't disagree.
    w->topmost = on;
    if (on) w->exStyle |= WS_EX_TOPMOST;
    else w->exStyle &= ~WS_EX_TOPMOST;
    backend().hintsChanged(*w);
    return true;
}

bool isTopmost(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w && w->topmost;
}

bool getWindowPlacement(WindowHandle topLevel, WindowPlacement& out) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    // Minimised wins over maximised here, while the normal rectangle below depends on maximised
    // alone.
    out.showCmd = w->minimised ? SW_SHOWMINIMIZED : w->maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    out.normal = w->maximised ? w->normalRect : w->rect;
    return true;
}

bool setWindowPlacement(WindowHandle topLevel, const WindowPlacement& placement) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    const Rect& n = placement.normal;
    if (placement.showCmd == SW_SHOWMAXIMIZED) {
        // The monitor is chosen by the normal rectangle, not by where the window stands now; one
        // lying off the screen falls back to the primary monitor.
        Rect work = monitorFromRect(n).value_or(primaryMonitor()).work;
        w->maximised = false;
        setWindowPos(topLevel, work.left, work.top, work.width(), work.height(), SWP_NOZORDER | SWP_NOACTIVATE);
        // The move can run the window's own code, which may destroy it, so it is looked up again.
        // The normal rectangle is saved with the flag, letting getWindowPlacement return n instead
        // of the work area.
        if (auto again = find(topLevel)) {
            again->maximised = true;
            again->normalRect = n;
            backend().hintsChanged(*again);
        }
    } else {
        w->maximised = false;
        setWindowPos(topLevel, n.left, n.top, n.width(), n.height(), SWP_NOZORDER | SWP_NOACTIVATE);
        if (auto again = find(topLevel)) backend().hintsChanged(*again);
    }
    showWindow(topLevel, SW_SHOWNORMAL);
    return true;
}

bool isZoomed(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w && w->maximised;
}

bool isIconic(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w && w->minimised;
}

WindowHandle getForegroundWindow() {
    WindowHandle h = backend().foregroundWindow();
    return find(h) ? h : 0;
}

bool setLayeredWindowAlpha(WindowHandle topLevel, std::uint8_t alpha) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    w->alpha = alpha;
    backend().hintsChanged(*w);
    return true;
}

std::uint8_t layeredWindowAlpha(WindowHandle topLevel) {
    auto w = find(topLevel);
    // An unknown window reads as fully opaque.
    return w ? w->alpha : 255;
}

bool flashWindowUntilForeground(WindowHandle topLevel) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    // A repeated request succeeds without telling the backend again.
    if (w->demandsAttention) return true;
    w->demandsAttention = true;
    backend().hintsChanged(*w);
    return true;
}

bool isDemandingAttention(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w && w->demandsAttention;
}

void dragAcceptFiles(WindowHandle topLevel, bool accept) {
    auto w = find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return;
    w->acceptFiles = accept;
    backend().hintsChanged(*w);
}

bool acceptsDroppedFiles(WindowHandle topLevel) {
    auto w = find(topLevel);
    return w && w->acceptFiles;
}

std::vector<std::string> dragQueryFiles(DropHandle drop) {
    std::lock_guard<std::mutex> lock(g_dropMutex);
    auto it = g_drops.find(drop);
    // Returns a copy made under the lock, which outlives dragFinish. Reading leaves the entry in
    // place, and an unknown or finished handle gives an empty list.
    return it == g_drops.end() ? std::vector<std::string>{} : it->second;
}

void dragFinish(DropHandle drop) {
    std::lock_guard<std::mutex> lock(g_dropMutex);
    g_drops.erase(drop);
}

bool deliverDroppedFiles(WindowHandle topLevel, std::vector<std::string> paths) {
    if (!acceptsDroppedFiles(topLevel) || paths.empty()) return false;
    DropHandle drop;
    {
        // The paths are stored before the message goes out, so the receiver finds them whenever it
        // runs. The lock ends with this block because dragFinish below takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_dropMutex);
        drop = g_nextDrop++;
        g_drops[drop] = std::move(paths);
    }
    if (postMessage(topLevel, WM_DROPFILES, drop, 0)) return true;
    // Nobody will receive the handle, so the entry is removed here.
    dragFinish(drop);
    return false;
}

// Turns a URI list into local paths, passing over blank lines, comments, other schemes and other
// hosts. After the scheme, both /tmp/a%20b.txt and localhost/tmp/a%20b.txt give "/tmp/a b.txt",
// %20 being 2 * 16 + 0 = 32, a space.
std::vector<std::string> pathsFromUriList(const std::string& uriList) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < uriList.size()) {
        std::size_t end = uriList.find('\n', start);
        if (end == std::string::npos) end = uriList.size();
        std::string line = uriList.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("file://", 0) != 0) continue;
        std::string rest = line.substr(7);
        std::size_t slash = rest.find('/');
        if (slash == std::string::npos) continue;
        std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;  // another machine's file
        std::string path;
        for (std::size_t i = slash; i < rest.size(); ++i) {
            auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
            // Needs two hex digits after the percent sign; a cut-off "%4" at the end or a "%zz" is
            // kept literally.
            if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
                path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
                i += 2;
            } else {
                path += rest[i];
            }
        }
        // A decoded %00 would cut the path short in C string calls, so such a path is dropped.
        if (path.find('\0') == std::string::npos) out.push_back(path);
    }
    return out;
}

}  // namespace wl
