/*
 * Shows a progress window from a thread of its own, so it keeps repainting while the UI thread is
 * busy. The show functions store the texts or the status path and start the thread, then wait
 * until it has painted once or found no display. The thread uses its own X connection, rereads the
 * status file every 200 ms and repaints. closeLiveSplash sets the stop flag, wakes the thread
 * through an eventfd and joins it, after which a new splash can be shown.
 */
#include "studio/tools/startup_splash.h"

#include "app/process/log_stream.h"
#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "studio/shell/empty_state_drawing.h"
#include "studio/tools/live_pending.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace studio {
namespace {

constexpr int kWidth = 560, kHeight = 300, kRefreshMs = 200;

struct Splash {
    // Holds a value from the start until closeLiveSplash, which must run before the program ends:
    // destroying a std::thread that is still joinable calls std::terminate.
    std::optional<std::thread> thread;
    std::atomic<bool> started{false}, stop{false}, shown{false};
    // Written once `stop` is set: wakes the thread's wait for its X connection at once.
    int wake = -1;
    // Written by the UI thread before the thread starts.
    std::filesystem::path statusPath;
    // The thread reads these without a lock, so they must not change while it runs.
    std::string sceneLine, actionLine;
};

Splash& splash() {
    static Splash s;
    return s;
}

int scaledBy(double v, double s) { return static_cast<int>(std::lround(v * s)); }

void paintSplash(wl::Bitmap& image, const SplashTexts& t, double s) {
    const int W = image.width, H = image.height;
    wl::Dc dc(image, {0, 0}, {0, 0, W, H});
    auto r = [&](int v) { return scaledBy(v, s); };
    dc.fillRect({0, 0, W, H}, 0x1C1C1C);
    dc.frameRect({0, 0, W, H}, 0x3B3B3B);
    dc.setBkMode(wl::TRANSPARENT);
    wl::Font title = scaledFont(static_cast<float>(s), 32, 600), small = scaledFont(static_cast<float>(s), 14, 400),
             strong = scaledFont(static_cast<float>(s), 16, 600);
    const std::uint32_t single = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX;
    dc.selectFont(title);
    int tw = dc.textExtent("Halcyte").cx, m = r(36), g = r(14), top = r(40);
    // Centres mark, gap and title as one group. At scale 1 the mark takes 36 * 100 / 58 = 62
    // pixels and the gap 14, so a title 120 wide starts the group at (560 - 120 - 62 - 14) / 2 =
    // 182.
    int x0 = (W - tw - m * 100 / 58 - g) / 2;
    drawLogoMark(dc, static_cast<float>(x0 + m * 100 / 116), static_cast<float>(top + r(28)), static_cast<float>(m));
    drawScreenText(dc, "Halcyte", {x0 + m * 100 / 58 + g, top, W, top + r(56)}, 0xFFFFFF, single);
    int y1 = top + r(70);
    dc.selectFont(small);
    drawScreenText(dc, t.first, {r(16), y1, W - r(16), y1 + r(24)}, 0xABABAB, single | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
    int y2 = y1 + r(42);
    dc.selectFont(strong);
    drawScreenText(dc, t.second, {r(16), y2, W - r(16), y2 + r(28)}, 0xFFFFFF, single | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
    int y3 = y2 + r(44);
    fillRound(dc, {r(60), y3, W - r(60), y3 + r(6)}, static_cast<float>(r(3)), 0x303030);
    if (t.fraction > 0) {
        // The filled part is never narrower than its own height, which leaves room for the round
        // ends: at scale 1 the track is 440 wide, so 0.5 fills 220, and 0.005 gives 2, raised to
        // 6.
        int width = std::max(r(6), static_cast<int>((W - 2 * r(60)) * t.fraction));
        fillRound(dc, {r(60), y3, r(60) + width, y3 + r(6)}, static_cast<float>(r(3)), 0x0D7DE8);
    }
    // Deselects the last font before the fonts are deleted.
    dc.selectFont(0);
    for (wl::Font f : {title, small, strong}) wl::deleteFont(f);
}

// Wraps the bitmap's memory in an XImage without copying it. XDestroyImage would free that memory,
// so the data pointer is cleared first. The flush keeps the drawing from waiting in Xlib's output
// buffer.
void present(Display* display, Window window, GC gc, wl::Bitmap& image) {
    image.markDirty();
    XImage* x = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(image.pixels()), static_cast<unsigned>(image.width),
                             static_cast<unsigned>(image.height), 32, image.stride() * 4);
    if (!x) return;
    XPutImage(display, window, gc, x, 0, 0, 0, 0, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    x->data = nullptr;  // the bitmap owns the pixels
    XDestroyImage(x);
    XFlush(display);
}

void splashThread() {
    Splash& sp = splash();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        // Set on failure too, otherwise startSplash would wait forever.
        sp.started = true;
        return;
    }
    int screen = DefaultScreen(display);
    // The system DPI from the X resources, 96 when none is set.
    double s = 1.0;
    // 144 dpi gives 1.5 and a window of 840 x 450. Text that is not a number gives 0, which the
    // clamp raises to 0.5.
    if (const char* dpi = XGetDefault(display, "Xft", "dpi")) s = std::clamp(std::atof(dpi) / 96.0, 0.5, 4.0);
    const int w = scaledBy(kWidth, s), h = scaledBy(kHeight, s);
    const int x = (DisplayWidth(display, screen) - w) / 2, y = (DisplayHeight(display, screen) - h) / 2;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), 0, 0, 0x1C1C1C);
    XStoreName(display, window, "Halcyte");
    // A popup without a frame: Motif hints without decorations.
    long hints[5] = {2, 0, 0, 0, 0};
    Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits.
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    XSizeHints size{};
    size.flags = PPosition | PSize;
    size.x = x, size.y = y, size.width = w, size.height = h;
    XSetWMNormalHints(display, window, &size);
    // Selected before the window is mapped, so the MapNotify awaited below cannot be missed.
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    GC gc = XCreateGC(display, window, 0, nullptr);
    wl::Bitmap image(w, h);

    std::optional<LivePendingStatus> status;
    auto reread = [&] {
        if (sp.statusPath.empty()) return;
        // A read that yields nothing keeps the last status, so the texts and the bar do not fall
        // back for a moment.
        if (std::optional<LivePendingStatus> next = readLivePendingFile(sp.statusPath)) status = next;
    };
    auto repaint = [&] {
        paintSplash(image, splashTexts(!sp.statusPath.empty(), status ? &*status : nullptr, sp.sceneLine, sp.actionLine), s);
        present(display, window, gc, image);
    };
    reread();
    XMapRaised(display, window);
    // Painted once before the UI thread goes on.
    for (int i = 0; i < 200; ++i) {
        XEvent e;
        if (XCheckTypedWindowEvent(display, window, MapNotify, &e)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    repaint();
    // Waits until the server has handled the drawing before the UI thread is released. `shown` is
    // set before `started`, so liveSplashShown is already true when startSplash returns.
    XSync(display, False);
    sp.shown = true;
    sp.started = true;

    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
    while (!sp.stop) {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {sp.wake, POLLIN, 0}};
        int wait = static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 next - std::chrono::steady_clock::now()).count()));
        ::poll(fds, sp.wake >= 0 ? 2 : 1, std::min(wait, 50));
        bool expose = false;
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            // Several Expose events lead to a single repaint after the queue is drained.
            expose = expose || e.type == Expose;
        }
        if (std::chrono::steady_clock::now() >= next) {
            reread();
            expose = true;
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
        }
        if (expose) repaint();
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    sp.shown = false;
}

void startSplash() {
    Splash& sp = splash();
    // Xlib is used from two threads from now on (this one's window layer, the splash).
    XInitThreads();
    sp.started = false;
    sp.stop = false;
    // Created once and kept for later splashes. Without it the thread still stops, only by
    // polling.
    if (sp.wake < 0) sp.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sp.thread.emplace(splashThread);
    while (!sp.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log_stream::writeLine("LIVE SPLASH shown");
}

}  // namespace

// A stage in the status goes before the action line, and the action line before the default text.
// With a status path but no status yet, the first line is "Live Link" and the fraction 0 leaves
// the bar empty.
SplashTexts splashTexts(bool hasStatusPath, const LivePendingStatus* status, const std::string& sceneLine,
                        const std::string& actionLine) {
    SplashTexts t;
    t.first = hasStatusPath ? (status ? liveLinkHeadline(*status) : "Live Link") : sceneLine;
    if (status && !status->stage.empty()) t.second = status->stage;
    else if (!actionLine.empty()) t.second = actionLine;
    else t.second = "Starting Halcyte\xE2\x80\xA6";
    t.fraction = status ? status->fraction : 0.0;
    return t;
}

void showLiveSplash(const std::filesystem::path& statusPath) {
    Splash& sp = splash();
    // A second call changes nothing until closeLiveSplash has released the thread. The check takes
    // no lock, so show and close belong on the same thread.
    if (sp.thread) return;
    sp.statusPath = statusPath;
    startSplash();
}

void showStartupSplash(const std::string& sceneLine, const std::string& actionLine) {
    Splash& sp = splash();
    if (sp.thread) return;
    sp.sceneLine = sceneLine;
    sp.actionLine = actionLine;
    // An empty path makes the thread skip the status file and show the scene line.
    sp.statusPath.clear();
    startSplash();
}

void closeLiveSplash() {
    Splash& sp = splash();
    if (!sp.thread) return;
    // Set before the wake-up, so the woken loop finds it and ends.
    sp.stop = true;
    if (sp.wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(sp.wake, &one, sizeof one);
    }
    if (sp.thread->joinable()) sp.thread->join();
    sp.thread.reset();
    if (sp.wake >= 0) {
        std::uint64_t count = 0;
        // Resets the eventfd counter after the join; a leftover count would make every poll of the
        // next splash return at once.
        [[maybe_unused]] const ssize_t read = ::read(sp.wake, &count, sizeof count);
    }
    log_stream::writeLine("LIVE SPLASH closed");
}

bool liveSplashShown() { return splash().shown; }

}  // namespace studio
