// The render progress card's window: a pop-up of the main window that never takes focus,
// its modes (hidden, progress, result), its two timers (follow the anchor every 250 ms,
// hide a result nobody answers) and its buttons.

#include "ui/queue/render_progress_window.h"

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_progress_layout.h"
#include "ui/queue/render_progress_paint.h"
#include "ui/queue/render_progress_texts.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <utility>

namespace render_progress_ui {
namespace {

constexpr const char* kClassName = "HalcyteRenderProgress";
constexpr std::uintptr_t kFollowTimer = 1, kAutoHideTimer = 2;
// kRefreshMs limits repaints while percent and detail stay the same, to about eight a second.
constexpr std::uint32_t kFollowMs = 250, kRefreshMs = 125;
// Out of 255, so the card is about 95 percent opaque.
constexpr std::uint8_t kCardAlpha = 242;
constexpr std::uint32_t kCancelCommand = 114, kStopAndSaveCommand = 115;

enum class Mode { Hidden, Progress, Result };

// All state of the single card, shared by the window procedure and the public functions. title,
// body and texts are prepared when a record arrives, buttons and the size are set by layout(), and
// paint() only reads them. A change to mode, body or canStopAndSave therefore needs a layout()
// before the next paint.
struct CardState {
    wl::WindowHandle window = 0;
    Mode mode = Mode::Hidden;
    Result result;
    std::string title, body;
    ProgressTexts texts;
    std::vector<RenderProgressButton> buttons;
    std::uint32_t hotId = 0;
    bool canStopAndSave = false;
    std::uint64_t lastRefreshMs = 0;
    int width = 0, height = 0;
};

CardState& card() {
    static CardState state;
    return state;
}

wl::WindowHandle mainWindow() {
    const auto& host = render_queue::renderJobHost();
    // Gives 0 both when the host has no such callback and when the window is already gone, so
    // callers need just one test.
    const wl::WindowHandle main = host.mainWindow ? host.mainWindow() : 0;
    return main && wl::isWindow(main) ? main : 0;
}

wl::WindowHandle anchorWindow() {
    const auto& host = render_queue::renderJobHost();
    const wl::WindowHandle viewport = host.viewportWindow ? host.viewportWindow() : 0;
    return viewport && wl::isWindowVisible(viewport) ? viewport : mainWindow();
}

// layout() and paint() both take their scale from here; with different scales the painted rows
// would not fit the window or the button rectangles.
float cardScale() { return uiScale(mainWindow()); }

// Keeps a multi-line body on one line for the log and the window title.
std::string lineBreaksAsBars(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}

void repaint() {
    // No background erase is asked for, as the painter fills the whole card itself.
    if (card().window) wl::invalidateRect(card().window, nullptr, false);
}

// Rebuilds the buttons, sizes the card and puts it over the anchor; false when the card
// stays where it was. While the main window is minimised or hidden the card hides and
// keeps its mode.
bool layout() {
    CardState& c = card();
    const wl::WindowHandle main = mainWindow();
    if (!c.window || !main || wl::isIconic(main) || !wl::isWindowVisible(main)) {
        // The follow timer keeps running while the card is hidden here, so a later tick brings it
        // back once the main window shows again.
        if (c.window) wl::showWindow(c.window, wl::SW_HIDE);
        return false;
    }
    const float s = cardScale();
    const Result* result = c.mode == Mode::Result ? &c.result : nullptr;
    // Order matters: the mode picks the buttons, the body gives the height, and only then can the
    // buttons be placed in the final size.
    c.buttons = result ? resultButtons(*result) : progressButtons(c.canStopAndSave);
    c.width = cardWidth(s);
    c.height = result ? resultCardHeight(resultBodyHeight(c.body, s), s) : progressCardHeight(s);
    placeButtons(c.buttons, result, c.width, c.height, s);
    wl::Rect anchor{};
    wl::getWindowRect(anchorWindow(), anchor);
    const wl::Point at = cardPosition(anchor, c.width, c.height);
    wl::Rect before{};
    // Read before the move, because the return value compares the old place and visibility with
    // the new ones.
    wl::getWindowRect(c.window, before);
    const bool wasVisible = wl::isWindowVisible(c.window);
    // A region leaves out its right and bottom edge, hence the extra pixel in each direction.
    wl::setWindowRegion(c.window, wl::roundRectRegion(0, 0, c.width + 1, c.height + 1, scaled(10, s), scaled(10, s)));
    wl::setWindowPos(c.window, at.x, at.y, c.width, c.height, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    wl::showWindow(c.window, wl::SW_SHOWNOACTIVATE);
    // Lets the follow timer skip the repaint on ticks where neither the position nor the size
    // changed and the card was already showing.
    return !wasVisible || before != wl::Rect{at.x, at.y, at.x + c.width, at.y + c.height};
}

void setHot(std::uint32_t id) {
    // Mouse moves arrive in quick succession; without this test each one would repaint the card.
    if (card().hotId == id) return;
    card().hotId = id;
    repaint();
}

// The flag matters only where rectangles overlap: true gives the last match in the list, false the
// first. The returned pointer points into card().buttons and is good only until layout() rebuilds
// that list.
const RenderProgressButton* buttonAt(wl::Point p, bool lastMatch) {
    const RenderProgressButton* found = nullptr;
    for (const RenderProgressButton& b : card().buttons) {
        if (!b.rect.contains(p)) continue;
        found = &b;
        if (!lastMatch) break;
    }
    return found;
}

void postToMain(std::uint32_t command) {
    // Posted rather than sent, so the click handler returns before the main window acts on the
    // command. Without a main window the command is dropped.
    if (const wl::WindowHandle main = mainWindow()) wl::postMessage(main, wl::WM_COMMAND, command, 0);
}

// Opens the folder of the result's file, log or kept frames (the desktop's opener cannot
// select an item, so the folder that holds it opens).
void openResultLocation() {
    const Result& r = card().result;
    // A failed render leads to its log, a canceled one to its kept frames, and the other kinds to
    // the image file. An empty path makes the click do nothing.
    const std::string& path = r.kind == ResultKind::Failed ? r.logFile : r.kind == ResultKind::Canceled ? r.keptFolder : r.file;
    if (path.empty()) return;
    const std::string shown = displayPath(path);
    log_stream::Line("RENDER PROGRESS OPEN FOLDER").text("path", shown).write();
    const std::size_t cut = shown.find_last_of('/');
    // "/renders/a.png" gives "/renders", "/a.png" gives "/" rather than an empty string, and a
    // bare "a.png" gives the current folder.
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : shown.substr(0, cut);
    const auto& host = render_queue::renderJobHost();
    if (host.openWithDesktop) host.openWithDesktop(folder);
}

void onButton(std::uint32_t id) {
    CardState& c = card();
    switch (id) {
    case kCancelButton:
        // The mode is checked again here, so that a cancel is posted only while progress is shown.
        // The card stays up after posting; this handler does not change its mode.
        if (c.mode != Mode::Progress) return;
        log_stream::Line("RENDER PROGRESS CANCEL").write();
        postToMain(kCancelCommand);
        return;
    case kOpenButton:
        if (c.mode == Mode::Result) openResultLocation();
        return;
    case kCloseButton:
        hideRenderProgressWindow();
        return;
    case kActionButton: {
        if (c.mode != Mode::Result || !c.result.action) return;
        log_stream::Line("RENDER PROGRESS RESUME").write();
        // The action is taken out first because hiding clears c.result.action. It runs last
        // because it may show a new card, which a later hide would take away again.
        std::function<void()> action = std::exchange(c.result.action, nullptr);
        hideRenderProgressWindow();
        action();
        return;
    }
    case kStopAndSaveButton:
        // Needs the latest tick to have offered this, not just a button that was drawn earlier.
        if (c.mode != Mode::Progress || !c.canStopAndSave) return;
        log_stream::Line("RENDER PROGRESS STOP AND SAVE").write();
        postToMain(kStopAndSaveCommand);
        return;
    default:
        return;
    }
}

void paint(wl::WindowHandle w) {
    BufferedPaint painting(w);
    const CardState& c = card();
    CardPicture picture;
    picture.resultMode = c.mode == Mode::Result;
    picture.progress = c.texts;
    picture.title = c.title;
    picture.body = c.body;
    // Only result mode uses this colour; in progress mode it comes from the last or default result
    // and is ignored by the painter.
    picture.titleColour = kindStyle(c.result.kind, !c.result.keptFolder.empty()).colour;
    picture.buttons = c.buttons;
    picture.hotId = c.hotId;
    picture.width = c.width;
    picture.height = c.height;
    paintRenderProgressCard(painting.dc(), picture, cardScale());
}

void onTimer(std::uintptr_t id) {
    CardState& c = card();
    if (id == kFollowTimer) {
        // Following the anchor changes no content, so a repaint is due only when layout() reports
        // a change.
        if (layout()) repaint();
    } else if (id == kAutoHideTimer) {
        wl::Rect r{};
        wl::getWindowRect(c.window, r);
        // A result under the mouse pointer stays, so that it does not vanish while being read or
        // clicked. The timer is left running and asks again after another full period: a 4000 ms
        // card is checked at 4 seconds, then at 8.
        if (!wl::isWindowVisible(c.window) || !r.contains(wl::getCursorPos())) hideRenderProgressWindow();
    }
}

std::intptr_t cardProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    switch (m) {
    case wl::WM_PAINT:
        paint(w);
        return 0;
    // Reports the background as erased, which avoids a flash before paint() covers the whole area.
    case wl::WM_ERASEBKGND: return 1;
    // The click still reaches the buttons, but the card does not become the active window.
    case wl::WM_MOUSEACTIVATE: return wl::MA_NOACTIVATE;
    case wl::WM_MOUSEMOVE: {
        const RenderProgressButton* b = buttonAt({wl::xParam(lp), wl::yParam(lp)}, true);
        setHot(b ? b->id : 0);
        // Leave tracking ends once it has fired, so it is asked for again on each move; without it
        // a button would stay highlighted after the pointer left.
        wl::trackMouseLeave(w);
        return 0;
    }
    case wl::WM_MOUSELEAVE:
        setHot(0);
        return 0;
    case wl::WM_LBUTTONUP:
        if (const RenderProgressButton* b = buttonAt({wl::xParam(lp), wl::yParam(lp)}, false)) onButton(b->id);
        return 0;
    case wl::WM_TIMER:
        onTimer(wp);
        return 0;
    case wl::WM_NCDESTROY:
        // Covers a window that goes away without destroyRenderProgressWindow, for instance
        // together with its owner. The comparison keeps a late message of an old window from
        // wiping the state of a newer one.
        if (card().window == w) card() = CardState{};
        return wl::defWindowProc(w, m, wp, lp);
    default:
        return wl::defWindowProc(w, m, wp, lp);
    }
}

bool ensureRenderProgressWindow() {
    CardState& c = card();
    if (c.window && wl::isWindow(c.window)) return true;
    const wl::WindowHandle main = mainWindow();
    if (!main) return false;
    // The class outlives the window, so a second card window in the same process must not register
    // it again.
    if (!wl::isClassRegistered(kClassName)) {
        wl::WindowClass cls;
        cls.name = kClassName;
        cls.procedure = cardProc;
        if (!wl::registerClass(cls)) return false;
    }
    // Drops what belonged to a window that no longer exists. The mode starts as Hidden, so the
    // first progress tick takes the full show path.
    c = CardState{};
    // Created as one hidden pixel, since the real size depends on content that layout() measures
    // later. Being owned by the main window, it stays above it and is destroyed with it.
    c.window = wl::createWindowEx(wl::WS_EX_NOACTIVATE | wl::WS_EX_TOOLWINDOW | wl::WS_EX_TOPMOST, kClassName, "Halcyte render progress",
                                  wl::WS_POPUP, 0, 0, 1, 1, main, 0);
    if (!c.window) return false;
    wl::setLayeredWindowAlpha(c.window, kCardAlpha);
    return true;
}

void startAutoHide(std::uint32_t periodMs) {
    // Stops the previous result's timer even when the new period is 0; otherwise a card meant to
    // stay until closed would be hidden by the old one.
    wl::killTimer(card().window, kAutoHideTimer);
    if (periodMs > 0) wl::setTimer(card().window, kAutoHideTimer, periodMs);
}

}  // namespace

void showResult(const Result& result) {
    if (!ensureRenderProgressWindow()) return;
    CardState& c = card();
    c.result = result;
    // Mode, title and body must be in place before layout() below, which picks the buttons and
    // measures the height from them. The highlight is cleared because the new buttons may differ
    // from the old.
    c.mode = Mode::Result;
    c.hotId = 0;
    c.title = resultTitle(result);
    c.body = resultBody(result);
    const KindStyle style = kindStyle(result.kind, !result.keptFolder.empty());
    const std::string text = c.title + ": " + lineBreaksAsBars(c.body);
    log_stream::Line("RENDER PROGRESS RESULT")
        .field("kind", style.logWord)
        .text("file", displayPath(result.file))
        .text("text", text)
        .write();
    wl::setWindowText(c.window, c.title + " | " + lineBreaksAsBars(c.body));
    const wl::WindowHandle main = mainWindow();
    // The taskbar flashes only when the user is in another window; a Notice never causes it.
    if (result.kind != ResultKind::Notice && main && wl::getForegroundWindow() != main) {
        wl::flashWindowUntilForeground(main);
        log_stream::Line("RENDER PROGRESS FLASH taskbar").write();
    }
    layout();
    // Repaints whatever layout() returned, because the content is new even if the card kept its
    // place.
    repaint();
    wl::setTimer(c.window, kFollowTimer, kFollowMs);
    startAutoHide(style.autoHideMs);
}

}  // namespace render_progress_ui

using namespace render_progress_ui;

void updateRenderProgressWindow(const Progress& progress) {
    if (!ensureRenderProgressWindow()) return;
    CardState& c = card();
    const ProgressTexts texts = progressTexts(progress);
    const std::uint64_t now = wl::clockMs();
    // The availability is compared before it is overwritten. A change alters the set of buttons,
    // so it must get past the throttle below.
    const bool wasAvailable = c.canStopAndSave;
    c.canStopAndSave = progress.canStopAndSave;
    const bool availabilityChanged = wasAvailable != c.canStopAndSave;
    // The timing line is left out on purpose, as it changes with the clock. If a tick at 1000 ms
    // was painted, one at 1060 with the same percent and detail is only stored, and one at 1130 is
    // painted.
    if (c.mode == Mode::Progress && !availabilityChanged && now - c.lastRefreshMs < kRefreshMs && texts.percent == c.texts.percent &&
        texts.detail == c.texts.detail) {
        // Stored without a repaint, so that a paint for another reason, such as a highlight, shows
        // the newest times.
        c.texts = texts;
        return;
    }
    c.lastRefreshMs = now;
    c.texts = texts;
    if (c.mode != Mode::Progress) {
        c.mode = Mode::Progress;
        c.hotId = 0;
        // A render that starts while a result is showing takes over the card; the result's timer
        // would otherwise hide it in mid-render.
        wl::killTimer(c.window, kAutoHideTimer);
        log_stream::Line("RENDER PROGRESS SHOW").raw(" " + log_stream::escapeValue(texts.headline)).write();
        layout();
        wl::setTimer(c.window, kFollowTimer, kFollowMs);
    } else if (availabilityChanged) {
        log_stream::Line(c.canStopAndSave ? "RENDER PROGRESS STOP AND SAVE available" : "RENDER PROGRESS STOP AND SAVE gone").write();
        // The card is already showing, but its buttons must be rebuilt and placed anew.
        layout();
    }
    wl::setWindowText(c.window, texts.headline + " | " + texts.timing + " | " + texts.detail);
    repaint();
}

void hideRenderProgressWindow() {
    CardState& c = card();
    if (!c.window || !wl::isWindow(c.window)) return;
    // The follow timer has to stop, because layout() shows the window whatever the mode is and
    // would bring the card back on its next tick. The window itself is kept for the next render.
    wl::killTimer(c.window, kFollowTimer);
    wl::killTimer(c.window, kAutoHideTimer);
    if (wl::isWindowVisible(c.window)) log_stream::Line("RENDER PROGRESS HIDE").write();
    wl::showWindow(c.window, wl::SW_HIDE);
    c.mode = Mode::Hidden;
    // Frees whatever the callback holds and keeps it from running after the card is gone.
    c.result.action = nullptr;
}

void destroyRenderProgressWindow() {
    CardState& c = card();
    const wl::WindowHandle w = c.window;
    // The state is cleared before the window is destroyed, so the WM_NCDESTROY handler finds no
    // matching handle and leaves the fresh state alone.
    c = CardState{};
    if (w && wl::isWindow(w)) wl::destroyWindow(w);
}

bool isRenderProgressWindowVisible() {
    const CardState& c = card();
    return c.window && wl::isWindowVisible(c.window);
}
