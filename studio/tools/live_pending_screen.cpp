/*
 * Draws the pending screen from livePending() and tells the caller which button can be clicked.
 * The text functions choose status and button wording in a fixed order, with failure ahead of
 * loading and loading ahead of canceling. Painting changes no pending state apart from noting its
 * time, which the polling uses to space its repaints.
 */
#include "studio/tools/live_pending_screen.h"

#include "platform/wl/fonts.h"
#include "studio/shell/empty_state_drawing.h"
#include "studio/tools/live_pending.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace studio {
namespace {

bool failed() { return livePending().status.state == "failed" || livePending().hostGone; }
bool loading() { return livePending().loading || livePending().status.state == "done"; }

double nowUnix() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string elapsedText(double seconds) {
    // Negative and non-finite spans, as after a clock change, become 0. 59.9 gives "0:59" and 3725
    // gives "1:02:05".
    long long t = (seconds > 0 && std::isfinite(seconds)) ? static_cast<long long>(seconds) : 0;
    char buffer[48];
    if (t < 3600) std::snprintf(buffer, sizeof buffer, "%lld:%02lld", t / 60, t % 60);
    else std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    return buffer;
}

std::string livePendingStatusText() {
    const LivePendingState& p = livePending();
    if (failed() && p.hostGone) return pendingHostName() + " closed before the scene was ready";
    if (failed()) return "Live Link could not open the scene";
    if (loading()) return "Loading the scene\xE2\x80\xA6";
    if (p.cancelRequested) return "Canceling\xE2\x80\xA6";
    if (p.haveStatus) return p.status.stage.empty() ? "Preparing the scene\xE2\x80\xA6" : p.status.stage;
    return "Starting Live Link\xE2\x80\xA6";
}

std::string livePendingButtonText() {
    // An empty text means no button: a scene that is already loading cannot be canceled from here.
    if (loading() && !failed()) return "";
    if (failed()) return "Close";
    return livePending().cancelRequested ? "Canceling\xE2\x80\xA6" : "Cancel";
}

std::optional<PendingButton> paintLivePending(wl::Dc& dc, int W, int H, float s, bool buttonHot) {
    const LivePendingState& p = livePending();
    auto r = [&](int v) { return scaled(v, s); };
    dc.fillRect({0, 0, W, H}, 0x1C1C1C);
    dc.setBkMode(wl::TRANSPARENT);
    wl::Font title = scaledFont(s, 36, 600), body = scaledFont(s, 15, 400), small = scaledFont(s, 13, 400),
             status = scaledFont(s, 17, 600), buttonFont = scaledFont(s, 15, 600);
    const std::uint32_t single = wl::DT_SINGLELINE | wl::DT_VCENTER;
    // The column is 560 wide, or the window less 24 on each side. A 1280 by 800 window at scale 1
    // gives L 360 and T 252; in a low window T stops at 16, so the bottom is cut off rather than
    // the title.
    int c = std::min(r(560), W - r(48)), L = (W - c) / 2, P = r(296), T = std::max(r(16), (H - P) / 2);

    // Title row.
    dc.selectFont(title);
    int tw = dc.textExtent("Halcyte").cx, m = r(40), g = r(16);
    // The mark takes m * 100 / 58 in width, 68 for m 40, and is drawn around half of that, 34, so
    // mark, gap and name are centered as one block.
    int x0 = (W - m * 100 / 58 - tw - g) / 2;
    drawLogoMark(dc, static_cast<float>(x0 + m * 100 / 116), static_cast<float>(T + r(32)), static_cast<float>(m));
    drawScreenText(dc, "Halcyte", {x0 + m * 100 / 58 + g, T, W, T + r(64)}, 0xFFFFFF, single);
    int y = T + r(64);

    dc.selectFont(body);
    drawScreenText(dc, liveLinkHeadline(p.status), {L, y, L + c, y + r(28)}, 0xABABAB, single | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
    dc.selectFont(status);
    drawScreenText(dc, livePendingStatusText(), {L, y + r(58), L + c, y + r(58) + r(30)}, failed() ? 0x1C16E1 : 0xFFFFFF,
                   single | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
    // At scale 1 this is T + 152. The failure text and the percent row both end at T + 234, clear
    // of the button, which starts at T + 260.
    int a = y + r(58) + r(30);
    if (failed()) {
        std::string why = p.hostGone ? "Press Live Link again in " + pendingHostName() + " to send the scene."
                          : p.status.message.empty() ? "See the session logs for details." : p.status.message;
        dc.selectFont(body);
        drawScreenText(dc, why, {L, a + r(8), L + c, a + r(82)}, 0xABABAB, wl::DT_CENTER | wl::DT_WORDBREAK | wl::DT_END_ELLIPSIS);
    } else {
        dc.selectFont(small);
        drawScreenText(dc, loading() ? "The scene appears in this window in a moment." : p.status.detail, {L, a, L + c, a + r(24)},
                       0xABABAB, single | wl::DT_CENTER | wl::DT_END_ELLIPSIS);
        wl::Rect track{L + r(40), a + r(38), L + c - r(40), a + r(38) + r(8)};
        fillRound(dc, track, static_cast<float>(r(4)), 0x303030);
        double f = loading() ? 1.0 : p.status.fraction;
        if (f > 0) {
            // The fill is at least as wide as the track is high, so its round ends fit: on a 480
            // wide track 0.01 gives 4, raised to 8.
            int width = std::max(r(8), static_cast<int>(f * track.width()));
            fillRound(dc, {track.left, track.top, track.left + width, track.bottom}, static_cast<float>(r(4)), 0x0D7DE8);
        }
        int percent = loading() ? 100 : livePendingPercent(p.status.fraction);
        // The host's own start time wins, so the clock can include work done before the studio
        // began to follow it.
        double since = p.status.startedUnix > 0 ? p.status.startedUnix : p.startUnix;
        dc.selectFont(body);
        drawScreenText(dc, std::to_string(percent) + " %    " + elapsedText(nowUnix() - since),
                       {L, track.top + r(20), L + c, track.top + r(20) + r(24)}, 0xABABAB, single | wl::DT_CENTER);
    }

    std::optional<PendingButton> item;
    std::string label = livePendingButtonText();
    if (!label.empty()) {
        bool inert = p.cancelRequested && !failed();
        dc.selectFont(buttonFont);
        int b = std::max(r(120), dc.textExtent(label).cx + r(56));
        wl::Rect button{(W - b) / 2, T + P - r(36), (W + b) / 2, T + P};
        fillRound(dc, button, static_cast<float>(r(6)), buttonHot && !p.cancelRequested ? 0x3B3B3B : 0x303030);
        drawScreenText(dc, label, button, inert ? 0x525252 : 0xFFFFFF, single | wl::DT_CENTER);
        // While a cancel is pending no button is returned, so a click has nothing to hit. The
        // numbers are the actions cancelLivePending takes.
        if (!inert) item = PendingButton{button, failed() ? 2 : 1};
    }
    // Deselected first, since a font must not be deleted while a device context still has it
    // selected.
    dc.selectFont(0);
    for (wl::Font font : {title, body, small, status, buttonFont}) wl::deleteFont(font);
    noteLivePendingPainted();
    return item;
}

}  // namespace studio
