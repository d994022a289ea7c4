/*
 * Builds, sizes, paints and runs the small update popup in the corner of the main window. The
 * shared UiState drives it all: buildPopupContent turns the current phase into texts,
 * computePopupGeometry turns those into sizes and button rectangles, and paintUpdatePopup draws
 * both. Showing creates or reuses the window, then lays it out, which stores the rectangles used
 * for mouse hits. A click that ends on the target where it began goes out through the popupAction
 * callback as a target index, so the window procedure decides nothing about updates itself.
 */
#include "ui/updater/update_popup.h"

#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "services/update/update_log.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"
#include "ui/updater/whats_new.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halcyte_update_ui {

namespace {

constexpr const char* kPopupClass = "HalcyteUpdatePopup";
constexpr int kWidth = 384;
constexpr wl::Colour kBackground = wl::rgb(39, 39, 39), kFrame = wl::rgb(82, 82, 82), kBody = wl::rgb(171, 171, 171),
                     kTrack = wl::rgb(48, 48, 48), kAccentBar = wl::rgb(232, 125, 13), kRequiredBar = wl::rgb(240, 160, 48),
                     kLink = wl::rgb(255, 184, 105), kWhite = wl::rgb(255, 255, 255);

// A length at scale s, rounded to the nearest pixel with halves up.
int px(double length, float s) { return static_cast<int>(std::floor(length * s + 0.5)); }

// A scratch DC for measuring text.
struct Measure {
    // The bitmap must stay declared before the DC, because members are initialised in declaration
    // order and the DC is built on it.
    wl::Bitmap bitmap{1, 1};
    wl::Dc dc{bitmap, {0, 0}, {0, 0, 1, 1}};
    int width(std::string_view text, wl::Font font) {
        dc.selectFont(font);
        return dc.textExtent(text).cx;
    }
    // DT_CALCRECT only grows the rectangle to fit the wrapped text and draws nothing. The other
    // flags and the font must match the body drawing in paintUpdatePopup, or the measured height
    // will not fit the text.
    int wrappedHeight(std::string_view text, wl::Font font, int width) {
        dc.selectFont(font);
        wl::Rect r{0, 0, width, 0};
        dc.drawText(text, r, wl::DT_CALCRECT | wl::DT_WORDBREAK | wl::DT_NOPREFIX);
        return r.height();
    }
};

std::string downloadLine(const Worker& worker) {
    // A total of 0 is raised to 1 so the percentage never divides by zero. The percentage is cut
    // off, not rounded: 199 of 200 bytes gives 99.
    const std::uint64_t total = std::max<std::uint64_t>(worker.total.load(), 1), received = worker.received.load();
    return "Downloading in the background...  " + std::to_string(received * 100 / total) + " %  (" + formatMegabytes(received) +
           " of " + formatMegabytes(total) + ")";
}

// Returns the index of the visible target under a client point, or -1. It reads the rectangles
// stored by the last layoutUpdatePopup, not those of the last paint, so a content change that
// moves buttons needs a new layout before clicks match the picture.
int targetAt(wl::Point p) {
    const UiState& s = uiState();
    for (int i = 0; i < static_cast<int>(s.targets.size()); ++i)
        if (s.targets[i].visible && s.targets[i].rect.contains(p)) return i;
    return -1;
}

void repaint() {
    const UiState& s = uiState();
    if (s.popupWindow) wl::invalidateRect(s.popupWindow, nullptr, false);
}

// Content and geometry are computed afresh for each paint, so download progress shows up with a
// plain repaint. The stored hit rectangles are left as they are.
void paintNow(wl::WindowHandle window) {
    BufferedPaint painting(window);
    const UiState& s = uiState();
    const float scale = popupScale(s.popupOwner);
    const PopupContent content = buildPopupContent();
    PopupGeometry geometry = computePopupGeometry(content, scale);
    paintUpdatePopup(painting.dc(), content, geometry, scale);
}

std::intptr_t popupProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    UiState& s = uiState();
    switch (m) {
        case wl::WM_PAINT:
            paintNow(w);
            return 0;
        // Reports the background as erased, since painting fills the whole client area anyway; a
        // separate erase would only add flicker.
        case wl::WM_ERASEBKGND: return 1;
        // A click on the popup must not take activation away from the window the user is working
        // in.
        case wl::WM_MOUSEACTIVATE: return wl::MA_NOACTIVATE;
        case wl::WM_SETCURSOR:
            wl::setCursor(targetAt(wl::screenToClient(w, wl::getCursorPos())) >= 0 ? wl::PointerShape::hand : wl::PointerShape::arrow);
            return 1;
        case wl::WM_MOUSEMOVE: {
            const int hover = targetAt({wl::xParam(lp), wl::yParam(lp)});
            // Repaints only when the hovered target changes, not on every mouse move.
            if (hover != s.hoverIndex) {
                s.hoverIndex = hover;
                repaint();
            }
            wl::trackMouseLeave(w);
            return 0;
        }
        case wl::WM_MOUSELEAVE:
            s.hoverIndex = -1;
            repaint();
            return 0;
        case wl::WM_LBUTTONDOWN:
            s.pressedIndex = targetAt({wl::xParam(lp), wl::yParam(lp)});
            // With the capture held, the button release arrives here even when the pointer has
            // left the popup, so pressedIndex gets cleared.
            wl::setCapture(w);
            repaint();
            return 0;
        case wl::WM_LBUTTONUP: {
            wl::releaseCapture();
            // The pressed target is copied before the reset, because the repaint should show the
            // button released while the code below still needs the index.
            const int pressed = s.pressedIndex;
            s.pressedIndex = -1;
            repaint();
            if (pressed < 0 || targetAt({wl::xParam(lp), wl::yParam(lp)}) != pressed) return 0;
            // Content is rebuilt at release time, since the primary button may have become
            // disabled after it was laid out or pressed. The check covers index 0 only; the other
            // targets have no disabled state.
            const PopupContent content = buildPopupContent();
            if (pressed == 0 && content.primaryDisabled) return 0;
            // The callback comes last, and nothing here touches the state after it.
            if (s.popupAction) s.popupAction(pressed);
            return 0;
        }
        case wl::WM_NCDESTROY:
            // Clears the handle only if it is still this window's, so a late message from an old
            // popup cannot wipe out its replacement.
            if (s.popupWindow == w) s.popupWindow = 0;
            return wl::defWindowProc(w, m, wp, lp);
        default: return wl::defWindowProc(w, m, wp, lp);
    }
}

// Makes sure a popup exists for this owner and returns false if the class or window cannot be
// created. A live popup of the same owner is reused; one made for another owner is destroyed, as
// the owner is given at creation.
bool ensurePopupWindow(wl::WindowHandle owner) {
    UiState& s = uiState();
    if (s.popupWindow && wl::isWindow(s.popupWindow) && s.popupOwner == owner) return true;
    if (s.popupWindow && wl::isWindow(s.popupWindow)) wl::destroyWindow(s.popupWindow);
    s.popupWindow = 0;
    if (!wl::isClassRegistered(kPopupClass)) {
        wl::WindowClass windowClass;
        windowClass.name = kPopupClass;
        windowClass.procedure = popupProc;
        windowClass.style = wl::CS_DROPSHADOW;
        if (!wl::registerClass(windowClass)) return false;
    }
    // The 10 by 10 size is a placeholder. The window is created hidden, and layoutUpdatePopup
    // gives it its real place and size before showing it.
    s.popupWindow = wl::createWindowEx(wl::WS_EX_NOACTIVATE | wl::WS_EX_TOOLWINDOW, kPopupClass, "Halcyte update", wl::WS_POPUP, 0,
                                       0, 10, 10, owner, 0);
    s.popupOwner = owner;
    s.hoverIndex = s.pressedIndex = -1;
    return s.popupWindow != 0;
}

}  // namespace

std::string formatMegabytes(std::uint64_t bytes) {
    char text[48];
    std::snprintf(text, sizeof text, bytes < 10485760ull ? "%.1f MB" : "%.0f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Derives everything the popup says from the current state and changes none of it. An empty button
// text means that button gets no rectangle and is not drawn. A mandatory update never gets the
// skip button.
PopupContent buildPopupContent() {
    const UiState& s = uiState();
    const std::string p = kProductName, v = s.hasManifest ? s.manifest.version : std::string(), i = s.info.installedVersion;
    std::string reason;
    // Without a busyReason hook the host counts as idle. The hook fills in the reason that the
    // texts below quote.
    const bool busy = s.hooks.busyReason && s.hooks.busyReason(reason);
    const bool required = s.mandatory;
    const std::string offerTitle = required ? "Required update: " + p + " " + v : p + " " + v + " is available";
    PopupContent c;
    switch (s.phase) {
        case Phase::Downloading:
            c.title = offerTitle;
            c.body = s.worker ? downloadLine(*s.worker) : std::string();
            if (s.restartWhenReady)
                c.body += busy ? "\nInstalls when you close " + p + " (" + reason + ")." : "\nRestarts to install as soon as it is downloaded.";
            c.primaryText = s.restartWhenReady ? "Update when ready" : "Update now";
            // Once the user has asked for a restart when ready, the button stays visible as a
            // status but cannot be pressed again.
            c.primaryDisabled = s.restartWhenReady;
            c.secondaryText = "Later";
            if (!required) c.tertiaryText = "Skip this version";
            c.showProgress = true;
            break;
        case Phase::Ready:
            c.title = required ? offerTitle : p + " " + v + " is ready to install";
            c.body = busy ? "Waiting: " + reason + ". The update installs when you close " + p + ", or restart once it is idle."
                          : "It installs when you close " + p + ", or restart now. Your Max / Blender toolbars are updated too.";
            c.primaryText = "Restart and update";
            c.primaryDisabled = busy;
            c.secondaryText = "Later";
            if (!required) c.tertiaryText = "Skip this version";
            break;
        case Phase::DownloadFailed:
            c.title = "The update could not be downloaded";
            c.body = s.downloadError + " Halcyte tries again later.";
            c.primaryText = "Retry";
            c.secondaryText = "Close";
            break;
        case Phase::Message:
            c.title = s.messageTitle;
            c.body = s.messageBody;
            c.secondaryText = "OK";
            break;
        // Any phase not handled above shows the plain offer. The download size is added only when
        // the manifest has an installer entry.
        default: {
            c.title = offerTitle;
            c.body = "You have " + i + ".";
            if (const auto* file = s.hasManifest ? halcyte_update::installerFile(s.manifest) : nullptr)
                c.body += " Download size " + formatMegabytes(file->size) + ".";
            if (required) c.body += " This version is no longer supported.";
            c.primaryText = "Update now";
            c.secondaryText = "Later";
            if (!required) c.tertiaryText = "Skip this version";
            break;
        }
    }
    c.showWhatsNew = s.hasManifest && hasReleaseNotes(s.manifest, userLanguage());
    return c;
}

// 96 dpi is scale 1, so 144 gives 1.5. No owner, or a reported dpi of 0, falls back to 1.
float popupScale(wl::WindowHandle owner) {
    const unsigned dpi = owner ? wl::getDpiForWindow(owner) : 0;
    return static_cast<float>(dpi ? dpi : 96) / 96.0f;
}

PopupGeometry computePopupGeometry(const PopupContent& content, float s) {
    PopupGeometry g;
    Measure measure;
    g.width = px(kWidth, s);
    // The width leaves 16 units of margin on each side, as the body drawing does. A short or empty
    // body still gets 18 units.
    g.bodyHeight = std::max(measure.wrappedHeight(content.body, themedBodyFont(s), g.width - px(32, s)), px(18, s));
    // At scale 1 with an 18 pixel body the buttons start at 8 + 14 + 22 + 18 + 6 = 68 and the
    // popup is 68 + 28 + 14 = 110 high. The progress bar adds 12 and the link row 22, both above
    // the buttons. paintUpdatePopup places its parts by the same sums, so change them together.
    int y = px(8, s) + px(14, s) + px(22, s) + g.bodyHeight + px(6, s);
    if (content.showProgress) y += px(12, s);
    if (content.showWhatsNew) y += px(22, s);
    g.buttonTop = y;
    g.height = y + px(28, s) + px(14, s);
    // The first two buttons are placed from the right edge inwards. At scale 1 a primary text 100
    // wide makes a button of 124, from 244 to 368, and the next one ends at 236. Without a primary
    // button the secondary takes the right edge.
    int right = g.width - px(16, s);
    const int bottom = y + px(28, s);
    if (!content.primaryText.empty()) {
        const int width = std::max(px(96, s), px(24, s) + measure.width(content.primaryText, themedStrongFont(s)));
        g.targets[0] = {{right - width, y, right, bottom}, true};
        right -= width + px(8, s);
    }
    if (!content.secondaryText.empty()) {
        const int width = std::max(px(72, s), px(24, s) + measure.width(content.secondaryText, themedBodyFont(s)));
        g.targets[1] = {{right - width, y, right, bottom}, true};
    }
    if (!content.tertiaryText.empty()) {
        const int width = px(20, s) + measure.width(content.tertiaryText, themedBodyFont(s));
        g.targets[2] = {{px(16, s), y, px(16, s) + width, bottom}, true};
    }
    if (content.showWhatsNew) g.targets[3] = {{px(16, s), y - px(22, s), px(16, s) + px(110, s), y - px(4, s)}, true};
    g.targets[4] = {{g.width - px(30, s), px(8, s), g.width - px(8, s), px(30, s)}, true};
    return g;
}

// Moves the popup to its owner's corner, stores the hit rectangles and shows it. It does not look
// at popupWanted, so callers must want it visible.
void layoutUpdatePopup() {
    UiState& s = uiState();
    if (!s.popupWindow || !wl::isWindow(s.popupWindow)) return;
    const wl::WindowHandle owner = s.popupOwner;
    // A missing or minimised owner only hides the popup. popupWanted stays set, so a later layout
    // can bring it back.
    if (!owner || !wl::isWindow(owner) || wl::isIconic(owner)) {
        wl::showWindow(s.popupWindow, wl::SW_HIDE);
        return;
    }
    const float scale = popupScale(owner);
    const PopupGeometry g = computePopupGeometry(buildPopupContent(), scale);
    s.targets = g.targets;
    wl::Rect client{};
    wl::getClientRect(owner, client);
    const wl::Point corner = wl::clientToScreen(owner, {client.right, client.bottom});
    // Anchored to the bottom right of the owner's client area. With that corner at 1920, 1080 and
    // a 384 by 110 popup at scale 1, the origin is 1518, 930.
    const int x = corner.x - px(18, scale) - g.width, y = corner.y - px(40, scale) - g.height;
    wl::setWindowPos(s.popupWindow, x, y, g.width, g.height, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    wl::showWindow(s.popupWindow, wl::SW_SHOWNOACTIVATE);
}

void showUpdatePopup() {
    UiState& s = uiState();
    const wl::WindowHandle owner = liveMainWindow();
    // Set before the owner check, so the wish to show survives when there is no main window yet.
    s.popupWanted = true;
    if (!owner || !ensurePopupWindow(owner)) return;
    layoutUpdatePopup();
    repaint();
    const PopupContent content = buildPopupContent();
    halcyte_update::writeUpdateLog("ui popup: " + content.title + " | " + content.primaryText +
                                   (content.primaryDisabled ? " (disabled)" : ""));
    if (s.messageWindow) wl::setTimer(s.messageWindow, kPopupTimer, 1000);
}

void hideUpdatePopup() {
    UiState& s = uiState();
    s.popupWanted = false;
    // The window is hidden, not destroyed, so the next show for the same owner can reuse it.
    if (s.popupWindow && wl::isWindow(s.popupWindow)) wl::showWindow(s.popupWindow, wl::SW_HIDE);
}

void paintUpdatePopup(wl::Dc& dc, const PopupContent& content, const PopupGeometry& g, float s) {
    const UiState& state = uiState();
    const int w = g.width;
    const wl::Rect client{0, 0, g.width, g.height};
    dc.fillRect(client, kBackground);
    dc.frameRect(client, kFrame);
    dc.fillRect({0, 0, w, px(3, s)}, state.mandatory ? kRequiredBar : kAccentBar);
    dc.setBkMode(wl::TRANSPARENT);

    dc.selectFont(themedTitleFont(s));
    dc.setTextColor(kWhite);
    // The title stops 36 units short of the right edge to keep clear of the close box, which
    // starts at 30; longer titles end in an ellipsis.
    wl::Rect title{px(16, s), px(14, s), w - px(36, s), px(14, s) + px(22, s)};
    dc.drawText(content.title, title, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);

    dc.selectFont(themedBodyFont(s));
    dc.setTextColor(kBody);
    const int bodyTop = px(14, s) + px(22, s) + px(6, s);
    wl::Rect body{px(16, s), bodyTop, w - px(16, s), bodyTop + g.bodyHeight};
    dc.drawText(content.body, body, wl::DT_WORDBREAK | wl::DT_NOPREFIX);

    if (content.showProgress && state.worker) {
        const int top = bodyTop + g.bodyHeight + px(8, s);
        const wl::Rect track{px(16, s), top, w - px(16, s), top + px(4, s)};
        dc.fillRect(track, kTrack);
        const std::uint64_t total = std::max<std::uint64_t>(state.worker->total.load(), 1);
        // Clamped to the total so the bar cannot run past its track. With a track of 352 pixels,
        // 50 of 200 bytes fills 88.
        const std::uint64_t received = std::min(state.worker->received.load(), total);
        const int fill = static_cast<int>(static_cast<std::uint64_t>(track.width()) * received / total);
        if (fill > 0) dc.fillRect({track.left, track.top, track.left + fill, track.bottom}, kAccentBar);
    }
    if (content.showWhatsNew) {
        wl::Rect link = g.targets[3].rect;
        dc.setTextColor(state.hoverIndex == 3 ? kWhite : kLink);
        dc.drawText("What's new", link, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX);
    }
    const wl::Rect box = g.targets[4].rect;
    const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2, arm = px(5, s);
    const wl::Pen pen{state.hoverIndex == 4 ? kWhite : kBody, std::max(1, px(1, s))};
    dc.line({cx - arm, cy - arm}, {cx + arm, cy + arm}, pen);
    dc.line({cx - arm, cy + arm}, {cx + arm, cy - arm}, pen);

    const std::string* texts[3] = {&content.primaryText, &content.secondaryText, &content.tertiaryText};
    for (int i = 0; i < 3; ++i) {
        if (!g.targets[i].visible) continue;
        std::uint32_t flags = 0;
        if (state.hoverIndex == i) flags |= kButtonHot;
        // A button looks pressed only while the pointer is still on it, which matches the release
        // rule in popupProc: letting go elsewhere does nothing.
        if (state.hoverIndex == i && state.pressedIndex == i) flags |= kButtonPressed;
        // Assigned rather than added, so a disabled button drops its hover and pressed looks.
        if (i == 0 && content.primaryDisabled) flags = kButtonDisabled;
        drawThemedButton(dc, g.targets[i].rect, *texts[i], i == 0 ? kPrimaryButton : kSecondaryButton, flags, s,
                         i == 0 ? themedStrongFont(s) : themedBodyFont(s));
    }
}

}  // namespace halcyte_update_ui
