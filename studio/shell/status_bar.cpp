/*
 * Draws the strip with log counters, render state, progress and message on the left and GPU,
 * memory, frame rate and live link on the right. Setters store a value and invalidate the window;
 * the next paint lays everything out afresh from the stored values. That paint also records where
 * the log counters and the memory segment landed, and the mouse handling and tooltips work from
 * those rectangles. Layout is done in unscaled units while mouse positions and tooltip rectangles
 * are in client pixels, so the scale kept by the last paint converts between them.
 */
#include "studio/shell/status_bar.h"

#include "studio/shell/http_api_calls.h"
#include "platform/wl/input.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "ui/icons.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace studio {
namespace {

constexpr const char* kClass = "K4StudioStatusBar";
constexpr wl::Colour kBackground = 0x1C1C1C, kSecondary = 0xABABAB, kWhite = 0xFFFFFF, kGrey = 0x525252,
                     kAccent = 0x0D7DE8, kBusy = 0x0855A6, kVramGood = 0x57BF90, kVramOver = 0x69B8FF,
                     kAlarm = 0x1C16E1;
constexpr int kCommandOpenLog = 864;

// Null until WM_NCCREATE has stored the pointer and again once destroy() has cleared it, so
// handlers test the result.
StatusBar* barOf(wl::WindowHandle w) { return reinterpret_cast<StatusBar*>(wl::getWindowLong(w, wl::GWLP_USERDATA)); }

std::intptr_t statusBarWndProc(wl::WindowHandle w, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) {
    switch (msg) {
        case wl::WM_NCCREATE:
            // The creation parameter is the StatusBar itself. Storing it this early lets later
            // messages find it, and the default procedure still has to run for creation to go on.
            wl::setWindowLong(w, wl::GWLP_USERDATA, reinterpret_cast<const wl::CreateStruct*>(lp)->createParam);
            break;
        case wl::WM_ENABLE:
            wl::invalidateRect(w, nullptr, false);
            break;
        case wl::WM_SETTEXT: {
            // The default procedure stores the new text first; the repaint then reads it back as
            // the message.
            std::intptr_t r = wl::defWindowProc(w, msg, wp, lp);
            wl::invalidateRect(w, nullptr, false);
            return r;
        }
        case wl::WM_ERASEBKGND:
            // Claims the background as erased, because the paint fills the whole client area
            // itself; erasing here as well would flicker.
            return 1;
        case wl::WM_PAINT: {
            StatusBar* bar = barOf(w);
            BufferedPaint paint(w);
            if (bar) paintStatusBar(*bar, paint.dc(), paint.clientRect().width(), paint.clientRect().height());
            return 0;
        }
        case wl::WM_SETCURSOR: {
            // The hand over the log counters, which open the log.
            StatusBar* bar = barOf(w);
            if (!bar) break;
            // This message carries no mouse position, so the pointer is asked for and converted to
            // client pixels.
            const wl::Point p = wl::screenToClient(w, wl::getCursorPos());
            // Dividing by the scale gives the units of logHit: at scale 1.5, client pixel 90
            // becomes 60.
            const int x = static_cast<int>(std::lround(p.x / bar->scale));
            const int y = static_cast<int>(std::lround(p.y / bar->scale));
            // The test starts at 0 and not at logHit.left, so the log icon left of the counters
            // counts too, as it does for the tooltip rectangle.
            if (x >= 0 && x < bar->logHit.right && y >= bar->logHit.top && y < bar->logHit.bottom) {
                wl::setCursor(wl::PointerShape::hand);
                return 1;
            }
            break;
        }
        case wl::WM_LBUTTONDOWN: {
            StatusBar* bar = barOf(w);
            if (!bar) break;
            int x = static_cast<int>(std::lround(wl::xParam(lp) / bar->scale));
            int y = static_cast<int>(std::lround(wl::yParam(lp) / bar->scale));
            // The command is posted, not sent, so the click is finished before the parent opens
            // the log.
            if (x >= 0 && x < bar->logHit.right && y >= bar->logHit.top && y < bar->logHit.bottom)
                wl::postMessage(wl::getParent(w), wl::WM_COMMAND, kCommandOpenLog, 0);
            return 0;
        }
        default:
            break;
    }
    return wl::defWindowProc(w, msg, wp, lp);
}

void drawText(wl::Dc& dc, const std::string& text, int left, int right, int height, wl::Colour colour,
              std::uint32_t align = wl::DT_LEFT) {
    dc.setTextColor(colour);
    wl::Rect r{left, 0, right, height};
    dc.drawText(text, r, align | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
}

int textWidth(wl::Dc& dc, const std::string& text) { return dc.textExtent(text).cx; }

void drawIcon(StatusBar& bar, wl::Dc& dc, const char* name, int x, int size, int height) {
    // Centres the icon vertically: size 12 in a height of 26 gives y = 7. A loaded PNG is the
    // fallback when drawIconToDc does not draw the name, and with neither the place stays blank.
    float y = (height - size) / 2.0f;
    if (drawIconToDc(dc, name, static_cast<float>(x), y, static_cast<float>(size), kSecondary, 1.0f)) return;
    auto it = bar.icons.find(name);
    if (it != bar.icons.end() && it->second) dc.drawBitmap(*it->second, x, static_cast<int>(y));
}

// Tool 1 covers the log counters; tool 2 the video memory segment.
constexpr std::uintptr_t kLogTool = 1, kMemoryTool = 2;

void sendTool(StatusBar& bar, std::uint32_t message, std::uintptr_t id, const wl::Rect& rect, const std::string& text) {
    wl::ToolInfo tool;
    // Subclassing is asked for once, when the tool is added; it lets the tooltip control see the
    // bar's mouse messages by itself.
    tool.uFlags = message == wl::TTM_ADDTOOLW ? wl::TTF_SUBCLASS : 0;
    tool.hwnd = bar.window;
    tool.uId = id;
    tool.rect = rect;
    tool.text = text;
    // Must be sent, not posted: the message points at a local that is gone when this function
    // returns.
    wl::sendMessage(bar.tooltip, message, 0, reinterpret_cast<std::intptr_t>(&tool));
}

// Builds the tooltip window on first use and gives it the log counters' text.
void updateTooltip(StatusBar& bar) {
    if (!bar.window) return;
    bar.tooltipText = logCounterTooltipText(bar.warnings, bar.errors);
    if (!bar.tooltip) {
        bar.tooltip = wl::createWindowEx(wl::WS_EX_TOPMOST, "tooltips_class32", "", wl::WS_POPUP | wl::TTS_NOPREFIX | wl::TTS_ALWAYSTIP,
                                         0, 0, 0, 0, bar.window, 0);
        // A failed creation leaves the handle at 0, so a later call tries again.
        if (!bar.tooltip) return;
        // Setting a maximum width is what lets the control break a long text into several lines.
        wl::sendMessage(bar.tooltip, wl::TTM_SETMAXTIPWIDTH, 0, 360);
        sendTool(bar, wl::TTM_ADDTOOLW, kLogTool, bar.tooltipRect, "Log");
        sendTool(bar, wl::TTM_ADDTOOLW, kMemoryTool, bar.memoryToolRect, bar.memoryTooltip);
    }
    // Runs for a new and an existing tooltip alike, so the "Log" text given above is replaced at
    // once.
    sendTool(bar, wl::TTM_UPDATETIPTEXTW, kLogTool, {}, bar.tooltipText);
}

// A tool's rectangle follows what the last paint drew.
void moveTool(StatusBar& bar, std::uintptr_t id, wl::Rect& stored, const wl::Rect& now) {
    // Most paints move nothing, and this keeps them from messaging the tooltip.
    if (now == stored) return;
    // Stored before the tooltip may be built, because updateTooltip adds its tools with the stored
    // rectangles.
    stored = now;
    if (!bar.tooltip) updateTooltip(bar);
    if (bar.tooltip) sendTool(bar, wl::TTM_NEWTOOLRECTW, id, now, {});
}

}  // namespace

// An unknown state gives an empty text, which makes the paint leave the chip out.
std::string liveLinkStatusText(int state, int port, std::uint64_t updates) {
    switch (state) {
        case 0: return "LIVE LINK off";
        case 1: return "LIVE LINK  waiting on :" + std::to_string(port);
        case 2: return "LIVE LINK  handshake :" + std::to_string(port);
        case 3: return "LIVE LINK  connected  (" + std::to_string(updates) + " updates)";
        case 4: return "LIVE LINK  switching scene";
        default: return {};
    }
}

std::string logCounterTooltipText(int warnings, int errors) {
    return "Log messages: " + std::to_string(warnings) + (warnings == 1 ? " warning, " : " warnings, ") +
           std::to_string(errors) + (errors == 1 ? " error" : " errors") +
           " (scene report and messages of this session). Click to open the Log.";
}

wl::Colour vramColour(std::uint64_t used, std::uint64_t budget) {
    // A budget of 0 gives no limit to compare with and counts as good. Otherwise whole-number
    // arithmetic puts the alarm above 120 percent: with a budget of 10000, 10001 to 12000 is over
    // and 12001 is alarm.
    if (budget == 0 || used <= budget) return kVramGood;
    return used * 10 > budget * 12 ? kAlarm : kVramOver;
}

// The state text is matched exactly; anything else, an empty text included, is reported as
// LoadingScene.
std::string apiStateWordFor(const std::string& text) {
    if (text == "FINAL RENDER" || text == "QUEUE RENDER") return "RenderingOffline";
    if (text == "PAUSED" || text == "IDLE" || text == "READY") return "RenderingInteractivePaused";
    if (text == "RENDERING") return "RenderingInteractive";
    return "LoadingScene";
}

std::unique_ptr<StatusBar> createStatusBar(wl::WindowHandle main) {
    auto bar = std::make_unique<StatusBar>();
    wl::LogFont lf;
    // The font height is not scaled here, because the paint applies the scale as a transform;
    // scaling it here too would enlarge the text twice.
    lf.height = -13;
    lf.weight = 400;
    bar->font = wl::createFont(lf);
    lf.weight = 700;
    bar->boldFont = wl::createFont(lf);
    if (!wl::isClassRegistered(kClass)) wl::registerClass(wl::WindowClass{kClass, statusBarWndProc, 0, 0, false});
    // The window keeps a raw pointer to the bar, so the bar must stay at its address until
    // destroy() has cut the link. The unique_ptr can move without changing that address.
    bar->window = wl::createWindowEx(0, kClass, "Preparing GPU scene...", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 100, 26, main, 0,
                                     reinterpret_cast<std::intptr_t>(bar.get()));
    // Throwing destroys the bar, and its destructor releases the two fonts made above.
    if (!bar->window) throw std::runtime_error("Cannot create status bar");
    // Optional PNG icons; a missing or unreadable file is skipped.
    std::filesystem::path folder;
    try {
        folder = executableDirectory().parent_path() / "assets" / "icons" / "16";
    } catch (const std::exception&) {
    }
    for (const char* name : {"k4_log", "k4_clock", "k4_memory", "k4_gpu"}) {
        std::unique_ptr<wl::Bitmap> png = wl::Bitmap::loadPng((folder / (std::string(name) + ".png")).string());
        if (png) bar->icons[name] = std::move(png);
    }
    return bar;
}

StatusBar::~StatusBar() { destroy(); }

// Can run more than once: handles are zeroed as they are released, so the destructor after an
// explicit call finds nothing left. The window checks cover a parent that has already taken its
// children down.
void StatusBar::destroy() {
    if (tooltip && wl::isWindow(tooltip)) wl::destroyWindow(tooltip);
    tooltip = 0;
    if (window && wl::isWindow(window)) {
        // Cutting the link first makes messages that arrive during destruction find no bar.
        wl::setWindowLong(window, wl::GWLP_USERDATA, 0);
        wl::destroyWindow(window);
    }
    window = 0;
    if (font) wl::deleteFont(font);
    if (boldFont) wl::deleteFont(boldFont);
    font = boldFont = 0;
    icons.clear();
}

void StatusBar::setSnapshot(const StatusSnapshot& next) {
    const HttpApiCalls& api = httpApiCalls();
    // Compared before the old snapshot is overwritten, and reported just when state 3 is entered
    // or left: 1 to 2 reports nothing, 2 to 3 "Connected", 3 to 4 "Offline".
    if (api.setLiveLinkState && (next.liveLinkState == 3) != (snapshot.liveLinkState == 3)) {
        api.setLiveLinkState(next.liveLinkState == 3 ? "Connected" : "Offline");
    }
    snapshot = next;
    if (window) wl::invalidateRect(window, nullptr, false);
}

void StatusBar::setProgress(int percent) {
    if (percent == progress) return;
    progress = percent;
    if (window) wl::invalidateRect(window, nullptr, false);
}

void StatusBar::setMemoryTooltip(const std::string& text) {
    if (text == memoryTooltip) return;
    memoryTooltip = text;
    // Without a tooltip the text is just kept; updateTooltip passes it on when it adds the memory
    // tool.
    if (tooltip) sendTool(*this, wl::TTM_UPDATETIPTEXTW, kMemoryTool, {}, memoryTooltip);
}

void StatusBar::setLogCounts(int w, int e) {
    if (w == warnings && e == errors) return;
    warnings = w, errors = e;
    if (window) wl::invalidateRect(window, nullptr, false);
    updateTooltip(*this);
}

void paintStatusBar(StatusBar& bar, wl::Dc& dc, int clientWidth, int clientHeight) {
    bar.scale = uiScale(bar.window);
    float s = bar.scale;
    // From here on sizes are unscaled: 1800 pixels at scale 1.5 are laid out as W = 1200, and the
    // world transform enlarges the drawing again.
    int W = static_cast<int>(std::lround(clientWidth / s)), H = static_cast<int>(std::lround(clientHeight / s));
    DcTransformGuard guard(dc);
    dc.setGraphicsMode(wl::GM_ADVANCED);
    dc.setWorldTransform(wl::XForm{s, 0, 0, s, 0, 0});
    dc.fillRect({0, 0, W, H}, kBackground);
    dc.setBkMode(wl::TRANSPARENT);
    dc.selectFont(bar.font);

    // Right cluster, from the right edge leftwards; every segment leaves 360 DIPs on the left.
    int right = W - 9;
    const StatusSnapshot& snap = bar.snapshot;
    // Each segment drawn gives its rectangle (icon and text); an empty one when it did not fit.
    auto segment = [&](const std::string& text, wl::Colour colour, const char* icon) -> wl::Rect {
        int left = right - textWidth(dc, text);
        if (left - 28 < 360) return {};
        drawText(dc, text, left, right + 2, H, colour);
        drawIcon(bar, dc, icon, left - 20, 12, H);
        const wl::Rect drawn{left - 20, 0, right + 2, H};
        right = left - 34;
        return drawn;
    };
    if (!snap.gpuName.empty()) segment(snap.gpuName, kSecondary, "k4_gpu");
    // Emptied first, so the memory tooltip loses its area when no usage is known or the segment
    // does not fit.
    bar.memoryHit = {};
    if (snap.vramUsedMb != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2fGB", snap.vramUsedMb / 1024.0);
        bar.memoryHit = segment(text, vramColour(snap.vramUsedMb, snap.vramBudgetMb), "k4_memory");
    }
    if (snap.fps >= 0) {
        char text[96];
        if (snap.renderedFps >= 0) std::snprintf(text, sizeof text, "%.1f fps  \xC2\xB7  %.1f rendered", snap.fps, snap.renderedFps);
        else std::snprintf(text, sizeof text, "%.2f fps", snap.fps);
        // The colour follows the rendered rate when there is one: 60 fps with 8 rendered shows as
        // alarm.
        float shown = snap.renderedFps >= 0 ? snap.renderedFps : snap.fps;
        segment(text, shown < 10 ? kAlarm : kSecondary, "k4_clock");
    }
    {
        std::string chip = liveLinkStatusText(snap.liveLinkState, snap.liveLinkPort, snap.liveLinkUpdates);
        // The bold font has to be selected before measuring, or the chip would be sized for the
        // regular one. The 22 in its width is 11 of padding on either side.
        dc.selectFont(bar.boldFont);
        int chipLeft = right - textWidth(dc, chip) - 22;
        if (!chip.empty() && chipLeft - 26 > 360) {
            wl::Rect box{chipLeft, 2, right, H - 2};
            bool connected = snap.liveLinkState == 3, off = snap.liveLinkState == 0;
            if (connected) dc.fillRect(box, kBusy);
            else dc.frameRect(box, off ? kGrey : kAccent);
            drawText(dc, chip, chipLeft + 11, right, H, connected ? kWhite : off ? kGrey : kVramOver);
            wl::Rect badge{chipLeft - 27, 3, chipLeft - 27 + 22, H - 3};
            dc.fillRect(badge, kBusy);
            drawText(dc, "H", badge.left, badge.right, H, kWhite, wl::DT_CENTER);
            right = badge.left - 10;
        }
        dc.selectFont(bar.font);
    }

    // Left cluster.
    int mid = H / 2;
    drawIcon(bar, dc, "k4_log", 12, 14, H);
    wl::Colour warn = bar.warnings ? kAccent : kGrey;
    dc.polygon({{43, mid - 6}, {49, mid + 5}, {37, mid + 5}}, nullptr, &warn);
    {
        dc.setTextColor(kBackground);
        wl::Rect r{37, mid - 4, 49, mid + 6};
        dc.drawText("!", r, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    }
    std::string warnText = std::to_string(bar.warnings), errorText = std::to_string(bar.errors);
    int warnWidth = textWidth(dc, warnText);
    drawText(dc, warnText, 53, 53 + warnWidth + 2, H, bar.warnings ? kWhite : kSecondary);
    // Positions follow the measured counts: with both counts 7 wide, the circle starts at 70, the
    // error count at 86, and logHit ends at 101.
    int circleX = warnWidth + 63;
    wl::Colour err = bar.errors ? kAlarm : kGrey;
    dc.ellipse({circleX, mid - 6, circleX + 12, mid + 6}, nullptr, &err);
    {
        dc.setTextColor(kBackground);
        wl::Rect r{circleX, mid - 6, circleX + 12, mid + 6};
        dc.drawText("\xC3\x97", r, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE | wl::DT_NOPREFIX);
    }
    int errorLeft = circleX + 12 + 4, errorWidth = textWidth(dc, errorText);
    drawText(dc, errorText, errorLeft, errorLeft + errorWidth + 2, H, bar.errors ? kWhite : kSecondary);
    bar.logHit = {35, 0, errorLeft + errorWidth + 8, H};
    // The tooltip control works in client pixels, so the rectangles are scaled back before they
    // are handed over.
    moveTool(bar, kLogTool, bar.tooltipRect, {0, 0, scaled(bar.logHit.right, s), clientHeight});
    const wl::Rect& m = bar.memoryHit;
    moveTool(bar, kMemoryTool, bar.memoryToolRect, {scaled(m.left, s), scaled(m.top, s), scaled(m.right, s), scaled(m.bottom, s)});
    // From here `x` is the running left edge; the state chip and the progress track push it right
    // just when they are drawn.
    int x = bar.logHit.right + 6;
    if (!bar.stateText.empty()) {
        dc.selectFont(bar.boldFont);
        int width = textWidth(dc, bar.stateText) + 14;
        wl::Rect chip{x, 3, x + width, H - 3};
        bool quiet = bar.stateText == "IDLE" || bar.stateText == "PAUSED" || bar.stateText == "READY";
        if (quiet) dc.frameRect(chip, kSecondary);
        else dc.fillRect(chip, kBusy);
        drawText(dc, bar.stateText, x + 7, chip.right, H, kWhite);
        dc.selectFont(bar.font);
        x = chip.right + 8;
    }
    // A negative progress hides the track.
    if (bar.progress >= 0) {
        wl::Rect track{x, 1, x + 96, H - 1};
        dc.fillRect(track, kBackground);
        // The fill is capped at the track's 96 units: 50 gives 48, and 150 gives 96.
        dc.fillRect({x, 1, x + std::min(bar.progress, 100) * 96 / 100, H - 1}, kAccent);
        // From 50 percent the fill reaches the centred label, which then turns dark to stay
        // readable on it.
        drawText(dc, std::to_string(bar.progress) + "%", track.left, track.right, H, bar.progress >= 50 ? kBackground : kWhite,
                 wl::DT_CENTER);
        x = track.right + 8;
    }
    // The message is the window's own text and takes what is left between the two clusters, ending
    // in an ellipsis when it is too long.
    std::string message = wl::getWindowText(bar.window);
    if (message.size() > 512) message.resize(512);
    int messageRight = right == W - 9 ? W - 9 : right;
    if (messageRight < 0) messageRight = W;
    drawText(dc, message, x, messageRight, H, kWhite);
}

}  // namespace studio
